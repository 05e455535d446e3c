#pragma once
// A command context for tests: a run time of its own, an environment that holds only what the test
// sets, a process list that the test writes (nothing runs until it says so), the host name
// "test-pc", a browser opener that
// only records the addresses it is given (or fails when told to), the system clock, default HTTP
// clients and encryption on the run time's blocking pool.
//
//   test::TestContext context;
//   context.environment.set("QUORVEL_GAME_ROOT", root.string());
//   context.set_running({"Wow.exe"});                 // the game runs
//   dispatch_command(call, context);
//   EXPECT_EQ(context.opened(), std::vector<std::string>{"https://quorvel.example/account/"});

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/command_context.hpp"

namespace quorvel::test {

// Over the context of any layer: net::CommandContext for the commands below the app layer,
// app::CommandContext (see app_test_context.hpp) for the dispatcher and the update commands.
template <typename Context>
class BasicTestContext : public Context {
 public:
  explicit BasicTestContext(std::size_t workers = platform::kNoThreadCap, std::size_t blocking = platform::kNoThreadCap)
      : Context(std::make_unique<platform::AsyncRuntime>(workers, blocking)),
        images_(std::make_shared<Images>()),
        browser_(std::make_shared<Browser>()) {
    this->environment = platform::Environment();
    this->running_images = [images = images_] {
      std::lock_guard lock(images->mutex);
      return images->names;
    };
    this->host_name = [] { return std::optional<std::string>("test-pc"); };
    this->open_browser = [browser = browser_](std::string_view url) -> std::expected<void, std::string> {
      std::lock_guard lock(browser->mutex);
      if (browser->fails) return std::unexpected(std::string("The browser could not be opened"));
      browser->opened.emplace_back(url);
      return {};
    };
  }

  // The image names the process list gives from now on.
  void set_running(std::vector<std::string> names) {
    std::lock_guard lock(images_->mutex);
    images_->names = std::move(names);
  }

  // The addresses the commands opened so far, in order.
  std::vector<std::string> opened() const {
    std::lock_guard lock(browser_->mutex);
    return browser_->opened;
  }

  // From now on no browser can be started, as on a system without an opener.
  void fail_opening() {
    std::lock_guard lock(browser_->mutex);
    browser_->fails = true;
  }

 private:
  struct Images {
    std::mutex mutex;
    std::vector<std::string> names;
  };
  struct Browser {
    mutable std::mutex mutex;
    std::vector<std::string> opened;
    bool fails = false;
  };
  std::shared_ptr<Images> images_;
  std::shared_ptr<Browser> browser_;
};

using TestContext = BasicTestContext<net::CommandContext>;

}  // namespace quorvel::test
