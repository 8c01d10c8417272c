// Password hashing takes a core and tens of megabytes for a good part of a
// second. Left to the request threads, a flood of sign-ups would take every
// core and every thread, and the cheap requests would wait behind it. So the
// hashes run on `workers` threads of their own (fewer than the cores) at a
// lower scheduling priority, so that answering requests comes first; at most
// `waiting` more callers wait their turn, and any caller past that is told
// at once that the service is busy.
#pragma once
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace velmora {

class HashQueue {
 public:
  // nice: added to the workers' scheduling niceness (0 keeps it).
  HashQueue(int workers, int waiting, int nice = kNice);
  ~HashQueue();
  HashQueue(const HashQueue&) = delete;
  HashQueue& operator=(const HashQueue&) = delete;

  // Runs fn on a worker and waits for it; nullopt without running it when
  // the queue is full. What fn throws is thrown here.
  template <class Fn>
  auto run(Fn&& fn) -> std::optional<std::invoke_result_t<Fn>> {
    using R = std::invoke_result_t<Fn>;
    std::optional<R> result;
    std::exception_ptr error;
    bool done = false;
    std::function<void()> job = [&] {
      try {
        result.emplace(fn());
      } catch (...) {
        error = std::current_exception();
      }
    };
    std::unique_lock lock(mu_);
    if (running_ + static_cast<int>(jobs_.size()) >= workers_ + waiting_) return std::nullopt;
    jobs_.push_back({&job, &done});
    work_.notify_one();
    finished_.wait(lock, [&] { return done; });
    lock.unlock();
    if (error) std::rethrow_exception(error);
    return result;
  }

  // True when a caller now would be told busy. Callers ask before any work
  // of their own, so that a refusal costs next to nothing; run() still
  // decides, as a place may be taken meanwhile.
  bool full() {
    std::lock_guard lock(mu_);
    return running_ + static_cast<int>(jobs_.size()) >= workers_ + waiting_;
  }

  // Sized for this machine and a transport of `threads` request threads:
  // one core is always left to everything else, and at most half the
  // request threads can be waiting on a hash.
  static int workers_for_machine();
  static constexpr int kNice = 10;

 private:
  struct Job {
    std::function<void()>* fn;
    bool* done;
  };
  void work(int nice);
  const int workers_, waiting_;
  std::mutex mu_;
  std::condition_variable work_, finished_;
  std::deque<Job> jobs_;
  int running_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace velmora
