#include "platform/async_runtime.hpp"

#include <algorithm>

namespace quorvel::platform {

TaskPool::TaskPool(std::size_t max_threads) : max_threads_(std::max<std::size_t>(1, max_threads)) {}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void TaskPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ < jobs_.size() && threads_.size() < max_threads_) {
      threads_.emplace_back([this] { run(); });
    }
  }
  ready_.notify_one();
}

std::size_t TaskPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void TaskPool::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    // Queued jobs still run on shutdown so that no promise is left unanswered.
    if (jobs_.empty()) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // Commands turn their own failures into replies before this; whatever still escapes must
      // not take the worker, and with it the process, down.
    }
    job = nullptr;
    lock.lock();
  }
}

AsyncRuntime::AsyncRuntime(std::size_t max_workers, std::size_t max_blocking)
    : blocking_(max_blocking), workers_(max_workers) {}

}  // namespace quorvel::platform
