#include "core/clock_offset.h"

#include <gtest/gtest.h>

#include <optional>

namespace velmora {
namespace {

// Checks that parse_clock_offset takes only a plain signed decimal integer of milliseconds, not
// zero and within ten years. Ten years is roughly 3.2e11 ms, so 4e11 is refused; a null, empty,
// padded or overflowing value gives nullopt.
TEST(ClockOffset, OnlyAPlainIntegerWithinTenYearsIsTaken) {
  struct Case {
    const char* value;
    std::optional<std::int64_t> want;
    const char* why;
  };
  const Case cases[] = {
      {nullptr, std::nullopt, "not set"},
      {"", std::nullopt, "empty"},
      {"0", std::nullopt, "no offset"},
      {"86400000", 86400000, "a day ahead"},
      {"+86400000", 86400000, "a leading plus"},
      {"-3600000", -3600000, "an hour back"},
      {"1e3", std::nullopt, "not a plain integer"},
      {"86400000 ", std::nullopt, "trailing text"},
      {"-", std::nullopt, "a sign alone"},
      {"99999999999999999999", std::nullopt, "beyond 64 bits"},
      {"400000000000", std::nullopt, "more than ten years"},
      {"1;alert(1)", std::nullopt, "script text never reaches the page"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_clock_offset(c.value), c.want) << c.why;
}

TEST(ClockOffset, ScriptSetsTheNumber) {
  // The parsed number is written into the script as bare digits, which is why only a plain integer
  // may reach it.
  EXPECT_EQ(clock_offset_script(-5), "window.VelmoraClockOffset=-5;");
}

}  // namespace
}  // namespace velmora
