// Ports that record what the core asks of a window and the desktop.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ports.h"

namespace velmora::testing {

// Each port call is appended to calls as a short tag, so a test can compare the whole sequence at
// once.
class RecordingWindow : public Window {
 public:
  // "script:<text>", "hide", "fullscreen:on", "front", "reload", "start-failure"
  std::vector<std::string> calls;
  // Starts windowed; a test sets nullopt to stand for a window that cannot report its state.
  std::optional<bool> fullscreen_state = false;
  // Shared with every closure destroyer() returns, so destroys can still be counted after the call
  // that made the closure, and read through this pointer.
  std::shared_ptr<std::atomic<int>> destroys = std::make_shared<std::atomic<int>>(0);

  void evaluate_script(std::string_view script) override {
    calls.push_back("script:" + std::string(script));
  }
  void hide() override { calls.emplace_back("hide"); }
  std::function<void()> destroyer() override {
    return [count = destroys] { count->fetch_add(1); };
  }
  std::optional<bool> fullscreen() const override { return fullscreen_state; }
  void set_fullscreen(bool on) override {
    calls.push_back(on ? "fullscreen:on" : "fullscreen:off");
  }
  void bring_to_front() override { calls.emplace_back("front"); }
  void reload() override { calls.emplace_back("reload"); }
  void show_start_failure() override { calls.emplace_back("start-failure"); }
};

// A clock the test moves: work asked for later runs only inside advance(), once its time is due.
class ManualTimer : public Timer {
 public:
  // Stores the absolute due time now + delay, so a later advance compares it against the moved
  // clock.
  void after(std::chrono::milliseconds delay, std::function<void()> then) override {
    waiting.push_back({now + delay, std::move(then)});
  }
  void advance(std::chrono::milliseconds by) {
    now += by;
    std::vector<Entry> due;
    std::vector<Entry> later;
    // An entry is due when its time is at or before the new now; for example, a delay of 100 with
    // now 0 runs on advance(100), not on advance(99).
    for (auto& e : waiting) (e.at <= now ? due : later).push_back(std::move(e));
    // waiting is replaced before any callback runs, so work scheduled from inside a callback is
    // kept and runs only on a later advance.
    waiting = std::move(later);
    for (auto& e : due) e.then();
  }

  struct Entry {
    std::chrono::milliseconds at;
    std::function<void()> then;
  };
  std::chrono::milliseconds now{0};
  std::vector<Entry> waiting;
};

class RecordingDesktop : public Desktop {
 public:
  std::vector<std::string> opened;
  bool accepts = true;

  // Records every address, including ones it refuses, so a test can tell a refusal from a call
  // that never came.
  bool open_with_default_handler(std::string_view address) override {
    opened.emplace_back(address);
    return accepts;
  }
};

}  // namespace velmora::testing
