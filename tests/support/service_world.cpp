#include "support/service_world.hpp"

#include <stdexcept>

#include "net/app_data.hpp"

namespace quorvel::test {

ServiceWorld::ServiceWorld(StandInOptions options) : service(options) {
  context.set_data_folder(data_dir());
  context.environment.set("QUORVEL_API_URL", service.url());
  context.environment.set("QUORVEL_SITE_URL", service.url());
  context.environment.set("QUORVEL_RECIPIENT", service.recipient());
}

void ServiceWorld::sign_in(std::string name) {
  upload_key = service.sign_in(std::move(name));
  auto path = net::upload_key_path(context);
  if (!path) throw std::runtime_error(path.error());
  auto written = net::write_private_file(*path, upload_key, *context.files);
  if (!written) throw std::runtime_error(written.error());
}

}  // namespace quorvel::test
