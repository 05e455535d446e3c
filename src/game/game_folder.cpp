/*
 * Works out which folder is the game root and lists the flavour folders of an install folder. A
 * folder becomes a row by joining two small text files: the install folder's .build.info gives a
 * version for each product, and the folder's own .flavor.info names its product. Rows that qualify
 * are sorted, and the front one serves as the root when nothing more specific decides. The
 * environment value comes before the chosen folder, and the chosen folder before the default
 * install folders. The chosen folder is process-wide state behind one lock; saving it to disk and
 * setting it are separate steps, and neither does the other.
 */
#include "game/game_folder.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "collection/ascii.hpp"
#include "collection/json.hpp"
#include "collection/utf8.hpp"
#include "platform/install_paths.hpp"
#include "platform/marked_lock.hpp"
#include "platform/path_text.hpp"
#include "net/app_data.hpp"

namespace quorvel::game {

namespace {

namespace fs = std::filesystem;

// A function-local static is built on first use, and the language makes that safe across threads,
// so the order in which source files initialise does not matter.
platform::MarkedLock<std::optional<fs::path>>& override_lock() {
  static platform::MarkedLock<std::optional<fs::path>> lock;
  return lock;
}

// The whole file as UTF-8 text; nullopt when it is missing, not a regular file, larger than
// `max_bytes`, unreadable or not UTF-8.
std::optional<std::string> read_utf8_file(platform::Files& files, const fs::path& path, std::size_t max_bytes) {
  auto text = files.read_whole(path, max_bytes);
  if (!text || !collection::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

// Keeps empty cells, so positions stay aligned with the header: "a||b" gives "a", "" and "b", and
// an empty line gives one empty cell. The cells are views into the line's text.
std::vector<std::string_view> split_cells(std::string_view line) {
  std::vector<std::string_view> cells;
  for (;;) {
    const auto bar = line.find('|');
    cells.push_back(line.substr(0, bar));
    if (bar == std::string_view::npos) return cells;
    line.remove_prefix(bar + 1);
  }
}

// When a name occurs twice, the leftmost column wins.
std::optional<std::size_t> column_of(const std::vector<std::string>& columns, std::string_view name) {
  const auto found = std::find(columns.begin(), columns.end(), name);
  if (found == columns.end()) return std::nullopt;
  return static_cast<std::size_t>(found - columns.begin());
}

// The second part of a "1." version as the unsigned 32-bit number it reads as: one optional '+',
// then decimal digits only.
std::optional<std::uint32_t> read_minor(std::string_view text) {
  // std::from_chars does not accept a leading '+', so it is taken off here; a second one fails the
  // digit test below.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits that do not fit 32 bits, such as 4294967296, end here as nullopt instead of wrapping
  // round.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// Hands out a copy made under the lock, so no caller holds a reference that a later set could
// change. If the lock does not run the callback, the copy stays empty and reads as no choice.
std::optional<fs::path> GameRootOverride::get() {
  std::optional<fs::path> copy;
  override_lock().with([&](const std::optional<fs::path>& value) { copy = value; });
  return copy;
}

bool GameRootOverride::set(fs::path folder) {
  return override_lock().with([&](std::optional<fs::path>& value) { value = std::move(folder); });
}

// The file lies in the same folder as the upload key, hence the detour through the key's path.
// Every failure on the way, from no key path to a folder that has since gone, gives nullopt. Only
// the folder's existence is tested here, not its WTF or Interface folder.
std::optional<fs::path> saved_game_folder(const net::CommandContext& context) {
  platform::Files& files = *context.files;
  auto key_path = net::upload_key_path(context);
  if (!key_path) return std::nullopt;
  auto text = read_utf8_file(files, key_path->parent_path() / kGameFolderFileName, kMaxGameFolderFileBytes);
  if (!text) return std::nullopt;

  const std::string_view trimmed = net::trim_unicode_whitespace(*text);
  if (trimmed.empty()) return std::nullopt;
  const fs::path candidate = platform::path_from_text(trimmed);
  if (!is_existing_folder(candidate, files)) return std::nullopt;
  return candidate;
}

// Writes the text as given, without testing the folder. A failure to find the key path keeps its
// own message, while a failed write is reported with the fixed one.
std::expected<void, std::string> save_game_folder(const net::CommandContext& context, std::string_view path_text) {
  auto key_path = net::upload_key_path(context);
  if (!key_path) return std::unexpected(std::move(key_path.error()));
  auto saved = context.files->replace_whole(key_path->parent_path() / kGameFolderFileName, path_text,
                                   platform::FileAccess::kOwnerOnly);
  if (!saved) return std::unexpected(std::string(kFolderNotSavedMessage));
  return {};
}

// A final line feed adds no empty line, and "\r" is dropped only in front of a line feed:
// "a\r\n\nb" gives "a", "" and "b". The lines are views, so the text must outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto feed = text.find('\n');
    if (feed == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, feed);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(feed + 1);
  }
  return lines;
}

std::vector<std::string> build_info_header_columns(std::string_view header) {
  std::vector<std::string> columns;
  // A header cell may carry a type after '!': "Version!STRING:0" becomes "Version". Without a '!'
  // find gives npos and the whole cell is kept.
  for (std::string_view cell : split_cells(header)) columns.emplace_back(cell.substr(0, cell.find('!')));
  return columns;
}

FlavorVersions parse_build_info(std::string_view text) {
  FlavorVersions versions;
  const auto lines = split_lines(text);
  if (lines.empty()) return versions;
  const auto columns = build_info_header_columns(lines.front());
  const auto product_column = column_of(columns, "Product");
  const auto version_column = column_of(columns, "Version");
  if (!product_column || !version_column) return versions;
  // Rows too short to hold both columns are skipped below, which keeps the indexing in bounds:
  // columns 1 and 4 need at least 5 cells.
  const std::size_t needed = std::max(*product_column, *version_column) + 1;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto cells = split_cells(lines[i]);
    if (cells.size() < needed) continue;
    // When a product has several rows, the last one replaces the earlier versions.
    versions.insert_or_assign(std::string(cells[*product_column]), std::string(cells[*version_column]));
  }
  return versions;
}

// A file that cannot be read gives an empty map rather than an error. Every version then reads as
// empty, and only the product test in qualifies can still let a folder through.
FlavorVersions read_build_info(const fs::path& install_folder, platform::Files& files) {
  auto text = read_utf8_file(files, install_folder / ".build.info", kMaxInstallInfoBytes);
  if (!text) return {};
  return parse_build_info(*text);
}

std::optional<std::string> read_flavor_info(const fs::path& folder, platform::Files& files) {
  auto text = read_utf8_file(files, folder / ".flavor.info", kMaxInstallInfoBytes);
  if (!text) return std::nullopt;
  const auto lines = split_lines(*text);
  // Starts at 1 because the first line is the header; blank lines after it are passed over.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view product = net::trim_unicode_whitespace(lines[i]);
    if (!product.empty()) return std::string(product);
  }
  return std::nullopt;
}

bool is_existing_folder(const fs::path& path, platform::Files& files) {
  return files.is_folder(path, platform::Links::kFollow);
}

bool has_wtf_or_interface(const fs::path& folder, platform::Files& files) {
  return is_existing_folder(folder / "WTF", files) || is_existing_folder(folder / "Interface", files);
}

// A product that starts with kEditionProduct passes whatever its version, even an empty one.
// Others need a first part of exactly "1" and a high enough second part: "1.15.7" is judged by 15,
// while "11.0.2" fails at "11".
bool qualifies(std::string_view product, std::string_view version) {
  if (product.starts_with(kEditionProduct)) return true;
  const auto first_dot = version.find('.');
  if (first_dot == std::string_view::npos || version.substr(0, first_dot) != "1") return false;
  std::string_view rest = version.substr(first_dot + 1);
  const auto minor = read_minor(rest.substr(0, rest.find('.')));
  return minor && *minor >= kLowestQualifyingMinor;
}

std::string flavor_label(std::string_view name, std::string_view product, std::string_view version) {
  const std::string lowered = collection::ascii_lower(name);
  std::string label;
  // The order of these tests decides the label: an exact product match wins even if the folder
  // name contains "ptr", and "ptr" wins over "beta". Only the folder name is lowered; the product
  // is matched as written.
  if (product == kEditionProduct) {
    label = "WoW Forever";
  } else if (lowered.find("ptr") != std::string::npos || product.find("ptr") != std::string_view::npos) {
    label = "WoW Forever PTR";
  } else if (lowered.find("beta") != std::string::npos || product.find("beta") != std::string_view::npos) {
    label = "WoW Forever beta";
  } else {
    label = name;
  }
  if (!version.empty()) {
    // The bytes C2 B7 are the UTF-8 form of a middle dot.
    label += " \xC2\xB7 ";
    label += version;
  }
  return label;
}

std::optional<GameFolder> describe_flavor(const FlavorVersions& versions, const fs::path& entry,
                                          platform::Files& files) {
  auto product = read_flavor_info(entry, files);
  if (!product) return std::nullopt;
  const auto found = versions.find(*product);
  std::string version = found == versions.end() ? std::string() : found->second;
  if (!qualifies(*product, version) || !has_wtf_or_interface(entry, files)) return std::nullopt;
  // The label has to be built before the next line moves the product and version away.
  std::string label = flavor_label(platform::path_text(entry.filename()), *product, version);
  return GameFolder{platform::path_text(entry), std::move(*product), std::move(version), std::move(label)};
}

// Puts exact kEditionProduct rows first and orders the rest by path. Products that merely start
// with that text qualify too, but sort among the others.
std::strong_ordering compare_game_folders(const GameFolder& a, const GameFolder& b) {
  const bool a_edition = a.product == kEditionProduct;
  const bool b_edition = b.product == kEditionProduct;
  if (a_edition != b_edition) return a_edition ? std::strong_ordering::less : std::strong_ordering::greater;
  // char_traits<char> compares as unsigned char, so this is a byte order.
  const int order = a.path.compare(b.path);
  return order < 0 ? std::strong_ordering::less : order > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

void sort_game_folders(std::vector<GameFolder>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const GameFolder& a, const GameFolder& b) {
    return compare_game_folders(a, b) < 0;
  });
}

