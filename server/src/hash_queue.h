// Password hashing takes a core and tens of megabytes for a good part of a
// second. Left to the request threads, a flood of sign-ups would take every
// core and every thread, and the cheap requests would wait behind it. So at
// most `workers` hashes run at once (fewer than the cores), at most
// `waiting` more callers wait their turn, and any caller past that is told
// at once that the service is busy.
#pragma once
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace velmora {

class HashQueue {
 public:
  HashQueue(int workers, int waiting) : workers_(workers < 1 ? 1 : workers), waiting_(waiting) {}

  // Runs fn on this thread once a worker's place is free; nullopt without
  // running it when the queue is full.
  template <class Fn>
  auto run(Fn&& fn) -> std::optional<std::invoke_result_t<Fn>> {
    {
      std::unique_lock lock(mu_);
      if (running_ >= workers_ && queued_ >= waiting_) return std::nullopt;
      ++queued_;
      cv_.wait(lock, [&] { return running_ < workers_; });
      --queued_;
      ++running_;
    }
    struct Leave {
      HashQueue& q;
      ~Leave() {
        {
          std::lock_guard lock(q.mu_);
          --q.running_;
        }
        q.cv_.notify_one();
      }
    } leave{*this};
    return fn();
  }

  // Sized for this machine and a transport of `threads` request threads:
  // one core is always left to everything else, and at most half the
  // request threads can be waiting on a hash.
  static HashQueue for_machine(int threads);

 private:
  const int workers_, waiting_;
  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0, queued_ = 0;
};

inline HashQueue HashQueue::for_machine(int threads) {
  int cores = static_cast<int>(std::thread::hardware_concurrency());
  return HashQueue(cores > 1 ? cores - 1 : 1, threads / 2 > 1 ? threads / 2 : 1);
}

}  // namespace velmora
