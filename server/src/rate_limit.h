// Fixed-window counters: "at most N events per window per key". In memory
// for a single process. When several processes share one database, the
// counts meet in the store, so that a limit holds whichever process a
// request reaches, without a write per request: a process takes a key's
// events from the store a tenth of the limit at a time and spends them
// itself. The store counts every event taken, so all processes together
// never let more than the limit through in a window; a process may hold up
// to a tenth of the limit unspent, so with P processes a key may be refused
// after the limit less (P - 1) tenths of it at worst.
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
    int count = 0;       // in memory: the events so far
    int left = 0;        // shared: events taken from the store, not spent yet
    bool spent = false;  // shared: the store has none left in this window
  };
  bool allow_shared(const std::string& key, int64_t now);
  void sweep(int64_t now);

  int max_;
  int64_t window_;
  Store* store_ = nullptr;
  std::string name_;
  std::mutex mu_;
  std::unordered_map<std::string, Window> windows_;
  int64_t last_sweep_ = 0;
};

}  // namespace velmora
