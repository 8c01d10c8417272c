/*
 * Checks Lifecycle's state table event by event: focus loss pauses once, focus gain resumes only
 * after a pause, and the first close begins a delayed close. After a close begins, focus changes
 * send nothing and further closes go ahead at once. Eight threads losing focus together must
 * produce exactly one pause, and the script guards against a page without VelmoraLife.
 */
#include "core/lifecycle.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace velmora {
namespace {

// Each event maps to one call: lost to on_focus_lost, gained to on_focus_gained, close to
// on_close_requested.
enum class Event { lost, gained, close };
using A = LifecycleAction;

// actions holds one expected result per event, in the same order.
struct Case {
  std::vector<Event> events;
  std::vector<LifecycleAction> actions;
  const char* why;
};

TEST(Lifecycle, FollowsTheStateTable) {
  using enum Event;
  const std::vector<Case> cases = {
      {{lost}, {A::send_pause}, "focus lost pauses"},
      {{lost, lost, lost}, {A::send_pause, A::none, A::none}, "repeated losses send one pause"},
      {{gained}, {A::none}, "a gain without a pause sends nothing"},
      {{lost, gained, gained}, {A::send_pause, A::send_resume, A::none}, "one resume per pause"},
      {{lost, gained, lost, gained},
       {A::send_pause, A::send_resume, A::send_pause, A::send_resume},
       "minimise and restore twice"},
      {{close}, {A::begin_close}, "the first close begins the delayed close"},
      {{lost, close}, {A::send_pause, A::begin_close}, "a paused window still closes with pause"},
      {{close, lost, gained, lost},
       {A::begin_close, A::none, A::none, A::none},
       "nothing is sent while closing"},
      {{lost, close, gained},
       {A::send_pause, A::begin_close, A::none},
       "no resume while closing, even when paused"},
      {{close, close, close},
       {A::begin_close, A::close_now, A::close_now},
       "a second close goes ahead at once"},
  };
  for (const auto& c : cases) {
    // A fresh Lifecycle per case, so no state carries over between rows.
    Lifecycle lifecycle;
    std::vector<LifecycleAction> actions;
    for (const Event e : c.events) {
      actions.push_back(e == lost     ? lifecycle.on_focus_lost()
                        : e == gained ? lifecycle.on_focus_gained()
                                      : lifecycle.on_close_requested());
    }
    EXPECT_EQ(actions, c.actions) << c.why;
  }
}

TEST(Lifecycle, FocusLossesFromManyThreadsPauseOnce) {
  Lifecycle lifecycle;
  std::atomic<int> pauses{0};
  std::vector<std::thread> threads;
  // 8 threads × 1000 calls give 8000 focus losses racing on one object; exactly one may return
  // send_pause.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        if (lifecycle.on_focus_lost() == A::send_pause) ++pauses;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(pauses.load(), 1);
}

TEST(Lifecycle, ScriptIsGuardedForAPageWithoutTheFunction) {
  // The && makes the script a no-op when the page has not defined window.VelmoraLife.
  EXPECT_EQ(lifecycle_script("pause"), "window.VelmoraLife && window.VelmoraLife('pause')");
  EXPECT_EQ(lifecycle_script("resume"), "window.VelmoraLife && window.VelmoraLife('resume')");
}

}  // namespace
}  // namespace velmora
