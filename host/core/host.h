// The host's behaviour, written once over the backend's Window and Desktop: the lifecycle, the
// navigation hook, the commands, the second-launch hand-over and the page process's deaths. A
// backend forwards its window events here and carries out nothing but what these calls ask of its
// ports.
#pragma once

#include <string_view>

#include "commands.h"
#include "lifecycle.h"
#include "navigation_policy.h"
#include "ports.h"
#include "web_process_recovery.h"

namespace velmora {

class Host {
 public:
  Host(Window& window, Desktop& desktop, Timer& timer)
      : window_(window), desktop_(desktop), timer_(timer), commands_(window, desktop) {}

  void on_focus_lost();
  void on_focus_gained();
  // True when this close should go ahead now; false when it is cancelled because the window
  // closes itself after the page has had time to save.
  bool on_close_requested();
  // True when the web view may navigate to the target; otherwise the target may have been handed
  // to the desktop, and the web view stays where it is.
  bool on_navigation(std::string_view target);
  // Another launch started: its arguments and working directory are not used.
  void on_second_launch();
  // The page's process died: reload once, give up on a second death soon after.
  void on_web_process_terminated(WebProcessRecovery::Clock::time_point now);

  Commands& commands() { return commands_; }
  const Lifecycle& lifecycle() const { return lifecycle_; }
  // True once the host gave up on the page: the app ends with the start failure's exit code.
  bool failed() const { return recovery_.gave_up(); }

 private:
  void send(LifecycleAction action);

  Window& window_;
  Desktop& desktop_;
  Timer& timer_;
  Commands commands_;
  Lifecycle lifecycle_;
  WebProcessRecovery recovery_;
};

}  // namespace velmora
