/*
 * Drives the HashQueue's worker threads. Each worker waits on work_, pops a job and runs it with
 * the lock released. Under the lock it then sets that caller's done flag and wakes finished_,
 * where run() waits.
 */
#include "hash_queue.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmora {

HashQueue::HashQueue(int workers, int waiting, int nice)
    : workers_(workers < 1 ? 1 : workers), waiting_(waiting < 0 ? 0 : waiting) {
  threads_.reserve(static_cast<size_t>(workers_));
  for (int i = 0; i < workers_; ++i) threads_.emplace_back([this, nice] { work(nice); });
}

HashQueue::~HashQueue() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  work_.notify_all();
  for (auto& t : threads_) t.join();
}

int HashQueue::workers_for_machine() {
  int cores = static_cast<int>(std::thread::hardware_concurrency());
  // One core is left free: 8 cores give 7 workers, and 1 core, or 0 when the count is unknown,
  // gives 1.
  return cores > 1 ? cores - 1 : 1;
}

void HashQueue::work(int nice) {
  // Niceness is per thread on Linux: only this worker yields to the others.
  if (nice > 0) {
    auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    int now = ::getpriority(PRIO_PROCESS, tid);
    ::setpriority(PRIO_PROCESS, tid, now + nice);
  }
  std::unique_lock lock(mu_);
  for (;;) {
    work_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
    // When stopping, a worker still runs the queued jobs before it returns, so no caller is left
    // waiting.
    if (jobs_.empty()) return;  // stopping, nothing left
    Job job = jobs_.front();
    jobs_.pop_front();
    ++running_;
    lock.unlock();
    (*job.fn)();
    lock.lock();
    --running_;
    *job.done = true;
    finished_.notify_all();
  }
}

}  // namespace velmora
