#include "core/host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_ports.h"

namespace velmora {
namespace {

using testing::RecordingDesktop;
using testing::RecordingWindow;

const std::string kPause = "script:window.VelmoraLife && window.VelmoraLife('pause')";
const std::string kResume = "script:window.VelmoraLife && window.VelmoraLife('resume')";

bool wait_for_destroy(const RecordingWindow& window) {
  for (int i = 0; i < 500 && window.destroys->load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return window.destroys->load() == 1;
}

TEST(Host, FirstCloseIsCancelledPausesHidesAndDestroysLater) {
  RecordingWindow window;
  RecordingDesktop desktop;
  Host host(window, desktop);

  EXPECT_FALSE(host.on_close_requested());
  EXPECT_EQ(window.calls, (std::vector<std::string>{kPause, "hide"}));
  EXPECT_TRUE(wait_for_destroy(window));
}

TEST(Host, SecondCloseGoesAheadAndSendsNothingMore) {
  RecordingWindow window;
  RecordingDesktop desktop;
  Host host(window, desktop);

  host.on_focus_lost();
  EXPECT_FALSE(host.on_close_requested());
  EXPECT_TRUE(host.on_close_requested());
  host.on_focus_gained();
  // The close-time pause goes out even though the page was already paused.
  EXPECT_EQ(window.calls, (std::vector<std::string>{kPause, kPause, "hide"}));
  EXPECT_TRUE(wait_for_destroy(window));
}

TEST(Host, MinimiseAndRestoreSendOnePauseThenOneResume) {
  RecordingWindow window;
  RecordingDesktop desktop;
  Host host(window, desktop);

  host.on_focus_lost();
  host.on_focus_lost();
  host.on_focus_gained();
  host.on_focus_gained();
  EXPECT_EQ(window.calls, (std::vector<std::string>{kPause, kResume}));
}

TEST(Host, NavigationOutsideOpensTheDesktopAndKeepsThePage) {
  RecordingWindow window;
  RecordingDesktop desktop;
  Host host(window, desktop);

  EXPECT_TRUE(host.on_navigation("velmora://app/index.html#/home"));
  EXPECT_TRUE(host.on_navigation("blob:velmora://app/1"));
  EXPECT_FALSE(host.on_navigation("https://example.com/"));
  EXPECT_FALSE(host.on_navigation("HTTPS://example.com/"));
  EXPECT_FALSE(host.on_navigation("file:///etc/passwd"));
  EXPECT_EQ(desktop.opened, (std::vector<std::string>{"https://example.com/"}));
}

TEST(Host, SecondLaunchBringsTheWindowToTheFront) {
  RecordingWindow window;
  RecordingDesktop desktop;
  Host host(window, desktop);

  host.on_second_launch();
  EXPECT_EQ(window.calls, (std::vector<std::string>{"front"}));
}

}  // namespace
}  // namespace velmora
