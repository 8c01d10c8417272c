// What the page is told as the window loses and regains the student, and how a close proceeds.
// Two process-wide flags, changed only by atomic exchange:
//   paused  - the page was told "pause" on a focus loss and not yet "resume";
//   closing - a close request was accepted and the window is on its way out.
//
//   state              event                next state, action
//   running            focus lost           paused; send pause
//   paused             focus gained         running; send resume
//   running or paused  close (first)        closing; send pause, hide, destroy after kCloseDelay
//   closing            focus lost / gained  closing; nothing
//   closing            close requested      the window closes at once
#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace velmora {

enum class LifecycleAction {
  none,
  send_pause,
  send_resume,
  begin_close,  // cancel this close, send pause, hide, destroy after the delay
  close_now,    // let this close go ahead
};

class Lifecycle {
 public:
  LifecycleAction on_focus_lost();
  LifecycleAction on_focus_gained();
  LifecycleAction on_close_requested();

  bool paused() const { return paused_.load(); }
  bool closing() const { return closing_.load(); }

 private:
  std::atomic<bool> paused_{false};
  std::atomic<bool> closing_{false};
};

// The script evaluated in the page for `pause` or `resume`; harmless before the page installs
// window.VelmoraLife.
std::string lifecycle_script(std::string_view word);

}  // namespace velmora
