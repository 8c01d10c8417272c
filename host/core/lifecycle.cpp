#include "lifecycle.h"

namespace velmora {

LifecycleAction Lifecycle::on_focus_lost() {
  if (closing_.load()) return LifecycleAction::none;
  return paused_.exchange(true) ? LifecycleAction::none : LifecycleAction::send_pause;
}

LifecycleAction Lifecycle::on_focus_gained() {
  if (closing_.load()) return LifecycleAction::none;
  return paused_.exchange(false) ? LifecycleAction::send_resume : LifecycleAction::none;
}

LifecycleAction Lifecycle::on_close_requested() {
  // The paused flag is left as it is: the close-time pause is sent whatever it says.
  return closing_.exchange(true) ? LifecycleAction::close_now : LifecycleAction::begin_close;
}

std::string lifecycle_script(std::string_view word) {
  return "window.VelmoraLife && window.VelmoraLife('" + std::string(word) + "')";
}

}  // namespace velmora
