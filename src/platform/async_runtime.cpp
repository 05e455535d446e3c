#include "platform/async_runtime.hpp"

#include <algorithm>
#include <atomic>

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

namespace {

// One call of run_parallel, shared with its helper jobs, which may outlive the call.
struct ParallelRound {
  const std::function<void(std::size_t)>* task = nullptr;
  std::size_t count = 0;
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable left;
  std::size_t running = 0;  // helpers inside take_tasks
  bool closed = false;      // the caller is done taking; no helper may begin
};

void take_tasks(ParallelRound& round) {
  for (std::size_t index = round.next.fetch_add(1, std::memory_order_relaxed); index < round.count;
       index = round.next.fetch_add(1, std::memory_order_relaxed)) {
    (*round.task)(index);
  }
}

// Closes the round and waits for the helpers still taking tasks: `task` is the caller's and must
// not be called once the caller has returned, nor its results read before every helper is out.
struct RoundCloser {
  ParallelRound& round;
  ~RoundCloser() {
    std::unique_lock lock(round.mutex);
    round.closed = true;
    round.left.wait(lock, [this] { return round.running == 0; });
  }
};

// Counts a helper out, even when a task threw.
struct HelperExit {
  ParallelRound& round;
  ~HelperExit() {
    std::lock_guard lock(round.mutex);
    if (--round.running == 0) round.left.notify_all();
  }
};

}  // namespace

void TaskPool::run_parallel(std::size_t count, const std::function<void(std::size_t)>& task, std::size_t helpers) {
  if (count == 0) return;
  helpers = std::min(helpers, count - 1);
  if (helpers == 0) {
    for (std::size_t index = 0; index < count; ++index) task(index);
    return;
  }
  auto round = std::make_shared<ParallelRound>();
  round->task = &task;
  round->count = count;
  const RoundCloser closer{*round};
  try {
    for (std::size_t i = 0; i < helpers; ++i) {
      post([round] {
        {
          std::lock_guard lock(round->mutex);
          if (round->closed) return;
          ++round->running;
        }
        const HelperExit leaving{*round};
        take_tasks(*round);
      });
    }
  } catch (...) {
    // No room for another helper (memory, threads): the calling thread does the rest itself.
  }
  take_tasks(*round);
}

AsyncRuntime::AsyncRuntime(std::size_t max_workers, std::size_t max_blocking)
    : blocking_(max_blocking), workers_(max_workers) {}

void AsyncRuntime::parallel_for(std::size_t count, const std::function<void(std::size_t)>& task) {
  const std::size_t cores = std::thread::hardware_concurrency();
  workers_.run_parallel(count, task, cores > 1 ? cores - 1 : 0);
}

}  // namespace quorvel::platform
