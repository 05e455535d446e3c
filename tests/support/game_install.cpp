/*
 * Lays out parts of a game install on disk for tests: a build info file in the install folder, and
 * flavor folders that each hold an info file and, if the layout asks, two empty subfolders.
 */
#include "support/game_install.hpp"

#include <string>

#include "support/scratch.hpp"

namespace quorvel::test {

void write_build_info(const std::filesystem::path& install, std::string_view text) {
  write_file(install / ".build.info", text);
}

std::filesystem::path make_flavor(const std::filesystem::path& install, std::string_view name,
                                  std::string_view product, FlavorLayout layout) {
  const auto folder = install / std::string(name);
  std::filesystem::create_directories(folder);
  // The product stands on the second line, below a header line.
  write_file(folder / ".flavor.info", "Product Flavor!STRING:0\n" + std::string(product) + "\n");
  if (layout.wtf) std::filesystem::create_directories(folder / "WTF");
  if (layout.interface) std::filesystem::create_directories(folder / "Interface");
  return folder;
}

}  // namespace quorvel::test
