/*
 * Turns a rank reply, or the signed-out state, into Lua text and puts it, with a table of
 * contents, in an addon folder beside the collector's. Reply values enter the Lua only after a
 * check of type, range or characters, which is why nothing is escaped. progress_lua or
 * signed_out_progress_lua gives the text, write_progress_addon stores it and returns the folder,
 * and remember_progress_folder records that folder. The two functions that write take the same
 * process-wide lock, so neither may be called with it held.
 */
#include "game/progress_addon.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>

#include "collection/ascii.hpp"
#include "collection/utf8.hpp"
#include "net/app_data.hpp"
#include "net/settings.hpp"
#include "platform/file.hpp"
#include "platform/identity.hpp"
#include "platform/path_text.hpp"

namespace quorvel::game {

namespace {

namespace fs = std::filesystem;
using collection::is_ascii_digit;
using collection::Json;

constexpr std::string_view kInterfacePrefix = "## Interface:";
constexpr std::string_view kNotInstalled = "The Quorvel addon is not installed";
constexpr std::string_view kNotWritten = "The rank file could not be written";
// Serves twice in standing_lua: as the upper limit of a rank, and as the one rank that may not
// carry next points.
constexpr std::uint64_t kTopRank = 14;
constexpr std::uint64_t kMostPoints = 1'000'000'000;
constexpr std::size_t kLongestInterface = 64;
constexpr std::size_t kLongestSeasonName = 40;

// Absent members, and members of anything that is not an object, read as null.
constexpr auto member = collection::member_or_null;

// A JSON integer (either representation, never a float) from 0 to `most`.
std::optional<std::uint64_t> integer_up_to(const Json& value, std::uint64_t most) {
  std::uint64_t number = 0;
  if (value.is_number_unsigned()) {
    number = value.get<std::uint64_t>();
  } else if (value.is_number_integer()) {
    const auto signed_number = value.get<std::int64_t>();
    // The sign is checked before the cast: -1 cast to unsigned would become 2^64 - 1, and only the
    // limit below would still stop it.
    if (signed_number < 0) return std::nullopt;
    number = static_cast<std::uint64_t>(signed_number);
  } else {
    return std::nullopt;
  }
  if (number > most) return std::nullopt;
  return number;
}

// The length counts bytes. The allowed characters include no quote, backslash or line break, so a
// name that passes can go straight into lua_string.
bool is_season_name(std::string_view name) {
  if (name.empty() || name.size() > kLongestSeasonName) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return is_ascii_digit(c) || collection::is_ascii_letter(c) || c == ' ' || c == '-';
  });
}

// YYYY-MM-DDTHH:MM:SS+HH:MM printed as "YYYY-MM-DD HH:MM +HH:MM"; the digits are not range-checked.
std::optional<std::string> season_time(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd+dd:dd";
  // The equal length, 25 bytes, keeps text[i] in range in the loop and the three substr calls
  // below.
  if (text.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    // A 'd' in the shape asks for a digit and every other character for itself, so a zone written
    // as Z or with a minus gives nullopt.
    if (kShape[i] == 'd' ? !is_ascii_digit(text[i]) : text[i] != kShape[i]) return std::nullopt;
  }
  // 2031-04-05T18:30:00+01:00 becomes "2031-04-05 18:30 +01:00": bytes 0-9, 11-15 and 19-24 are
  // kept, which drops the T and the seconds.
  return text.substr(0, 10) + " " + text.substr(11, 5) + " " + text.substr(19, 6);
}

// A text the caller has checked to hold no quote or backslash.
std::string lua_string(std::string_view text) {
  // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) on a literal + std::string here.
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  quoted += text;
  quoted += '"';
  return quoted;
}

// An empty result means "no season line", and progress_lua appends it as it is. A bad state, name
// or standing drops the whole line, while a bad start or end drops just that one field.
std::string season_line(const Json& season) {
  const Json& state = member(season, "state");
  if (!state.is_string()) return {};
  const std::string& state_text = state.get_ref<const std::string&>();
  // Matching against three fixed words also makes the state fit for lua_string.
  if (state_text != "over" && state_text != "running" && state_text != "upcoming") return {};
  const Json& name = member(season, "name");
  if (!name.is_string() || !is_season_name(name.get_ref<const std::string&>())) return {};
  auto bar = standing_lua(member(season, "standing"));
  if (!bar) return {};

  std::string line = "  season = { name = " + lua_string(name.get_ref<const std::string&>()) +
                     ", state = " + lua_string(state_text);
  if (auto starts = season_time(member(season, "start"))) line += ", starts = " + lua_string(*starts);
  if (auto ends = season_time(member(season, "end"))) line += ", ends = " + lua_string(*ends);
  line += ", bar = " + *bar + " },\n";
  return line;
}

