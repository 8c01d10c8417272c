/*
 * Feeds JSON command messages to Commands with recording ports, checking answers, errors and what
 * reached the window and desktop. open_external must pass the address rule before the desktop sees
 * it, and answers with the desktop's verdict. An unknown command, a missing name, missing or
 * mistyped arguments, or text that is not JSON is an error. set_fullscreen changes the window only
 * when its state differs or is unknown.
 */
#include "core/commands.h"

#include <gtest/gtest.h>

#include <optional>

#include "fake_ports.h"

namespace velmora {
namespace {

using testing::RecordingDesktop;
using testing::RecordingWindow;

// One message and its expected outcome: the answer text, the addresses the desktop should have
// been given, and whether the fake desktop accepts them.
struct Case {
  const char* message;
  const char* answer;  // nullptr: an error is expected
  std::vector<std::string> opened;
  bool desktop_accepts;
  const char* why;
};

TEST(Commands, OpenExternalOpensOnlyAcceptedAddresses) {
  const std::vector<Case> cases = {
      {R"({"cmd":"open_external","args":{"url":"https://example.com/x"}})",
       "true",
       {"https://example.com/x"},
       true,
       "an accepted address reaches the desktop"},
      {R"({"cmd":"open_external","args":{"url":"mailto:a@b.iq"}})",
       "false",
       {"mailto:a@b.iq"},
       false,
       "the desktop's refusal is false"},
      {R"({"cmd":"open_external","args":{"url":"HTTPS://example.com"}})",
       "false",
       {},
       true,
       "a rejected address never reaches the desktop"},
      {R"({"cmd":"open_external","args":{"url":"https://e.iq/a\tb"}})", "false", {}, true, "a tab"},
      {R"({"cmd":"open_external","args":{}})", nullptr, {}, true, "no url"},
      {R"({"cmd":"open_external","args":{"url":7}})", nullptr, {}, true, "a url that is no text"},
      {R"({"cmd":"open_external"})", nullptr, {}, true, "no arguments at all"},
      {R"({"cmd":"launch_missiles","args":{}})", nullptr, {}, true, "an unknown command"},
      {R"({"args":{}})", nullptr, {}, true, "no command name"},
      {R"(not json)", nullptr, {}, true, "not JSON"},
  };
  for (const auto& c : cases) {
    // Fresh ports for every case, so the opened and calls lists hold only this message's effects.
    RecordingWindow window;
    RecordingDesktop desktop;
    desktop.accepts = c.desktop_accepts;
    Commands commands(window, desktop);
    const Result<std::string> answer = commands.handle_message(c.message);
    if (c.answer == nullptr) {
      EXPECT_FALSE(answer.ok()) << c.why;
    } else {
      ASSERT_TRUE(answer.ok()) << c.why << ": " << answer.error().message;
      EXPECT_EQ(answer.value(), c.answer) << c.why;
    }
    EXPECT_EQ(desktop.opened, c.opened) << c.why;
  }
}

TEST(Commands, UnknownCommandErrorNamesIt) {
  RecordingWindow window;
  RecordingDesktop desktop;
  Commands commands(window, desktop);
  // invoke takes the command name and already parsed arguments, bypassing message parsing; the
  // error text must name the command.
  const auto answer = commands.invoke("reboot", nlohmann::json::object());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message, "unknown command: reboot");
}

TEST(Commands, SetFullscreenChangesOnlyADifferentOrUnknownState) {
  struct FullscreenCase {
    std::optional<bool> now;
    bool on;
    std::vector<std::string> calls;
    const char* why;
  };
  // An unknown current state (nullopt) always sets the asked state, since there is no way to know
  // it already holds.
  const std::vector<FullscreenCase> cases = {
      {false, true, {"fullscreen:on"}, "into full screen"},
      {true, false, {"fullscreen:off"}, "out of full screen"},
      {true, true, {}, "already full screen: nothing"},
      {false, false, {}, "already windowed: nothing"},
      {std::nullopt, true, {"fullscreen:on"}, "unknown state: set anyway"},
      {std::nullopt, false, {"fullscreen:off"}, "unknown state: set anyway"},
  };
  for (const auto& c : cases) {
    RecordingWindow window;
    RecordingDesktop desktop;
    window.fullscreen_state = c.now;
    Commands commands(window, desktop);
    const auto answer = commands.invoke("set_fullscreen", {{"on", c.on}});
    ASSERT_TRUE(answer.ok()) << c.why;
    EXPECT_TRUE(answer.value().is_null()) << c.why;
    EXPECT_EQ(window.calls, c.calls) << c.why;
  }
  RecordingWindow window;
  RecordingDesktop desktop;
  Commands commands(window, desktop);
  // A non-boolean or missing "on" is an error, and neither touches the window.
  EXPECT_FALSE(commands.invoke("set_fullscreen", {{"on", "yes"}}).ok());
  EXPECT_FALSE(commands.invoke("set_fullscreen", nlohmann::json::object()).ok());
  EXPECT_TRUE(window.calls.empty());
}

}  // namespace
}  // namespace velmora
