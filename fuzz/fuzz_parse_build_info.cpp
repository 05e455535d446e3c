// The install folder's .build.info, as the game's launcher or anyone else left it: any text gives
// a table of versions, and no product or version holds a cell or line separator.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "game/game_folder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto versions = quorvel::game::parse_build_info(text);
  for (const auto& [product, version] : versions) {
    if (product.find_first_of("|\n") != std::string_view::npos) std::abort();
    if (version.find_first_of("|\n") != std::string_view::npos) std::abort();
  }
  const auto lines = quorvel::game::split_lines(text);
  if (!lines.empty()) {
    for (const auto& column : quorvel::game::build_info_header_columns(lines.front())) {
      if (column.find_first_of("|!\n") != std::string::npos) std::abort();
    }
  }
  return 0;
}
