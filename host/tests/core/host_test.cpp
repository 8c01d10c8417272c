/*
 * Drives Host through recording ports and a manual clock. On the first close request, Host cancels
 * the close, sends the pause script, hides the window and schedules a destroy after
 * config::kCloseDelay; a second request goes ahead at once. Repeated focus losses and gains send
 * one pause and one resume. Navigation returns whether the page may go there and hands accepted
 * outside addresses to the desktop. A second launch only brings the window to the front.
 */
#include "core/host.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/config.h"
#include "fake_ports.h"

namespace velmora {
namespace {

using std::chrono::milliseconds;
using testing::ManualTimer;
using testing::RecordingDesktop;
using testing::RecordingWindow;

// The window records scripts with a "script:" prefix, so these are the lifecycle scripts as the
// window sees them.
const std::string kPause = "script:window.VelmoraLife && window.VelmoraLife('pause')";
const std::string kResume = "script:window.VelmoraLife && window.VelmoraLife('resume')";

TEST(Host, FirstCloseIsCancelledPausesHidesAndDestroysLater) {
  RecordingWindow window;
  RecordingDesktop desktop;
  ManualTimer timer;
  Host host(window, desktop, timer);

  // false means the close is cancelled for now: the page is told to pause and the window is
  // hidden, not destroyed.
  EXPECT_FALSE(host.on_close_requested());
  EXPECT_EQ(window.calls, (std::vector<std::string>{kPause, "hide"}));
  // The page has the whole delay to save: not a moment less.
  timer.advance(config::kCloseDelay - milliseconds(1));
  EXPECT_EQ(window.destroys->load(), 0);
  // The destroy fires exactly at kCloseDelay, once the last millisecond is advanced.
  timer.advance(milliseconds(1));
  EXPECT_EQ(window.destroys->load(), 1);
}

TEST(Host, SecondCloseGoesAheadAndSendsNothingMore) {
  RecordingWindow window;
  RecordingDesktop desktop;
  ManualTimer timer;
  Host host(window, desktop, timer);

  host.on_focus_lost();
  EXPECT_FALSE(host.on_close_requested());
  // The second request returns true, letting the close proceed, and schedules no further destroy.
  EXPECT_TRUE(host.on_close_requested());
  // Focus regained while closing sends no resume.
  host.on_focus_gained();
  // The close-time pause goes out even though the page was already paused.
  EXPECT_EQ(window.calls, (std::vector<std::string>{kPause, kPause, "hide"}));
  // One destroy is scheduled, by the first close; the second needs none.
  EXPECT_EQ(timer.waiting.size(), 1U);
  timer.advance(config::kCloseDelay);
  EXPECT_EQ(window.destroys->load(), 1);
}

TEST(Host, MinimiseAndRestoreSendOnePauseThenOneResume) {
  RecordingWindow window;
  RecordingDesktop desktop;
  ManualTimer timer;
  Host host(window, desktop, timer);

  host.on_focus_lost();
  host.on_focus_lost();
  host.on_focus_gained();
  host.on_focus_gained();
  EXPECT_EQ(window.calls, (std::vector<std::string>{kPause, kResume}));
}

TEST(Host, NavigationOutsideOpensTheDesktopAndKeepsThePage) {
  RecordingWindow window;
  RecordingDesktop desktop;
  ManualTimer timer;
  Host host(window, desktop, timer);

  EXPECT_TRUE(host.on_navigation("velmora://app/index.html#/home"));
  EXPECT_TRUE(host.on_navigation("blob:velmora://app/1"));
  EXPECT_FALSE(host.on_navigation("https://example.com/"));
  // An uppercase scheme is neither kept in the page nor sent outside, so the desktop list holds
  // only the lowercase address.
  EXPECT_FALSE(host.on_navigation("HTTPS://example.com/"));
  EXPECT_FALSE(host.on_navigation("file:///etc/passwd"));
  EXPECT_EQ(desktop.opened, (std::vector<std::string>{"https://example.com/"}));
}

TEST(Host, SecondLaunchBringsTheWindowToTheFront) {
  RecordingWindow window;
  RecordingDesktop desktop;
  ManualTimer timer;
  Host host(window, desktop, timer);

  host.on_second_launch();
  EXPECT_EQ(window.calls, (std::vector<std::string>{"front"}));
}

}  // namespace
}  // namespace velmora
