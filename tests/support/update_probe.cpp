// The signed package of the restart test: started in the driver's place, it tries to become the
// running instance on the driver's lock and socket and writes what it found, with its process id,
// to STATE/probe.result, after whether the driver's socket was still there when it started.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "shell/single_instance.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::filesystem::path state = argv[1];
  quorvel::shell::InstancePaths paths{state / "instance.lock", state / "instance.sock"};
  std::error_code error;
  std::string result = std::filesystem::exists(paths.socket, error) ? "socket left, " : "socket gone, ";
  auto claim = quorvel::shell::claim_single_instance({"instance", paths, std::chrono::milliseconds(2000)},
                                                     {state.string(), {}}, nullptr);
  switch (claim.outcome) {
    case quorvel::shell::Claim::Outcome::Running: result += "running"; break;
    case quorvel::shell::Claim::Outcome::HandedOver: result += "handed over"; break;
    case quorvel::shell::Claim::Outcome::Unreachable: result += "unreachable: " + claim.reason; break;
  }
  result += " " + std::to_string(::getpid());
  if (FILE* f = std::fopen((state / "probe.result").c_str(), "wb")) {
    std::fwrite(result.data(), 1, result.size(), f);
    std::fclose(f);
  }
  return 0;
}
