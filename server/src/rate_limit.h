// Fixed-window counters in memory: "at most N events per window per key".
// Per-address and per-email limits that need not survive a restart; the
// password attempts of an account are counted in the store instead.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace velmora {

class RateLimit {
 public:
  RateLimit(int max_events, int64_t window_ms) : max_(max_events), window_(window_ms) {}
  // Counts one event; false when the key is over its limit in this window.
  bool allow(const std::string& key, int64_t now);

 private:
  struct Window {
    int64_t start = 0;
    int count = 0;
  };
  int max_;
  int64_t window_;
  std::mutex mu_;
  std::unordered_map<std::string, Window> windows_;
  int64_t last_sweep_ = 0;
};

}  // namespace velmora
