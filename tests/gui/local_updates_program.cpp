// The program as players get it, except that its updater reads the manifest from a local site:
// QUORVEL_TEST_UPDATE_URL names the manifest (plain http to 127.0.0.1 is taken) and
// QUORVEL_TEST_UPDATE_KEY the Base64 public-key setting that packages must be signed with. The
// session test runs a copy of it, so that an installed update replaces that copy.

#include <cstdlib>
#include <iostream>
#include <string>

#include "shell/gtk/gtk_shell.hpp"

int main(int argc, char** argv) {
  const char* url = std::getenv("QUORVEL_TEST_UPDATE_URL");
  const char* key = std::getenv("QUORVEL_TEST_UPDATE_KEY");
  if (url == nullptr || key == nullptr || *url == '\0' || *key == '\0') {
    std::cerr << "QUORVEL_TEST_UPDATE_URL and QUORVEL_TEST_UPDATE_KEY must be set\n";
    return 2;
  }
  quorvel::shell::RunHooks hooks;
  hooks.updater = [endpoint = std::string(url), public_key = std::string(key)](quorvel::net::Updater& updater) {
    updater.endpoint = endpoint;
    updater.public_key = public_key;
    updater.allow_loopback_http = true;
  };
  return quorvel::shell::run_app(argc, argv, hooks);
}
