/*
 * Checks that submitted work runs as often as asked, that results and exceptions reach the caller,
 * and that jobs which wait leave room for others. Jobs report through atomics and promises, and
 * where a test waits on such a promise it does so with a time limit, so a stuck job shows as a
 * failed test. Several tests use a shared future as a gate: jobs block on it, which keeps threads
 * occupied until the test sets the promise behind it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/async_runtime.hpp"
#include "support/hang_limit.hpp"

namespace {

using quorvel::platform::AsyncRuntime;
using quorvel::platform::TaskPool;
using namespace std::chrono_literals;

TEST(AsyncRuntime, SpawnedTasksAllRun) {
  std::atomic<int> count{0};
  std::promise<void> all_done;
  constexpr int kTasks = 100;
  {
    AsyncRuntime runtime(4, 4);
    for (int i = 0; i < kTasks; ++i) {
      runtime.spawn([&] {
        // The increment gives 100 to exactly one task, whatever order they finish in, so the
        // promise is set once. A second set_value would throw.
        if (++count == kTasks) all_done.set_value();
      });
    }
    ASSERT_EQ(all_done.get_future().wait_for(quorvel::test::kHangLimit), std::future_status::ready);
    EXPECT_LE(runtime.workers().thread_count(), 4u);
  }
  // Read after the runtime is gone. The counter and the promise are declared outside the block, so
  // they outlive the tasks that refer to them.
  EXPECT_EQ(count.load(), kTasks);
}

TEST(AsyncRuntime, BlockingJobGivesItsResultOrItsException) {
  AsyncRuntime runtime(2, 2);
  EXPECT_EQ(runtime.spawn_blocking([] { return std::string("sealed"); }).get(), "sealed");
  // The exception is stored with the result and comes out at get(), not at the call that starts
  // the job.
  auto failed = runtime.spawn_blocking([]() -> int { throw std::runtime_error("job failed"); });
  EXPECT_THROW(failed.get(), std::runtime_error);
}

TEST(AsyncRuntime, TaskWaitingOnBlockingWorkDoesNotStarveIt) {
  // One worker and one blocking thread: the worker's wait must not hold up the blocking pool.
  AsyncRuntime runtime(1, 1);
  std::promise<int> result;
  runtime.spawn([&] {
    auto job = runtime.spawn_blocking([] {
      std::this_thread::sleep_for(10ms);
      return 7;
    });
    // Blocks the single worker until the job is done, then gives 7 * 6 = 42. If both kinds of work
    // shared one thread, this wait could not end.
    result.set_value(job.get() * 6);
  });
  auto future = result.get_future();
  ASSERT_EQ(future.wait_for(quorvel::test::kHangLimit), std::future_status::ready);
  EXPECT_EQ(future.get(), 42);
}

TEST(TaskPool, GrowsOnlyUpToItsCapAndRunsQueuedJobsOnShutdown) {
  std::atomic<int> ran{0};
  {
    TaskPool pool(3);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    for (int i = 0; i < 10; ++i) {
      // The gate is captured by copy because it is destroyed before the pool, whose destructor
      // still has queued jobs to run.
      pool.post([&, gate] {
        gate.wait();
        ++ran;
      });
    }
    // No job can pass the gate yet, so with ten posted and a cap of three, at least seven are
    // still queued here.
    EXPECT_LE(pool.thread_count(), 3u);
    EXPECT_GE(pool.thread_count(), 1u);
    release.set_value();
  }
  EXPECT_EQ(ran.load(), 10);
}

TEST(AsyncRuntime, WaitingCommandsDoNotHoldBackAQuickOne) {
  // Many commands waiting at once (on the network, on the folder dialog) must leave room for one
  // that has work to do now.
  constexpr int kWaiting = 40;
  AsyncRuntime runtime;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> waiting{0};
  for (int i = 0; i < kWaiting; ++i) {
    runtime.spawn([&, gate] {
      ++waiting;
      gate.wait();
    });
  }
  std::promise<void> quick;
  runtime.spawn([&] { quick.set_value(); });
  // The outcome is stored and checked after the gate opens, so the waiting commands are let go
  // whether or not the quick one ran.
  const bool quick_ran = quick.get_future().wait_for(quorvel::test::kHangLimit) == std::future_status::ready;
  release.set_value();
  EXPECT_TRUE(quick_ran) << waiting.load() << " commands were waiting";
}

TEST(TaskPool, AJobThatThrowsEndsNeitherItsThreadNorThePool) {
  TaskPool pool(1);
  std::promise<void> after;
  pool.post([] { throw std::runtime_error("unexpected"); });
  // The pool has one thread, so this job needs the thread that ran the throwing one, or a
  // replacement for it.
  pool.post([&] { after.set_value(); });
  EXPECT_EQ(after.get_future().wait_for(quorvel::test::kHangLimit), std::future_status::ready);
  EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(TaskPool, RunParallelRunsEveryTaskOnceWhateverTheHelpers) {
  TaskPool pool(4);
  // Covers the calling thread alone, more helpers than the pool's four threads, and fewer tasks
  // than helpers, down to no tasks.
  for (const std::size_t helpers : {0u, 1u, 3u, 16u}) {
    for (const std::size_t count : {0u, 1u, 7u, 1000u}) {
      std::vector<std::atomic<int>> runs(count);
      pool.run_parallel(count, [&](std::size_t index) { ++runs[index]; }, helpers);
      for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << helpers << " helpers, task " << i;
    }
  }
  EXPECT_LE(pool.thread_count(), 4u);
}

TEST(TaskPool, RunParallelDoesNotWaitForABusyPool) {
  // The pool's one thread is held: the calling thread runs every task itself and returns.
  TaskPool pool(1);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  pool.post([gate] { gate.wait(); });
  std::vector<std::thread::id> ran_on(50);
  pool.run_parallel(ran_on.size(), [&](std::size_t index) { ran_on[index] = std::this_thread::get_id(); }, 3);
  release.set_value();
  // A skipped task would leave a default id, which equals no running thread's id, so this also
  // shows that all 50 tasks ran.
  for (const std::thread::id id : ran_on) EXPECT_EQ(id, std::this_thread::get_id());
  // The helpers queued behind the held job leave without touching the finished call.
  std::promise<void> after;
  pool.post([&] { after.set_value(); });
  EXPECT_EQ(after.get_future().wait_for(quorvel::test::kHangLimit), std::future_status::ready);
}

TEST(AsyncRuntime, ParallelForTakesTheWorkersBesideTheCallingThread) {
  AsyncRuntime runtime;
  std::vector<std::atomic<int>> runs(4000);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  runtime.parallel_for(runs.size(), [&](std::size_t index) {
    ++runs[index];
    std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
  });
  for (const std::atomic<int>& run : runs) ASSERT_EQ(run.load(), 1);
  // The calling thread counts as one: with 8 hardware threads, at most 8 take part and at most 7
  // are workers. hardware_concurrency may return 0, hence the floor of 1.
  EXPECT_LE(threads.size(), std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_LE(runtime.workers().thread_count(), std::max(1u, std::thread::hardware_concurrency()) - 1);
}

}  // namespace
