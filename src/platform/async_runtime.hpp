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

  // Runs task(0) to task(count - 1) and returns once every one has run. The calling thread takes
  // tasks itself, and up to `helpers` jobs on this pool take them beside it; a helper that starts
  // only after the calling thread has run out of tasks leaves at once, so a pool busy with other
  // jobs delays nothing. The tasks must not throw on the pool's threads.
  void run_parallel(std::size_t count, const std::function<void(std::size_t)>& task, std::size_t helpers);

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

  // Runs task(0) to task(count - 1) on the calling thread and the worker pool, one helper for every
  // further core: with one core the tasks run one after another on the calling thread alone.
  void parallel_for(std::size_t count, const std::function<void(std::size_t)>& task);

  TaskPool& workers() { return workers_; }
  TaskPool& blocking() { return blocking_; }

 private:
  // Declared blocking first so that it is destroyed last: workers may still wait on it.
  TaskPool blocking_;
  TaskPool workers_;
};

}  // namespace quorvel::platform
