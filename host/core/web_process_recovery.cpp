/*
 * Each death records its time. A death within the retry window of the one before sets gave_up_,
 * and nothing here clears it again.
 */
#include "web_process_recovery.h"

#include "config.h"

namespace velmora {

RecoveryAction WebProcessRecovery::on_terminated(Clock::time_point now) {
  const bool again_soon =
      last_death_.has_value() && now - *last_death_ < config::kWebProcessRetryWindow;
  last_death_ = now;
  gave_up_ = gave_up_ || again_soon;
  return gave_up_ ? RecoveryAction::give_up : RecoveryAction::reload;
}

}  // namespace velmora