namespace {

// A row together with the folder it was made from. The row's path is text for the page, where
// bytes that are not UTF-8 have been replaced; the root must be the folder itself.
struct FlavorFolder {
  GameFolder row;
  fs::path folder;
};

std::vector<FlavorFolder> list_flavor_folders(const fs::path& install_folder, platform::Files& files) {
  const FlavorVersions versions = read_build_info(install_folder, files);
  std::vector<FlavorFolder> flavors;
  // An install folder that cannot be listed counts as one without flavours.
  auto entries = files.list_folder(install_folder);
  if (!entries) return flavors;
  for (const platform::FolderEntry& entry : *entries) {
    // A link to a flavour folder counts, as the launcher follows it.
    const fs::path folder = install_folder / entry.name;
    if (auto row = describe_flavor(versions, folder, files)) flavors.push_back({std::move(*row), folder});
  }
  // Sorts by the same rule as sort_game_folders, but on the pairs, so each row stays with its
  // folder.
  std::stable_sort(flavors.begin(), flavors.end(), [](const FlavorFolder& a, const FlavorFolder& b) {
    return compare_game_folders(a.row, b.row) < 0;
  });
  return flavors;
}

// The folder of the first flavour an install folder gives.
std::optional<fs::path> first_flavor(const fs::path& install_folder, platform::Files& files) {
  auto flavors = list_flavor_folders(install_folder, files);
  if (flavors.empty()) return std::nullopt;
  // The list is sorted, so the front is an exact kEditionProduct folder whenever one was found.
  return std::move(flavors.front().folder);
}

}  // namespace

