#include <expected>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "service/upload.hpp"

namespace {

TEST(EncryptionTask, ResultsMessagesAndFailedWorkers) {
  using quorvel::service::run_encryption_task;
  EXPECT_EQ(run_encryption_task<std::string>([] { return std::expected<std::string, std::string>("armour"); }).value(),
            "armour");
  EXPECT_EQ(run_encryption_task<std::string>([] {
              return std::expected<std::string, std::string>(std::unexpected("bad key: incorrect HRP"));
            }).error(),
            "bad key: incorrect HRP");
  EXPECT_EQ(run_encryption_task<std::string>([]() -> std::expected<std::string, std::string> {
              throw std::bad_alloc();
            }).error(),
            "Encryption worker failed");
  quorvel::net::testing::break_next_encryption_worker();
  EXPECT_EQ(run_encryption_task<std::string>([] { return std::expected<std::string, std::string>("x"); }).error(),
            "Encryption worker failed");
  // The setting holds for one task only.
  EXPECT_TRUE(run_encryption_task<std::string>([] { return std::expected<std::string, std::string>("x"); }));
}

}  // namespace
