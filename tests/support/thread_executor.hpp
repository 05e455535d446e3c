#pragma once
// A parallel-for over a fixed set of std::threads, as the program's worker threads would serve the
// save check: each call hands its tasks out one index at a time, the calling thread joining in.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "collection/seal.hpp"

namespace quorvel::test_support {

class ThreadExecutor {
 public:
  // `threads` counts the calling thread: 1 starts no thread at all.
  explicit ThreadExecutor(std::size_t threads) {
    for (std::size_t i = 1; i < threads; ++i) workers_.emplace_back([this] { work(); });
  }

  ~ThreadExecutor() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  ThreadExecutor(const ThreadExecutor&) = delete;
  ThreadExecutor& operator=(const ThreadExecutor&) = delete;

  void run(std::size_t count, const std::function<void(std::size_t)>& task) {
    {
      std::lock_guard lock(mutex_);
      task_ = &task;
      count_ = count;
      next_.store(0);
      busy_ = workers_.size();
      ++round_;
    }
    wake_.notify_all();
    take_tasks(task, count);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0; });
    task_ = nullptr;
  }

  collection::ParallelFor parallel_for() {
    return [this](std::size_t count, const std::function<void(std::size_t)>& task) { run(count, task); };
  }

 private:
  void take_tasks(const std::function<void(std::size_t)>& task, std::size_t count) {
    for (std::size_t index = next_.fetch_add(1); index < count; index = next_.fetch_add(1)) task(index);
  }

  void work() {
    std::size_t seen = 0;
    for (;;) {
      const std::function<void(std::size_t)>* task = nullptr;
      std::size_t count = 0;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || round_ != seen; });
        if (stopping_) return;
        seen = round_;
        task = task_;
        count = count_;
      }
      take_tasks(*task, count);
      {
        std::lock_guard lock(mutex_);
        --busy_;
      }
      done_.notify_all();
    }
  }

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(std::size_t)>* task_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};
  std::size_t busy_ = 0;
  std::size_t round_ = 0;
  bool stopping_ = false;
};

}  // namespace quorvel::test_support
