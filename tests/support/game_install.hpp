#pragma once
// Game installs laid out the way the launcher leaves them: an install folder with .build.info and
// flavour folders that name their product in .flavor.info.

#include <filesystem>
#include <string_view>

namespace quorvel::test {

struct FlavorLayout {
  bool wtf = true;
  bool interface = false;
};

// Writes install/.build.info with the given text.
void write_build_info(const std::filesystem::path& install, std::string_view text);

// Creates install/name with a .flavor.info naming the product (after the usual first line) and
// the game folders the layout asks for. Gives the flavour folder.
std::filesystem::path make_flavor(const std::filesystem::path& install, std::string_view name,
                                  std::string_view product, FlavorLayout layout = {});

}  // namespace quorvel::test
