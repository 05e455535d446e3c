// The self-update where the package is the program itself, on the systems that restart it in
// place: the new file replaces the running one and is the one that runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/update_commands_fixture.hpp"

namespace quorvel::app {
namespace {

using namespace update_test;

TEST_F(UpdateCommands, InstallReplacesTheProgramThenReleasesTheInstanceAndRestarts) {
  // Real programs, so that the one in place shows by its exit code which it is.
  fs::copy_file("/usr/bin/true", program_, fs::copy_options::overwrite_existing);
  new_program_ = bytes_of("/usr/bin/false");
  EXPECT_EQ(error("update_install"), kNothingDownloaded);
  publish("0.17.0", new_program_);
  ASSERT_EQ(reply("update_download"), Json("0.17.0"));
  EXPECT_EQ(test::run_process({program_.string()}).exit_code, 0);  // still the old program

  auto result = run("update_install");
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->has_value()) << "update_install gives no reply";
  EXPECT_EQ(events_, (std::vector<std::string>{"release", "restart " + program_.string()}));
  EXPECT_EQ(bytes_of(program_), new_program_);
  EXPECT_EQ(test::run_process({program_.string()}).exit_code, 1);  // the new program runs
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(program_.parent_path()), fs::directory_iterator()), 1);
  EXPECT_EQ(error("update_install"), kNothingDownloaded);
}

}  // namespace
}  // namespace quorvel::app
