/*
 * Exercises the single-instance guard with real lock files and Unix sockets in a scratch folder. A
 * first claim takes the lock and listens; a later claim, made on a second thread, hands its launch
 * over while the test thread calls accept_one, and the callback stores it in the fixture. Where a
 * test holds the lock itself, the claim meets an instance that never answers and retries until its
 * window ends. The path tests change environment variables, which belong to the whole process.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "shell/single_instance.hpp"
#include "support/scratch.hpp"

namespace quorvel::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ScopedEnv;

class SingleInstance : public ::testing::Test {
 protected:
  // The random number gives each test a folder of its own, so no lock or socket is shared with
  // another test or a run beside it.
  void SetUp() override {
    // Short: a Unix socket path has to fit in 108 bytes.
    dir_ = fs::path("/tmp") / ("qsi-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    paths_ = InstancePaths{dir_ / "id.lock", dir_ / "id.sock"};
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Claims as the program does; the running instance's hand-overs land in received_.
  Claim claim_here(const InstancePaths& paths, std::chrono::milliseconds retry_window) {
    // Each claim carries the same launch_, so what arrives can be compared with it. The callback
    // holds this, so a guard must not outlive the fixture.
    return claim_single_instance({"id", paths, retry_window}, launch_,
                                 [this](const Handover& handover) { received_ = handover; });
  }

  fs::path dir_;
  InstancePaths paths_;
  // Empty until a hand-over arrives; the accept loops use that as their end.
  std::optional<Handover> received_;
  const Handover launch_{"/home/player", {"/opt/quorvel/quorvel-uploader", "--x", "a b"}};
};

TEST(Handover, IsTheWorkingDirectoryAndEachArgumentAfterABar) {
  Handover handover{"/home/p", {"/bin/q", "one", ""}};
  std::string message = encode_handover(handover);
  // The length is given because the text holds a zero byte: 19 characters and the zero. The last
  // bar with nothing behind it is the empty argument.
  EXPECT_EQ(message, std::string("/home/p|/bin/q|one|\0", 20));
  Handover back = decode_handover(message + "ignored after the zero byte");
  EXPECT_EQ(back.working_directory, "/home/p");
  EXPECT_EQ(back.arguments, (std::vector<std::string>{"/bin/q", "one", ""}));
  // A lone zero byte gives an empty directory and no arguments, not a single empty one.
  EXPECT_EQ(decode_handover(std::string("\0", 1)).working_directory, "");
  EXPECT_TRUE(decode_handover(std::string("\0", 1)).arguments.empty());
}

TEST_F(SingleInstance, TheFirstLaunchRunsAndALaterOneHandsOver) {
  Claim first = claim_here(paths_, 1s);
  ASSERT_EQ(first.outcome, Claim::Outcome::Running);
  auto& guard = first.guard;
  ASSERT_GE(guard->listen_fd(), 0);
  EXPECT_EQ(fs::status(paths_.socket).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Needs its own thread: the later launch can only hand over while this one accepts.
  auto second = std::async(std::launch::async, [&] { return claim_here(paths_, 5s); });
  // Bounded, so a hand-over that never comes fails the check below instead of looping for good. A
  // round that accepts nothing pauses briefly.
  for (int i = 0; i < 200 && !received_; ++i) {
    if (!guard->accept_one(500ms)) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(received_.has_value());
  EXPECT_EQ(received_->working_directory, launch_.working_directory);
  EXPECT_EQ(received_->arguments, launch_.arguments);
  EXPECT_EQ(second.get().outcome, Claim::Outcome::HandedOver);
}

TEST_F(SingleInstance, AStaleSocketDoesNotBlockTheNextStart) {
  { std::ofstream(paths_.socket) << "left over by a crash"; }
  Claim claim = claim_here(paths_, 1s);
  ASSERT_EQ(claim.outcome, Claim::Outcome::Running);
  EXPECT_TRUE(fs::is_socket(paths_.socket));
  claim.guard.reset();
  // Ending the guard removes the socket file.
  EXPECT_FALSE(fs::exists(paths_.socket));
}

TEST_F(SingleInstance, ALiveInstanceThatDoesNotAnswerIsNeverJoinedByASecond) {
  int holder = ::open(paths_.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // flock locks belong to the open file, not the process, so the claim's own open of this path
  // conflicts although both happen in one process.
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  auto started = std::chrono::steady_clock::now();
  Claim claim = claim_here(paths_, 400ms);
  // The claim must use up its whole retry window before it gives up.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
  ASSERT_EQ(claim.outcome, Claim::Outcome::Unreachable);
  EXPECT_EQ(claim.reason, "another instance is running and does not answer");
  ::close(holder);
}

TEST_F(SingleInstance, ALaunchThatWaitsTakesOverOnceTheFirstHasReallyGone) {
  int holder = ::open(paths_.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  std::thread gone([holder] {
    // Far shorter than the 5 s window, so the claim first meets the lock and then gets it; closing
    // the only descriptor releases it.
    std::this_thread::sleep_for(200ms);
    ::close(holder);
  });
  Claim claim = claim_here(paths_, 5s);
  gone.join();
  EXPECT_EQ(claim.outcome, Claim::Outcome::Running);
}

TEST_F(SingleInstance, PathsComeFromTheRuntimeFolderElseTheFallback) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied because setenv may invalidate the pointer getenv returned.
  std::string saved_value = saved != nullptr ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  auto paths = instance_paths("net.quorvel.uploader", std::nullopt);
  ASSERT_TRUE(paths.has_value());
  EXPECT_EQ(paths->lock, dir_ / "net.quorvel.uploader.lock");
  EXPECT_EQ(paths->socket, dir_ / "net.quorvel.uploader.sock");
  ::unsetenv("XDG_RUNTIME_DIR");
  paths = instance_paths("id", dir_ / "fallback");
  ASSERT_TRUE(paths.has_value());
  EXPECT_EQ(paths->lock, dir_ / "fallback" / "id.lock");
  // If the variable was not set before, it stays unset.
  if (saved != nullptr) ::setenv("XDG_RUNTIME_DIR", saved_value.c_str(), 1);
}

TEST_F(SingleInstance, WithNoFolderOfTheDesktopsTheLockLivesInAPrivateTemporaryFolder) {
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnv tmpdir("TMPDIR", dir_.string());
  // The user id in the name keeps different users apart in a shared temporary folder.
  const fs::path private_folder = dir_ / ("id-" + std::to_string(::geteuid()));
  // Neither a runtime folder nor a data folder: the guard still has a place, so a second launch
  // hands over instead of running beside the first.
  for (const auto& fallback : {std::optional<fs::path>(), std::optional<fs::path>(dir_ / "blocker" / "data")}) {
    test::write_file(dir_ / "blocker", "a file where a folder would be made");
    auto paths = instance_paths("id", fallback);
    ASSERT_TRUE(paths.has_value());
    EXPECT_EQ(paths->lock, private_folder / "id.lock");
    EXPECT_EQ(paths->socket, private_folder / "id.sock");
    EXPECT_EQ(fs::status(private_folder).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  auto paths = *instance_paths("id", std::nullopt);
  Claim first = claim_here(paths, 1s);
  ASSERT_EQ(first.outcome, Claim::Outcome::Running);
  auto second = std::async(std::launch::async, [&] { return claim_here(paths, 5s); });
  for (int i = 0; i < 200 && !received_; ++i) {
    if (!first.guard->accept_one(500ms)) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(received_.has_value());
  EXPECT_EQ(second.get().outcome, Claim::Outcome::HandedOver);

  // A folder of that name that is not ours (here: a link to elsewhere) is never used.
  first.guard.reset();
  // The guard is ended first, while its folder and socket still exist.
  fs::remove_all(private_folder);
  fs::create_directory_symlink(dir_, private_folder);
  // The link leads to a folder this user owns and is refused all the same.
  EXPECT_FALSE(instance_paths("id", std::nullopt).has_value());
}

}  // namespace
}  // namespace quorvel::shell
