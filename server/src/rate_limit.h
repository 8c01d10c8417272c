// Fixed-window counters: "at most N events per window per key". In memory
// for a single process; in the store when several processes share one
// database, so that a limit holds whichever process a request reaches.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace velmora {

class Store;

class RateLimit {
 public:
  RateLimit(int max_events, int64_t window_ms) : max_(max_events), window_(window_ms) {}
  // Counted in the store under name + key (store may be null: in memory).
  RateLimit(int max_events, int64_t window_ms, Store* store, std::string name)
      : max_(max_events), window_(window_ms), store_(store), name_(std::move(name)) {}
  // Counts one event; false when the key is over its limit in this window.
  bool allow(const std::string& key, int64_t now);

 private:
  struct Window {
    int64_t start = 0;
    int count = 0;
  };
  int max_;
  int64_t window_;
  Store* store_ = nullptr;
  std::string name_;
  std::mutex mu_;
  std::unordered_map<std::string, Window> windows_;
  int64_t last_sweep_ = 0;
};

}  // namespace velmora
