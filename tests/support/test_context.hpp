#pragma once
// A command context for tests: a run time of its own, an environment that holds only what the test
// sets, a process list that the test writes (nothing runs until it says so), the system clock,
// default HTTP clients and encryption on the run time's blocking pool.
//
//   test::TestContext context;
//   context.environment.set("QUORVEL_GAME_ROOT", root.string());
//   context.set_running({"Wow.exe"});                 // the game runs
//   dispatch_command(call, context);

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/command_context.hpp"

namespace quorvel::test {

class TestContext : public net::CommandContext {
 public:
  explicit TestContext(std::size_t workers = platform::kNoThreadCap, std::size_t blocking = platform::kNoThreadCap)
      : net::CommandContext(std::make_unique<platform::AsyncRuntime>(workers, blocking)),
        images_(std::make_shared<Images>()) {
    environment = platform::Environment();
    running_images = [images = images_] {
      std::lock_guard lock(images->mutex);
      return images->names;
    };
  }

  // The image names the process list gives from now on.
  void set_running(std::vector<std::string> names) {
    std::lock_guard lock(images_->mutex);
    images_->names = std::move(names);
  }

 private:
  struct Images {
    std::mutex mutex;
    std::vector<std::string> names;
  };
  std::shared_ptr<Images> images_;
};

}  // namespace quorvel::test
