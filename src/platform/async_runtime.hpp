#pragma once
// The async run time: a pool for asynchronous commands and a separate pool for blocking work
// (encryption, combat-log preparation, waiting for a dialog). Both grow on demand, without a cap
// unless one is given: a command that waits (on the network, on a dialog) holds its own thread and
// never keeps another command, or the blocking job it waits for, from starting.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace quorvel::platform {

inline constexpr std::size_t kNoThreadCap = std::numeric_limits<std::size_t>::max();

class TaskPool {
 public:
  explicit TaskPool(std::size_t max_threads = kNoThreadCap);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues the job; a new thread is started when none is idle and the cap allows. An exception
  // leaving the job is dropped there: it ends neither the thread nor the program.
  void post(std::function<void()> job);

  std::size_t thread_count() const;

 private:
  void run();

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t max_threads_;
  bool stopping_ = false;
};

class AsyncRuntime {
 public:
  // Caps are for tests that need a pool of a known size.
  explicit AsyncRuntime(std::size_t max_workers = kNoThreadCap, std::size_t max_blocking = kNoThreadCap);
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  // Starts one asynchronous task on the worker pool.
  void spawn(std::function<void()> task) { workers_.post(std::move(task)); }

  // Runs blocking work on the blocking pool; the future carries its result or its exception
  // (a failed job).
  template <typename F>
  auto spawn_blocking(F job) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(job));
    auto future = task->get_future();
    blocking_.post([task] { (*task)(); });
    return future;
  }

  TaskPool& workers() { return workers_; }
  TaskPool& blocking() { return blocking_; }

 private:
  // Declared blocking first so that it is destroyed last: workers may still wait on it.
  TaskPool blocking_;
  TaskPool workers_;
};

}  // namespace quorvel::platform
