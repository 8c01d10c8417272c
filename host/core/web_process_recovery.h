// What to do when the web view's page process dies (out of memory, a crash in the engine): the
// first death reloads the page; a second one within kWebProcessRetryWindow of the one before gives
// up and shows the start-failure message, so a page that kills its process at once does not loop.
// A death after a quiet minute counts as a first one again.
#pragma once

#include <chrono>
#include <optional>

namespace velmora {

enum class RecoveryAction {
  reload,   // load the page again in a new process
  give_up,  // show the start-failure message; the app ends when the student closes it
};

class WebProcessRecovery {
 public:
  using Clock = std::chrono::steady_clock;

  RecoveryAction on_terminated(Clock::time_point now);
  bool gave_up() const { return gave_up_; }

 private:
  std::optional<Clock::time_point> last_death_;
  bool gave_up_ = false;
};

}  // namespace velmora
