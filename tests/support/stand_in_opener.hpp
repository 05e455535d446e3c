#pragma once
// Puts the stand-in `xdg-open` (tests/support/bin) first on PATH for the life of the object, so
// that nothing opens a real browser; it records every address it is asked to open.
//
//   StandInOpener opener;
//   ... run a command that opens a page ...
//   EXPECT_EQ(opener.wait_for(1), std::vector<std::string>{"http://127.0.0.1:1234/account/"});

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch.hpp"

namespace quorvel::test {

class StandInOpener {
 public:
  StandInOpener()
      : log_(dir_ / "opened.txt"),
        path_("PATH", std::string(QUORVEL_TEST_BIN_DIR) + ":" + current_path()),
        log_env_("QUORVEL_OPENED_LOG", log_.string()) {}

  // The addresses opened so far, in order.
  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::ifstream file(log_);
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

  // The opener is started and not waited for: wait up to 10 s until `count` addresses are in.
  std::vector<std::string> wait_for(std::size_t count) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto lines = opened();
    while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      lines = opened();
    }
    return lines;
  }

 private:
  static std::string current_path() {
    const char* path = std::getenv("PATH");
    return path != nullptr ? path : "/usr/bin:/bin";
  }

  TempFolder dir_;
  std::filesystem::path log_;
  ScopedEnv path_;
  ScopedEnv log_env_;
};

}  // namespace quorvel::test
