#include "app/pool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vm {
namespace {

class Pool {
 public:
  void submit(std::function<void()> job) {
    std::unique_lock lock(mu_);
    queue_.push_back(std::move(job));
    if (idle_ >= queue_.size()) {
      cv_.notify_one();
      return;
    }
    lock.unlock();
    std::thread([this] { worker(); }).detach();
  }

 private:
  void worker() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        ++idle_;
        // Idle threads linger a while so bursts of short jobs (PCM blocks) reuse them.
        bool woke = cv_.wait_for(lock, std::chrono::seconds(30), [this] { return !queue_.empty(); });
        --idle_;
        if (!woke) return;
      }
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
};

Pool& pool() {
  // Leaked on purpose: detached workers may still touch it while the process exits.
  static Pool* p = new Pool;
  return *p;
}

}  // namespace

void run_blocking(std::function<void()> job) { pool().submit(std::move(job)); }

}  // namespace vm
