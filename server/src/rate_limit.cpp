#include "rate_limit.h"

#include "store.h"

namespace velmora {

bool RateLimit::allow(const std::string& key, int64_t now) {
  if (store_) return store_->count_event(name_ + "|" + key, now, window_) <= max_;
  std::lock_guard lock(mu_);
  // Forget finished windows now and then so the map stays small.
  if (now - last_sweep_ > window_) {
    for (auto it = windows_.begin(); it != windows_.end();)
      it = now - it->second.start >= window_ ? windows_.erase(it) : std::next(it);
    last_sweep_ = now;
  }
  Window& w = windows_[key];
  if (now - w.start >= window_) w = Window{now, 0};
  if (w.count >= max_) return false;
  ++w.count;
  return true;
}

}  // namespace velmora
