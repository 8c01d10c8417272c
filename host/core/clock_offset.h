// A test harness may start the app with its clock moved: VELMORA_CLOCK_OFFSET_MS holds a whole
// number of milliseconds (negative moves it back) that the page adds to the system's time, so a
// journey can step into the next day by relaunching. It is read at launch only; no control in the
// app reaches it, and anything that is not a plain integer within ±10 years is ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr std::string_view kClockOffsetVariable = "VELMORA_CLOCK_OFFSET_MS";

// The offset in milliseconds, or nothing for an absent, zero, malformed or out-of-range value.
std::optional<std::int64_t> parse_clock_offset(const char* value);

// The script that gives the page its offset before any of its own script runs.
std::string clock_offset_script(std::int64_t offset_ms);

}  // namespace velmora