// The lines every variant shares after its comment: the table's opening and its first members.
std::string progress_head(bool signed_in, std::chrono::system_clock::time_point now) {
  // Rounds down to whole seconds; a clock set before 1970 gives a negative count, which is written
  // as 0. The table is left open, so the caller has to add the closing brace.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  return "QuorvelProgress = {\n"
         "  version = 1,\n"
         "  signedIn = " + std::string(signed_in ? "true" : "false") + ",\n"
         "  uploader = " + lua_string(platform::kVersion) + ",\n"
         "  written = " + std::to_string(std::max<std::int64_t>(seconds, 0)) + ",\n";
}

// A file is left alone when it already holds exactly these bytes.
bool holds_exactly(platform::Files& files, const fs::path& file, std::string_view bytes,
                   platform::Links links = platform::Links::kFollow) {
  // The expected size is the read limit, so a longer file fails the read instead of being loaded
  // whole. Any failed read counts as "different", and the caller then writes.
  auto existing = files.read_whole(file, bytes.size(), links);
  return existing && *existing == bytes;
}

// Writers of the progress addon and of its record share one lock: two of them at once could
// otherwise interleave the two files of the addon.
std::mutex& writer_lock() {
  // One mutex for the process, made on first use. It is not recursive: a thread that holds it must
  // not ask for it again.
  static std::mutex lock;
  return lock;
}

}  // namespace

// Rank 3, points 1200, percent 40 and next_points 2000 give "{ points = 1200, percent = 40, rank =
// 3, nextPoints = 2000 }". One unacceptable member refuses the whole table, never a part of it.
std::optional<std::string> standing_lua(const Json& standing) {
  const auto rank = integer_up_to(member(standing, "rank"), kTopRank);
  if (!rank) return std::nullopt;
  const auto points = integer_up_to(member(standing, "points"), kMostPoints);
  if (!points) return std::nullopt;
  const auto percent = integer_up_to(member(standing, "percent"), 100);
  if (!percent) return std::nullopt;
  std::string table = "{ points = " + std::to_string(*points) + ", percent = " + std::to_string(*percent) +
                      ", rank = " + std::to_string(*rank);
  const Json& next = member(standing, "next_points");
  // An absent next_points and an explicit null are the same here: the field is left out. At rank
  // 14 anything else is refused, even a valid number.
  if (!next.is_null()) {
    if (*rank == kTopRank) return std::nullopt;
    const auto next_points = integer_up_to(next, kMostPoints);
    if (!next_points) return std::nullopt;
    table += ", nextPoints = " + std::to_string(*next_points);
  }
  return table + " }";
}

std::optional<std::string> progress_lua(const Json& reply, std::chrono::system_clock::time_point now) {
  const Json& rank = member(reply, "rank");
  // A level missing from the reply reads as null, and so does each member below it, so
  // standing_lua refuses it without a separate check here.
  auto lifetime = standing_lua(member(member(rank, "lifetime"), "standing"));
  if (!lifetime) return std::nullopt;
  return "-- Written by the Quorvel Uploader: your Quorvel rank for the Quorvel\n"
         "-- Collector's minimap button and Rank tab (" + std::string(net::kSiteHost) + "/ranks/), replaced\n"
         "-- after every upload. The game reads it at login or /reload.\n" +
         progress_head(true, now) + "  lifetime = " + *lifetime + ",\n" + season_line(member(rank, "season")) + "}\n";
}

std::string signed_out_progress_lua(std::chrono::system_clock::time_point now) {
  return "-- Written by the Quorvel Uploader: signed out, so no Quorvel rank to show.\n" + progress_head(false, now) +
         "}\n";
}

std::optional<std::string> toc_interface(std::string_view toc) {
  // The first line with the prefix decides: if its value is bad, the result is nullopt and later
  // lines are not tried. "## Interface: 11507, 11508" gives "11507, 11508".
  for (std::string_view line : toc_lines(toc)) {
    if (!line.starts_with(kInterfacePrefix)) continue;
    const std::string_view value = net::trim_unicode_whitespace(line.substr(kInterfacePrefix.size()));
    if (value.empty() || value.size() > kLongestInterface) return std::nullopt;
    // No line break can pass, so the value cannot add a line of its own to the text progress_toc
    // builds.
    if (!std::all_of(value.begin(), value.end(), [](char c) { return is_ascii_digit(c) || c == ' ' || c == ','; })) {
      return std::nullopt;
    }
    return std::string(value);
  }
  return std::nullopt;
}

