/*
 * Checks how run_encryption_task brings a job's result back through the runner held in a context:
 * values and error messages come back unchanged, while a job or runner that throws, or a runner
 * that skips the job, ends in one fixed message. The last test counts the threads of the blocking
 * pool to show that the work leaves the calling thread.
 */
#include <expected>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service/upload.hpp"
#include "support/test_context.hpp"

namespace {

using quorvel::net::EncryptionJob;
using quorvel::net::EncryptionResult;
using quorvel::net::EncryptionRunner;
using quorvel::service::run_encryption_task;

TEST(EncryptionTask, ResultsMessagesAndFailedWorkers) {
  quorvel::test::TestContext context;
  EXPECT_EQ(run_encryption_task(context, [] { return EncryptionResult("armour"); }).value(), "armour");
  EXPECT_EQ(run_encryption_task(context, [] { return EncryptionResult(std::unexpected("bad key: incorrect HRP")); }).error(),
            "bad key: incorrect HRP");
  // The caller gets an error value rather than the exception, and the exception's own text is not
  // passed on.
  EXPECT_EQ(run_encryption_task(context, []() -> EncryptionResult { throw std::bad_alloc(); }).error(),
            "Encryption worker failed");

  // A runner whose worker ends abnormally, whatever the job.
  quorvel::test::TestContext broken;
  broken.encryption = [](EncryptionJob) -> EncryptionResult { throw std::runtime_error("the worker ended"); };
  EXPECT_EQ(run_encryption_task(broken, [] { return EncryptionResult("x"); }).error(), "Encryption worker failed");
  // It is that context's runner only.
  EXPECT_TRUE(run_encryption_task(context, [] { return EncryptionResult("x"); }));
}

TEST(EncryptionTask, AnyResultComesBackThroughTheContextsRunner) {
  quorvel::test::TestContext context;
  // Copied before the member is replaced: a lambda that called context.encryption itself would
  // call itself without end.
  const EncryptionRunner pool = context.encryption;
  int jobs = 0;
  context.encryption = [&](EncryptionJob job) {
    ++jobs;
    pool(std::move(job));
  };
  using Parts = std::expected<std::vector<std::string>, std::string>;
  auto parts = run_encryption_task(context, [] { return Parts(std::vector<std::string>{"first", "second"}); });
  ASSERT_TRUE(parts) << parts.error();
  EXPECT_EQ(*parts, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(run_encryption_task(context, [] { return Parts(std::unexpected("This combat log could not be read")); })
                .error(),
            "This combat log could not be read");
  EXPECT_EQ(jobs, 2);

  // A runner that returns without running the job has no result to give.
  context.encryption = [](EncryptionJob) {};
  // The skipped job would have given an empty list, which is a success, so a missing result is not
  // taken for an empty one.
  EXPECT_EQ(run_encryption_task(context, [] { return Parts(std::vector<std::string>{}); }).error(),
            "Encryption worker failed");
}

TEST(SharedRuntime, IsOneRuntime) {
  // Encryption runs on the blocking pool of the context's own run time, not on one of its own.
  quorvel::test::TestContext context(1, 1);
  // No thread has started yet, so the count of 1 below is owed to this one job.
  EXPECT_EQ(context.runtime().blocking().thread_count(), 0u);
  std::thread::id worker;
  auto result = run_encryption_task(context, [&] {
    worker = std::this_thread::get_id();
    return EncryptionResult("armour");
  });
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(context.runtime().blocking().thread_count(), 1u);
  EXPECT_NE(worker, std::this_thread::get_id());
  // A default-made id stands for no thread; the check above would also pass if the job had left
  // worker unset.
  EXPECT_NE(worker, std::thread::id());
}

}  // namespace
