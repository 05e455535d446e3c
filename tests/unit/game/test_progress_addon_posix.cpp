// The progress addon where the system has the game's Lua 5.4 interpreter to read the written
// table, symbolic links that the writer must never write through, and byte names that are not UTF-8.

#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "game/progress_addon.hpp"
#include "support/process.hpp"
#include "support/progress_fixture.hpp"
#include "support/scratch.hpp"
#include "support/test_context.hpp"

namespace quorvel::game {
namespace {

namespace fs = std::filesystem;
using test::good_season;
using test::kNotWritten;
using test::kNow;
using test::ProgressAddon;
using test::read_file;
using test::reply_with;
using test::standing;
using test::TempFolder;
using test::with_next;
using test::write_file;

// The values of the written table as the game's Lua 5.4 reads them, one per line.
std::string lua_reads(const fs::path& folder, const fs::path& lua_file) {
  // The script goes into the same folder as the table it reads. Each call rewrites it.
  const fs::path script = folder / "read.lua";
  // The `or {}` fallbacks let a table without lifetime, season or bar print nil for its fields,
  // where indexing a missing table would stop the script. `table.pack` records the count in `v.n`,
  // so nil values in the middle or at the end still get their line. `math.type` then tells an
  // integer timestamp from a float one.
  write_file(script,
             "dofile(arg[1])\n"
             "local p = QuorvelProgress\n"
             "local l = p.lifetime or {}\n"
             "local s = p.season or {}\n"
             "local b = s.bar or {}\n"
             "local v = table.pack(p.version, p.signedIn, p.uploader, p.written, l.points, l.percent, l.rank,\n"
             "                     l.nextPoints, s.name, s.state, s.starts, s.ends, b.points, b.rank)\n"
             "for i = 1, v.n do print(tostring(v[i])) end\n"
             "print(math.type(p.written))\n");
  auto run = test::run_process({"lua5.4", script.string(), lua_file.string()});
  // A Lua failure is recorded with the interpreter's output, and the text is still returned. An
  // ASSERT would not compile here, because the function returns a value.
  EXPECT_EQ(run.exit_code, 0) << run.output;
  return run.output;
}

TEST(ProgressLua, TheGameReadsTheExpectedValues) {
  TempFolder temp;
  const fs::path file = temp / "QuorvelProgress.lua";
  write_file(file, *progress_lua(reply_with(with_next(standing(3, 1200, 40), 2000), good_season()), kNow));
  // The lines follow the order of `table.pack` in the script: 1200 points, 40 percent and rank 3
  // come from `standing`, 2000 from `with_next`. The season's start and end each carry their own
  // UTC offset, +01:00 in March and +02:00 in June.
  EXPECT_EQ(lua_reads(temp.path(), file),
            "1\ntrue\n0.16.0\n1700000000\n1200\n40\n3\n2000\nSeason 1\nrunning\n2025-03-01 18:00 +01:00\n"
            "2025-06-01 18:30 +02:00\n50\n1\ninteger\n");
  // The signed-out table replaces the first one. The ten nils are four lifetime values, four
  // season values and two bar values; version, uploader and time are still present.
  write_file(file, signed_out_progress_lua(kNow));
  EXPECT_EQ(lua_reads(temp.path(), file),
            "1\nfalse\n0.16.0\n1700000000\nnil\nnil\nnil\nnil\nnil\nnil\nnil\nnil\nnil\nnil\ninteger\n");
}

TEST_F(ProgressAddon, NothingIsWrittenThroughALink) {
  const fs::path outside = temp / "outside";
  const struct {
    std::string name;
    fs::path link;  // planted, pointing into `outside`
    bool to_folder;
    // The planted link counts as an entry itself, so its own name is in the set. With the table of
    // contents refused, no Lua file may appear beside it.
    std::set<std::string> left_in_folder;  // when the link is one of the files
  } cases[] = {
      {"the addon folder", folder, true, {}},
      {"the table of contents", toc, false, {"QuorvelProgress.toc"}},
      // The table of contents, handled first, stays written.
      {"the Lua file", lua, false, {"QuorvelProgress.toc", "QuorvelProgress.lua"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    fs::remove_all(outside);
    write_file(collector / "QuorvelCollector.toc", "## Interface: 11507\n");
    fs::create_directories(outside);
    // Only the parent is made here, since in the first case the addon folder's own path must be
    // free for the link.
    fs::create_directories(folder.parent_path());
    // Each link is tried while its target is missing and while it holds what would be written.
    for (bool target_there : {false, true}) {
      // `remove_all` deletes a symbolic link itself and does not follow it, so the second pass can
      // plant the link again.
      fs::remove_all(c.link);
      const fs::path target = outside / c.link.filename();
      if (target_there) {
        if (c.to_folder) {
          write_file(target / "QuorvelProgress.toc", progress_toc("11507"));
        } else {
          // The target already equals the content to be written, so a writer that compared through
          // the link would find nothing to do. It must still report a refusal.
          write_file(target, c.link == toc ? progress_toc("11507") : "x");
        }
      }
      if (c.to_folder) {
        fs::create_directory_symlink(target, c.link);
      } else {
        fs::create_directories(folder);
        fs::create_symlink(target, c.link);
      }
      const std::set<std::string> outside_before = names_in(outside);
      // A missing target is noted as an empty string, the same value the later check uses for a
      // target that does not exist. An empty file created there would pass that check but show up
      // in the names of `outside`.
      const std::string target_before = target_there && !c.to_folder ? read_file(target) : "";

      EXPECT_EQ(write("x"), std::unexpected(kNotWritten)) << target_there;
      EXPECT_EQ(write_signed_out_progress(kNow, game_root, platform::system_files()), std::nullopt) << target_there;
      // The link must survive as a link, so replacing it with a regular file also fails the test.
      EXPECT_TRUE(fs::is_symlink(c.link)) << target_there;
      EXPECT_EQ(names_in(outside), outside_before) << target_there;
      if (c.to_folder) {
        // The names in `outside` do not reveal what was added inside a linked folder, so the
        // target is listed separately.
        EXPECT_EQ(fs::exists(target) ? names_in(target) : std::set<std::string>{},
                  target_there ? std::set<std::string>{"QuorvelProgress.toc"} : std::set<std::string>{})
            << target_there;
      } else {
        EXPECT_EQ(fs::exists(target) ? read_file(target) : "", target_before) << target_there;
        EXPECT_EQ(names_in(folder), c.left_in_folder) << target_there;
      }
    }
  }
}


TEST(RememberProgressFolder, ANameThatIsNotUtf8IsRecordedWithReplacementCharacters) {
  TempFolder temp;
  const fs::path data = temp / "data" / "net.quorvel.uploader";
  test::TestContext app;
  app.set_data_folder(data);
  // The byte FF never occurs in valid UTF-8. It is recorded as EF BF BD, the replacement character
  // U+FFFD, so the four-byte name becomes six bytes and the text no longer matches the folder's
  // real name.
  remember_progress_folder(app, temp / "g\xFFme");
  EXPECT_EQ(read_file(data / "progress-folder.txt"), (temp / "g\xEF\xBF\xBDme").string());
}

}  // namespace
}  // namespace quorvel::game