// The last line names the file the game is to load and must stay equal to kProgressLuaName, under
// which the Lua is written.
std::string progress_toc(std::string_view interface_value) {
  return "## Interface: " + std::string(interface_value) +
         "\n"
         "## Title: Quorvel Progress\n"
         "## Notes: Your Quorvel rank for the Quorvel Collector's minimap button and Rank tab, written by the "
         "Quorvel Uploader\n"
         "## Author: Quorvel (" + std::string(net::kContactEmail) + ")\n"
         "## Version: " + std::string(platform::kVersion) + "\n"
         "\n"
         "QuorvelProgress.lua\n";
}

std::expected<fs::path, std::string> write_progress_addon(std::string_view lua, const GameRootSource& game_root,
                                                         platform::Files& files) {
  auto collector = collector_addon_dir(game_root);
  if (!collector) return std::unexpected(std::string(kNotInstalled));
  // Runs before the read, so that the table of contents is read from the state the restore leaves.
  restore_collector_backup(*collector, files);
  auto toc = files.read_whole(*collector / std::string(kCollectorTocName), kAddonFileLimit);
  // The UTF-8 check has to precede toc_interface, whose trimming expects valid text.
  if (!toc || !collection::is_valid_utf8(*toc)) return std::unexpected(std::string(kNotInstalled));
  auto interface_value = toc_interface(*toc);
  if (!interface_value) return std::unexpected(std::string(kNotInstalled));

  // The folder is looked up again, and this second answer decides where the files go. Its error
  // text passes through, unlike that of the first lookup.
  collector = collector_addon_dir(game_root);
  if (!collector) return std::unexpected(std::move(collector.error()));
  const fs::path folder = collector->parent_path() / std::string(kProgressAddonFolder);

  // Held until return, so both files of one call are done before another writer starts.
  std::lock_guard serial(writer_lock());
  // The progress addon is ours alone: a link planted in its place or at one of its files would
  // send our writes wherever it points, so it is refused, never followed.
  if (files.create_folders(folder, platform::Links::kRefuse)) {
    return std::unexpected(std::string(kNotWritten));
  }
  // Written through the open folder, so that a link put in its place afterwards cannot take the
  // files elsewhere.
  auto open = files.open_folder(folder);
  if (!open) return std::unexpected(std::string(kNotWritten));

  const std::string toc_text = progress_toc(*interface_value);
  // The pairs only borrow their bytes, so toc_text must be a named string that outlives the loop.
  // The table of contents goes first; if the Lua then fails, the new table of contents stays.
  const std::pair<std::string_view, std::string_view> written[] = {{kProgressTocName, toc_text}, {kProgressLuaName, lua}};
  for (const auto& [name, bytes] : written) {
    const fs::path file_name{std::string(name)};
    auto found = (*open)->status(file_name);
    if (found && found->kind == platform::FileKind::kLink) return std::unexpected(std::string(kNotWritten));
    // The Lua text carries its time in seconds, so it differs from one second to the next; the
    // table of contents is the file this usually spares.
    if (holds_exactly(files, folder / file_name, bytes, platform::Links::kRefuse)) continue;
    if (!files.replace_whole_in(**open, file_name, bytes, platform::FileAccess::kEveryoneReads)) {
      return std::unexpected(std::string(kNotWritten));
    }
  }
  return folder;
}

std::optional<fs::path> write_signed_out_progress(std::chrono::system_clock::time_point now,
                                                  const GameRootSource& game_root, platform::Files& files) {
  // The error text is dropped; the nullopt returned instead is what remember_progress_folder takes
  // as nothing to record.
  auto folder = write_progress_addon(signed_out_progress_lua(now), game_root, files);
  if (!folder) return std::nullopt;
  return std::move(*folder);
}

void remember_progress_folder(const net::CommandContext& context, const std::optional<fs::path>& folder) {
  if (!folder) return;
  platform::Files& files = *context.files;
  auto key = net::upload_key_path(context);
  if (!key) return;
  // The key's path is wanted just for its folder, which upload_key_path creates when missing.
  const fs::path record = key->parent_path() / std::string(kProgressFolderFileName);
  const std::string text = platform::path_text(*folder);
  std::lock_guard serial(writer_lock());
  if (holds_exactly(files, record, text)) return;
  (void)files.replace_whole(record, text, platform::FileAccess::kOwnerOnly);
}

}  // namespace quorvel::game
