/*
 * Tests the policy for a dead web process. The first test feeds WebProcessRecovery a table of
 * death times and expects a reload or give_up answer for each. The second drives Host with
 * recording fakes and expects the window to get a reload and then a start-failure call.
 */
#include "core/web_process_recovery.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/host.h"
#include "fake_ports.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using A = RecoveryAction;

struct Case {
  std::vector<std::chrono::seconds> deaths;  // when each death happens, from the first
  std::vector<RecoveryAction> actions;
  const char* why;
};

TEST(WebProcessRecovery, ReloadsOnceAndGivesUpOnASecondDeathWithinAMinute) {
  const std::vector<Case> cases = {
      {{0s}, {A::reload}, "the first death reloads"},
      {{0s, 5s}, {A::reload, A::give_up}, "a second death soon after gives up"},
      {{0s, 59s}, {A::reload, A::give_up}, "just inside the minute still gives up"},
      {{0s, 60s}, {A::reload, A::reload}, "a minute later it is a first death again"},
      {{0s, 90s, 200s}, {A::reload, A::reload, A::reload}, "rare deaths reload each time"},
      {{0s, 90s, 100s}, {A::reload, A::reload, A::give_up}, "the window runs from the last death"},
      {{0s, 1s, 300s}, {A::reload, A::give_up, A::give_up}, "once given up, it stays given up"},
  };
  for (const auto& c : cases) {
    WebProcessRecovery recovery;
    // Each death is timed as an offset from this one start, 1000 s past the clock's epoch, so only
    // the gaps between deaths matter to the answers.
    const auto start = WebProcessRecovery::Clock::time_point{} + 1000s;
    std::vector<RecoveryAction> actions;
    for (const auto at : c.deaths) actions.push_back(recovery.on_terminated(start + at));
    EXPECT_EQ(actions, c.actions) << c.why;
    // gave_up() must agree with the last answer: true exactly when the final death was answered
    // give_up, false after a final reload.
    EXPECT_EQ(recovery.gave_up(), c.actions.back() == A::give_up) << c.why;
  }
}

TEST(WebProcessRecovery, HostReloadsThePageThenShowsTheStartFailure) {
  testing::RecordingWindow window;
  testing::RecordingDesktop desktop;
  testing::ManualTimer timer;
  Host host(window, desktop, timer);
  const auto now = WebProcessRecovery::Clock::now();

  host.on_web_process_terminated(now);
  EXPECT_FALSE(host.failed());
  // Two seconds after the first death falls inside the minute, so the host shows the start failure
  // instead of reloading a second time.
  host.on_web_process_terminated(now + 2s);
  EXPECT_TRUE(host.failed());
  EXPECT_EQ(window.calls, (std::vector<std::string>{"reload", "start-failure"}));
}

}  // namespace
}  // namespace velmora
