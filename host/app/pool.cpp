#include "app/pool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "media/media.h"

namespace vm {
namespace {

class Pool {
 public:
  explicit Pool(std::size_t ceiling) : ceiling_(ceiling) {}

  void submit(std::function<void()> job) {
    std::unique_lock lock(mu_);
    queue_.push_back(std::move(job));
    if (idle_ >= queue_.size()) {
      cv_.notify_one();
      return;
    }
    // Full: the job waits its turn in the queue, in the order the jobs came.
    if (threads_ >= ceiling_) return;
    ++threads_;
    lock.unlock();
    try {
      std::thread([this] { worker(); }).detach();
    } catch (const std::system_error&) {
      // No thread to be had now: the job waits for one of the running threads.
      lock.lock();
      --threads_;
      if (threads_ == 0) throw;
    }
  }

  std::size_t ceiling() const { return ceiling_; }

 private:
  void worker() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        ++idle_;
        // Idle threads linger a while so bursts of short jobs (PCM blocks) reuse them.
        bool woke =
            cv_.wait_for(lock, std::chrono::seconds(30), [this] { return !queue_.empty(); });
        --idle_;
        if (!woke) {
          --threads_;
          return;
        }
      }
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // the job's captures go before the next wait
      lock.lock();
    }
  }

  const std::size_t ceiling_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
  std::size_t threads_ = 0;
};

std::size_t cores() { return std::max(2u, std::thread::hardware_concurrency()); }

Pool& pool(Lane lane) {
  // Leaked on purpose: detached workers may still touch them while the process exits.
  // Short work is mostly disk-bound, so twice the cores keeps the disk busy without a crowd;
  // a helper program per thread, as many as may run at once; exports (at most four stretches)
  // and transfers are few, and a ceiling well above their number only stops a runaway page.
  static Pool* short_pool = new Pool(std::max<std::size_t>(8, 2 * cores()));
  static Pool* child_pool = new Pool(media::max_children());
  static Pool* long_pool = new Pool(32);
  // Large answers in flight at once; more wait their turn (the page reads them one by one).
  static Pool* answer_pool = new Pool(4);
  switch (lane) {
    case Lane::kAnswer:
      return *answer_pool;
    case Lane::kChild:
      return *child_pool;
    case Lane::kLong:
      return *long_pool;
    case Lane::kShort:
      break;
  }
  return *short_pool;
}

}  // namespace

void run_blocking(std::function<void()> job, Lane lane) { pool(lane).submit(std::move(job)); }

std::size_t lane_ceiling(Lane lane) { return pool(lane).ceiling(); }

}  // namespace vm
