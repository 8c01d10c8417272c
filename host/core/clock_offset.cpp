/*
 * Parses the launch-time clock offset and wraps a valid one in a page script.
 */
#include "clock_offset.h"

#include <charconv>
#include <cstring>

namespace velmora {

namespace {
// 10 × 366 days: 316,224,000,000 ms, just over ten calendar years.
constexpr std::int64_t kTenYearsMs = 10LL * 366 * 24 * 3600 * 1000;
}

std::optional<std::int64_t> parse_clock_offset(const char* value) {
  if (value == nullptr) return std::nullopt;
  const char* end = value + std::strlen(value);
  const char* begin = value;
  if (begin != end && *begin == '+') ++begin;  // from_chars takes "-" but not "+"
  std::int64_t ms = 0;
  const auto [rest, error] = std::from_chars(begin, end, ms);
  // Leading spaces, trailing text, a bare "+" and values beyond int64 all fail here.
  if (error != std::errc() || rest != end || begin == end) return std::nullopt;
  if (ms == 0 || ms > kTenYearsMs || ms < -kTenYearsMs) return std::nullopt;
  return ms;
}

std::string clock_offset_script(std::int64_t offset_ms) {
  return "window.VelmoraClockOffset=" + std::to_string(offset_ms) + ";";
}

}  // namespace velmora
