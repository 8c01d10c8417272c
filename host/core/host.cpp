/*
 * Glues Lifecycle, NavigationPolicy, WebProcessRecovery and Commands to the backend's Window,
 * Desktop and Timer: each event asks the matching part for a decision and carries it out on the
 * ports.
 */
#include "host.h"

#include "config.h"

namespace velmora {

void Host::send(LifecycleAction action) {
  // Only the two send actions evaluate a script; begin_close, close_now and none do nothing here.
  if (action == LifecycleAction::send_pause) window_.evaluate_script(lifecycle_script("pause"));
  if (action == LifecycleAction::send_resume) window_.evaluate_script(lifecycle_script("resume"));
}

void Host::on_focus_lost() { send(lifecycle_.on_focus_lost()); }

void Host::on_focus_gained() { send(lifecycle_.on_focus_gained()); }

bool Host::on_close_requested() {
  if (lifecycle_.on_close_requested() == LifecycleAction::close_now) return true;
  window_.evaluate_script(lifecycle_script("pause"));
  window_.hide();
  // A timer, not a wait: the UI thread keeps running the page while it saves.
  timer_.after(config::kCloseDelay, window_.destroyer());
  return false;
}

bool Host::on_navigation(std::string_view target) {
  const NavigationDecision decision = NavigationPolicy::decide(target);
  // One decision can both hand the target to the desktop and refuse it in the web view.
  if (decision.open_outside) desktop_.open_with_default_handler(target);
  return decision.allow;
}

void Host::on_second_launch() { window_.bring_to_front(); }

void Host::on_web_process_terminated(WebProcessRecovery::Clock::time_point now) {
  if (recovery_.on_terminated(now) == RecoveryAction::reload) {
    window_.reload();
  } else {
    window_.show_start_failure();
  }
}

}  // namespace velmora
