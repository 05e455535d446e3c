// A stand-in for the program around the self-update, for the restart test: it takes the
// single-instance lock like the program does, checks a signed package as a download would, and has
// update_install put it over its own file and restart in place.
//
//   update_driver STATE              install over this program's own file and restart
//   update_driver STATE --target F   install over F; no restart (for installs that must fail)
//
// STATE holds "key" (the updater's public-key setting), "version", "package" and "package.minisig";
// the driver writes "driver.pid", and "driver.result" when it does not restart.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "net/command_context.hpp"
#include "net/update_commands.hpp"
#include "net/update_manifest.hpp"
#include "net/updater.hpp"
#include "shell/app_updater.hpp"
#include "shell/single_instance.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvel;

std::string read_all(const fs::path& file) {
  std::string text;
  if (FILE* f = std::fopen(file.c_str(), "rb")) {
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

void write_all(const fs::path& file, const std::string& text) {
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

int finish(const fs::path& state, const std::string& result, int code) {
  write_all(state / "driver.result", result);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 4 && std::string(argv[2]) == "--target")) return 2;
  const fs::path state = argv[1];

  shell::InstancePaths paths{state / "instance.lock", state / "instance.sock"};
  shell::Claim claim = shell::claim_single_instance({"instance", paths, std::chrono::milliseconds(2000)},
                                                    {state.string(), {}}, nullptr);
  if (claim.outcome != shell::Claim::Outcome::Running) return finish(state, "no lock: " + claim.reason, 3);
  write_all(state / "driver.pid", std::to_string(::getpid()));

  // The program's own effects: the install goes over this program's file and restarts it.
  net::CommandContext context;
  shell::use_own_process(context);
  net::Updater updater;
  updater.public_key = read_all(state / "key");
  updater.program = "quorvel-uploader";
  updater.release_instance = [&claim] { claim.guard.reset(); };
  if (argc == 4) {
    updater.install_target = argv[3];
    context.restart = [](const fs::path&) { return std::error_code(); };
  }

  // What update_download does with a package before it keeps it.
  auto key = net::minisign::parse_public_key_setting(updater.public_key);
  if (!key) return finish(state, "key: " + key.error(), 4);
  const std::string bytes = read_all(state / "package");
  std::vector<std::uint8_t> package(bytes.begin(), bytes.end());
  net::ManifestRelease release{read_all(state / "version"), "", read_all(state / "package.minisig")};
  auto verified = net::verify_release_signature(package, release, *key, updater.program, updater.platform);
  if (!verified) return finish(state, "signature: " + verified.error(), 4);

  if (!context.pending_update.store({{release.version, nullptr}, std::move(package)})) {
    return finish(state, "no state", 4);
  }
  context.updater = std::move(updater);
  auto installed = net::update_install(context);
  return finish(state, installed ? std::string("installed") : installed.error(), installed ? 0 : 5);
}
