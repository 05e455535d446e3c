/*
 * Clears away a test's temporary folder and moves whole files in and out as raw bytes. Removal
 * ignores errors, while reading and writing report them by throwing.
 */
#include "support/scratch.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quorvel::test {

TempFolder::~TempFolder() {
  std::error_code error;
  // Tests may leave folders without permissions; give them back so the removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    // A folder gets its permissions back before the iterator steps into it. With nofollow, a
    // link's target outside the folder is not changed.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow, error);
  }
  // The error code overload is used because an exception must not leave a destructor.
  std::filesystem::remove_all(path_, error);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  // A bare file name has an empty parent, which needs no folder.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

}  // namespace quorvel::test
