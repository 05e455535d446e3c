// The device sign-in where files have POSIX modes: the upload key it writes is its owner's alone.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "collection/json.hpp"
#include "service/sign_in.hpp"
#include "support/service_world.hpp"

namespace quorvel::service {
namespace {

TEST(SignIn, TheApprovedKeyFileIsPrivate) {
  test::ServiceWorld world;
  auto started = sign_in_start(world.context, std::optional<std::string>("gamer-box"));
  ASSERT_TRUE(started) << started.error();
  const collection::Json start = collection::Json::parse(*started);
  world.service.approve(start["code"].get<std::string>(), "Ada Lovelace");
  auto done = sign_in_poll(world.context, start["device_secret"].get<std::string>());
  ASSERT_TRUE(done) << done.error();
  struct stat info {};
  ASSERT_EQ(::stat(world.key_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace quorvel::service