std::vector<GameFolder> list_flavors(const fs::path& install_folder, platform::Files& files) {
  std::vector<GameFolder> rows;
  for (auto& flavor : list_flavor_folders(install_folder, files)) rows.push_back(std::move(flavor.row));
  return rows;
}

void serialize_game_folder(const GameFolder& row, std::string& out) {
  auto member = [&](std::string_view name, const std::string& value, bool first) {
    if (!first) out += ',';
    out += '"';
    out += name;
    out += "\":";
    // Values go through the JSON writer for quoting and escaping; member names are written raw, so
    // they must not need escaping.
    out += collection::to_compact(collection::Json(value));
  };
  out += '{';
  member("path", row.path, true);
  member("product", row.product, false);
  member("version", row.version, false);
  member("label", row.label, false);
  out += '}';
}

std::string serialize_game_folders(const std::vector<GameFolder>& rows) {
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += ',';
    serialize_game_folder(rows[i], out);
  }
  out += ']';
  return out;
}

fs::path game_folder_into_path(const GameFolder& row) { return platform::path_from_text(row.path); }

std::optional<fs::path> parent_folder(const fs::path& path) {
  fs::path folder = path;
  // A trailing separator leaves an empty file name, so it is stripped first: "/games/wow/" becomes
  // "/games/wow", whose parent is "/games". Without this step the answer would be the folder
  // itself.
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  if (!folder.has_relative_path()) return std::nullopt;
  fs::path parent = folder.parent_path();
  // A bare relative name such as "wow" has an empty parent path, which names no folder.
  if (parent.empty()) return std::nullopt;
  return parent;
}

std::expected<fs::path, std::string> resolve_game_root_from(const std::optional<fs::path>& chosen,
                                                            const std::vector<fs::path>& install_folders,
                                                            platform::Files& files) {
  // Once a folder is chosen, the default install folders are not consulted. A choice with a
  // readable .flavor.info is taken as it is, without the version test; otherwise the first flavour
  // beside it is used, and failing that the choice itself.
  if (chosen) {
    if (read_flavor_info(*chosen, files)) return *chosen;
    if (auto parent = parent_folder(*chosen)) {
      if (auto first = first_flavor(*parent, files)) return *first;
    }
    return *chosen;
  }
  for (const auto& install_folder : install_folders) {
    if (auto first = first_flavor(install_folder, files)) return *first;
  }
  return std::unexpected(std::string(kChooseGameFolderMessage));
}

std::expected<fs::path, std::string> resolve_game_root(const platform::Environment& environment,
                                                       platform::Files& files) {
  // A set variable settles the matter: if it names no existing folder, the result is an error, not
  // a fall back to the chosen or default folders.
  if (auto value = environment.get(kGameRootEnv)) {
    fs::path root = platform::path_from_text(*value);
    if (is_existing_folder(root, files)) return root;
    return std::unexpected(std::string(kNoGameRootEnvMessage));
  }
  return resolve_game_root_from(GameRootOverride::get(), platform::default_install_folders(environment), files);
}

}  // namespace quorvel::game
