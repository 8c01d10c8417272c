#include "rate_limit.h"

#include <algorithm>

#include "store.h"

namespace velmora {

void RateLimit::sweep(int64_t now) {
  // Forget finished windows now and then so the map stays small.
  if (now - last_sweep_ <= window_) return;
  for (auto it = windows_.begin(); it != windows_.end();)
    it = now - it->second.start >= window_ ? windows_.erase(it) : std::next(it);
  last_sweep_ = now;
}

bool RateLimit::allow(const std::string& key, int64_t now) {
  if (store_) return allow_shared(key, now);
  std::lock_guard lock(mu_);
  sweep(now);
  Window& w = windows_[key];
  if (now - w.start >= window_) w = Window{now};
  if (w.count >= max_) return false;
  ++w.count;
  return true;
}

bool RateLimit::allow_shared(const std::string& key, int64_t now) {
  {
    std::lock_guard lock(mu_);
    sweep(now);
    Window& w = windows_[key];
    if (now - w.start >= window_) w = Window{now};
    if (w.left > 0) {
      --w.left;
      return true;
    }
    if (w.spent) return false;
  }
  int batch = std::max(1, max_ / 10);
  auto [total, start] = store_->count_event(name_ + "|" + key, now, window_, batch);
  // The store counted the whole batch; what fitted under the limit is ours.
  int granted = std::clamp(max_ - (total - batch), 0, batch);
  std::lock_guard lock(mu_);
  Window& w = windows_[key];
  w.start = start;  // the store's window, so that all processes move to the next one together
  if (granted == 0) {
    w.spent = true;
    // Another request here may have taken the last batch meanwhile.
    if (w.left == 0) return false;
    --w.left;
    return true;
  }
  w.left += granted - 1;
  return true;
}

}  // namespace velmora
