#pragma once
// Everything a command test against the stand-in service needs: the service, and a command context
// whose environment points at it and whose app data folder is a temporary one.
//
//   ServiceWorld world;
//   world.sign_in();                                   // an approved device, key file written
//   auto result = upload_saved_variables(world.context, text);

#include <filesystem>
#include <string>

#include "support/scratch.hpp"
#include "support/stand_in_service.hpp"
#include "support/test_context.hpp"

namespace quorvel::test {

struct ServiceWorld {
  explicit ServiceWorld(StandInOptions options = {});

  // Registers an approved device with the service and writes its key as `upload-key`.
  void sign_in(std::string name = "Test Player");
  std::filesystem::path key_file() const { return data_dir() / "upload-key"; }
  std::filesystem::path data_dir() const { return dir.path() / "data" / "net.quorvel.uploader"; }

  TempFolder dir;
  StandInService service;
  // QUORVEL_API_URL, QUORVEL_SITE_URL and QUORVEL_RECIPIENT name the service; the app data folder is
  // data_dir().
  TestContext context;
  std::string upload_key;
};

}  // namespace quorvel::test
