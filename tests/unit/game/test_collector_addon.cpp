// The collector addon against the stand-in service: the installed version, the release manifest,
// the status and the install, with the staging and backup folders after each failure.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <expected>
#include <functional>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "collection/json.hpp"
#include "game/collector_addon.hpp"
#include "net/digest.hpp"
#include "support/collector_addon_fixture.hpp"
#include "support/faulty_files.hpp"
#include "support/link_swapper.hpp"
#include "support/scratch.hpp"
#include "support/stand_in_service.hpp"
#include "support/test_context.hpp"

namespace quorvel::game {
namespace {

namespace fs = std::filesystem;
using collection::Json;
using test::Answer;
using test::Fault;
using test::read_file;
using test::StandInService;
using test::TempFolder;
using test::write_file;
using namespace std::chrono_literals;

using namespace test::collector;

// The script gives untidy but legal input: white space around the version, a key called extra that
// must be ignored, and one digest in capitals. The release has to come out normalised, with "
// 1.3.0\t" as "1.3.0" and 64 times 'A' as 64 times 'a', so that later comparisons with a computed
// digest need not care about case.
TEST_F(CollectorAddon, FetchesTheManifestWithDigestsInLowerCaseAndTheFileAddresses) {
  service.script(kManifest, Answer::json(200, {{"version", " 1.3.0\t"},
                                               {"extra", 1},
                                               {"files", {file_row("QuorvelCollector.toc", std::string(64, 'A')),
                                                          file_row("QuorvelCollector.lua", std::string(64, 'b'))}}}));
  auto release = fetch_addon_release(links);
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->version, "1.3.0");
  // The comparison is of whole vectors, so the order of the manifest counts as well as the names,
  // digests and addresses. The addresses carry the trimmed version, not the published text.
  const std::vector<AddonReleaseFile> files{
      {"QuorvelCollector.toc", std::string(64, 'a'), service.url() + file_path("QuorvelCollector.toc")},
      {"QuorvelCollector.lua", std::string(64, 'b'), service.url() + file_path("QuorvelCollector.lua")},
  };
  EXPECT_EQ(release->files, files);
  const auto requests = service.requests_to(kManifest);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("user-agent"), "QuorvelUploader/0.16.0");
}

// Nothing is installed beforehand, so there is no addon folder to move aside and the install must
// cope with that. Comparing whole trees catches a surplus file as well as a missing or altered
// one.
TEST_F(CollectorAddon, InstallsAFreshAddonWithExactlyTheReleaseFiles) {
  auto result = install_addon(links);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, R"({"installed":"1.3.0"})");
  EXPECT_EQ(tree_of(addon), kRelease);
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(backup));
  // The manifest first, then the files in manifest order, each once.
  EXPECT_EQ(paths_requested(), (std::vector<std::string>{kManifest, file_path("QuorvelCollector.toc"),
                                                         file_path("QuorvelCollector.lua"), file_path("Bindings.xml")}));
  EXPECT_EQ(installed_text(links.game_root), "1.3.0");
}

TEST_F(CollectorAddon, ReplacesThePreviousAddonAndLeftoversOfEarlierFailures) {
  install_previous();
  // If the install wrote into this folder without emptying it, half.lua would move into AddOns
  // with the release and the tree would differ from kRelease. The old backup is in the way too,
  // because the previous addon has to be moved to that name.
  write_file(staging / "half.lua", "half");
  write_file(backup / "QuorvelCollector.lua", "older still");
  auto result = install_addon(links);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(tree_of(addon), kRelease);
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(backup));
  // The same version again is downloaded again.
  ASSERT_TRUE(install_addon(links));
  // Two requests for the same file, one from each install: an installed version equal to the
  // published one is no reason to skip the download. That lets a user repair a damaged addon by
  // installing it again.
  EXPECT_EQ(service.requests_to(file_path("QuorvelCollector.lua")).size(), 2u);
}

// Only the white space goes; a leading plus sign is part of the version and stays. So "  1.4 \n"
// is reported as "1.4", while "+1.2" remains "+1.2".
TEST_F(CollectorAddon, InstallsTheVersionAsPublishedWithoutTheWhiteSpaceAroundIt) {
  const struct {
    std::string published, installed;
  } cases[] = {{"+1.2", "+1.2"}, {"  1.4 \n", "1.4"}};
  for (const auto& c : cases) {
    // The service lives through both cases, and the second install replaces the addon of the
    // first. The request counts still come to one in each case, because the version is part of the
    // file's address.
    service.publish_addon(c.published, {{"QuorvelCollector.toc", kToc}, {"QuorvelCollector.lua", kLua}});
    auto result = install_addon(links);
    ASSERT_TRUE(result) << c.published << ": " << result.error();
    EXPECT_EQ(Json::parse(*result), Json({{"installed", c.installed}}));
    // The address is built from the trimmed version. An install that used the published text as it
    // stands would ask for another path, and this count would be zero.
    EXPECT_EQ(service.requests_to(file_path("QuorvelCollector.lua", c.installed)).size(), 1u) << c.installed;
    EXPECT_EQ(tree_of(addon), (Tree{{"QuorvelCollector.toc", kToc}, {"QuorvelCollector.lua", kLua}}));
  }
}

TEST_F(CollectorAddon, AcceptsAFileOfExactlyOneMebibyteAndAnUpperCaseDigest) {
  // 1048576 bytes is the largest size accepted; the failure table below has the case with one byte
  // more, which is refused.
  const std::string big(1048576, 'x');
  service.publish_addon("1.3.0", {{"QuorvelCollector.toc", kToc}, {"QuorvelCollector.lua", big}});
  // This answer takes the place of the published manifest only, to give the code file's digest in
  // capitals. The table of contents is still served from what publish_addon was given.
  service.script(kManifest, Answer::json(200, {{"version", "1.3.0"},
                                               {"files", {file_row("QuorvelCollector.toc", net::sha256_hex(kToc)),
                                                          file_row("QuorvelCollector.lua", [&] {
                                                            std::string upper = net::sha256_hex(big);
                                                            // Hex digits are plain ASCII, so passing a char
                                                            // straight to toupper is within its allowed range
                                                            // here; text with negative char values would need a
                                                            // cast to unsigned char first.
                                                            for (char& c : upper) c = static_cast<char>(std::toupper(c));
                                                            return upper;
                                                          }())}}}));
  Answer chunked = Answer::text(200, big);
  // The body goes out as three pieces of 300000 bytes and a last one of 148576, so the size limit
  // and the digest have to be worked out over the whole body and not for a single piece.
  chunked.piece_size = 300000;
  service.script(file_path("QuorvelCollector.lua"), chunked);
  auto result = install_addon(links);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(addon / "QuorvelCollector.lua"), big);
}

// One failure of the install, from one scripted answer or one change of the world.
struct InstallFailure {
  // The name is only for the trace of a failing case. The arrange function runs after the previous
  // addon is in place and before the install, and the message must match the install's error word
  // for word.
  std::string name;
  std::function<void(AddonWorld&)> arrange;
  std::string message;
  bool manifest_only = false;  // no file was asked for
};

// A client whose time limits end a stalled answer quickly; only the cases that test a stall use it,
// so that no other case races a limit that a loaded machine can reach.
void give_up_on_stalls(AddonWorld& t) {
  // The factory function in the links is replaced, so the short limit holds only for installs made
  // through this world's links. It has to be called before install_addon, which gets its client
  // from there.
  t.links.http_client = [] {
    net::HttpClientFactory factory;
    factory.base_time_limit = 500ms;
    return net::build_http_client(factory);
  };
}

// The version defaults to a valid one, so a case that passes only files fails because of the
// files; a case about the version passes good_files() and varies the second argument.
Answer manifest_with(Json files, Json version = "1.3.0") {
  return Answer::json(200, {{"files", std::move(files)}, {"version", std::move(version)}});
}

// The smallest list that makes a complete release: the table of contents and the code file.
// Bindings.xml may be left out, but it cannot stand in for either of these two.
Json good_files() {
  return {file_row("QuorvelCollector.toc", net::sha256_hex(kToc)), file_row("QuorvelCollector.lua", net::sha256_hex(kLua))};
}

// The table follows the install from its first step to its last: site address, client, manifest,
// game root, downloads, then the two renames. Rows that end in true stop before any file is asked
// for. A new way to fail belongs here with its exact message, and gets the checks on the addon,
// backup and staging folders from the loop at the end.
TEST(CollectorAddonFailures, EachFailureHasItsMessageAndLeavesTheAddonAsItWas) {
  const std::string invalid = "The addon release is invalid";
  const std::string unknown = "The addon release lists an unknown file";
  const std::string incomplete = "The addon release is incomplete";
  const std::string good_digest = net::sha256_hex(kToc);
  // Redirects are not followed: a 302 is reported with its status just like a 404, and the request
  // check in the loop would notice a visit to /elsewhere. The overlong manifest has a pad of 9000
  // characters, which alone passes the limit of 8 KiB, or 8192 bytes. Version texts fail on an
  // empty part, a signed inner part, a letter, or a fifth part.
  const std::vector<InstallFailure> failures{
      {"manifest unreachable",
       [](AddonWorld& t) {
         t.links.site_base = [url = t.service.dropping_url()]() -> std::expected<std::string, std::string> { return url; };
       },
       "Quorvel could not be reached", true},
      {"site base refused",
       [](AddonWorld& t) {
         t.links.site_base = []() -> std::expected<std::string, std::string> {
           return std::unexpected("QUORVEL_SITE_URL must be an https URL");
         };
       },
       "QUORVEL_SITE_URL must be an https URL", true},
      {"client cannot start",
       [](AddonWorld& t) {
         t.links.http_client = []() -> std::expected<net::HttpClient, std::string> {
           return std::unexpected("Network client could not start");
         };
       },
       "Network client could not start", true},
      {"no release", [](AddonWorld& t) { t.service.script(kManifest, Answer::json(404, {{"error", "none"}})); },
       "No addon release is published yet (HTTP 404)", true},
      {"manifest redirected",
       [](AddonWorld& t) { t.service.script(kManifest, Answer::redirect(302, t.service.url() + "/elsewhere")); },
       "No addon release is published yet (HTTP 302)", true},
      {"manifest too long",
       [](AddonWorld& t) { t.service.script(kManifest, Answer::json(200, {{"pad", std::string(9000, 'x')}})); },
       "The reply exceeds 8 KiB", true},
      {"manifest cut off", [](AddonWorld& t) { t.service.script(kManifest, Answer::fail(Fault::drop_in_body)); },
       "The reply was interrupted", true},
      {"manifest not JSON", [](AddonWorld& t) { t.service.script(kManifest, Answer::text(200, "<html>")); },
       "The reply is invalid", true},
      {"manifest not an object", [](AddonWorld& t) { t.service.script(kManifest, Answer::json(200, Json::array())); },
       invalid, true},
      {"version missing",
       [](AddonWorld& t) { t.service.script(kManifest, Answer::json(200, {{"files", good_files()}})); }, invalid, true},
      {"version a number", [](AddonWorld& t) { t.service.script(kManifest, manifest_with(good_files(), 1)); },
       invalid, true},
      {"version 1..2", [](AddonWorld& t) { t.service.script(kManifest, manifest_with(good_files(), "1..2")); },
       invalid, true},
      {"version 1.-2", [](AddonWorld& t) { t.service.script(kManifest, manifest_with(good_files(), "1.-2")); },
       invalid, true},
      {"version 1.2b", [](AddonWorld& t) { t.service.script(kManifest, manifest_with(good_files(), "1.2b")); },
       invalid, true},
      {"version of five parts",
       [](AddonWorld& t) { t.service.script(kManifest, manifest_with(good_files(), "1.2.3.4.5")); }, invalid, true},
      {"files not a list",
       [](AddonWorld& t) { t.service.script(kManifest, manifest_with(Json::object())); }, invalid, true},
      {"digest too short",
       [=](AddonWorld& t) {
         // Dropping the first character leaves 63 hex digits, so only the length is wrong. The
         // second row is well formed, which leaves the first as the only cause of the error.
         t.service.script(kManifest, manifest_with({file_row("QuorvelCollector.toc", good_digest.substr(1)),
                                                    file_row("QuorvelCollector.lua", good_digest)}));
       },
       invalid, true},
      {"digest not hex",
       [=](AddonWorld& t) {
         // The length is right at 64 characters and only the first is no hex digit, so this case
         // fails on the character check and not on the length check.
         t.service.script(kManifest, manifest_with({file_row("QuorvelCollector.toc", "g" + good_digest.substr(1)),
                                                    file_row("QuorvelCollector.lua", good_digest)}));
       },
       invalid, true},
      {"bad digest before an unknown name",
       [=](AddonWorld& t) {
         // Rows are checked one after the other: the bad digest in the first row is reported
         // although the second row has an unknown name. Checking all the names first would give
         // the other message.
         t.service.script(kManifest, manifest_with({file_row("QuorvelCollector.toc", "x"), file_row("Other.lua", good_digest)}));
       },
       invalid, true},
      {"unknown name before a bad digest",
       [](AddonWorld& t) {
         // Within one row the name is checked before the digest, since this first row is wrong in
         // both and the name is what gets reported. It also shows that names are compared with
         // their case: bindings.xml is not Bindings.xml.
         t.service.script(kManifest, manifest_with({file_row("bindings.xml", "x"), file_row("QuorvelCollector.lua", "x")}));
       },
       unknown, true},
      {"element not an object",
       [](AddonWorld& t) { t.service.script(kManifest, manifest_with({"QuorvelCollector.toc"})); }, unknown, true},
      {"name not a string",
       [=](AddonWorld& t) { t.service.script(kManifest, manifest_with({{{"name", 1}, {"sha256", good_digest}}})); },
       unknown, true},
      {"no files", [](AddonWorld& t) { t.service.script(kManifest, manifest_with(Json::array())); }, incomplete,
       true},
      {"listed twice",
       [=](AddonWorld& t) {
         // Both required files are present and the added row is valid by itself, so only the
         // repetition can cause the refusal. A check that merely looked for the two names would
         // let this list through.
         Json files = good_files();
         files.push_back(file_row("QuorvelCollector.toc", good_digest));
         t.service.script(kManifest, manifest_with(files));
       },
       incomplete, true},
      {"code file missing",
       [=](AddonWorld& t) {
         // Two valid rows with known names, yet the code file is not among them. The number of
         // rows says nothing about completeness; the required names do.
         t.service.script(kManifest, manifest_with({file_row("QuorvelCollector.toc", good_digest),
                                                    file_row("Bindings.xml", good_digest)}));
       },
       incomplete, true},
      {"no game root",
       [](AddonWorld& t) {
         // The manifest is good here, so the install gets as far as the game root and stops there.
         // The last field then proves that the root is settled before the first download starts.
         t.links.game_root = []() -> std::expected<fs::path, std::string> { return std::unexpected(kChooseFolder); };
       },
       kChooseFolder, true},
      {"file request fails",
       [](AddonWorld& t) {
         // No status line ever arrives, so the message carries no HTTP number, unlike the 404 and
         // 302 cases that follow. The short limit must be set before the install or the case would
         // wait for the program's own, longer one.
         give_up_on_stalls(t);
         t.service.script(t.file_path("QuorvelCollector.lua"), Answer::fail(Fault::stall_before_headers));
       },
       "The addon download failed"},
      {"file missing",
       [](AddonWorld& t) {
         t.service.script(t.file_path("QuorvelCollector.lua"), Answer::json(404, {{"error", "not found"}}));
       },
       "The addon download failed (HTTP 404)"},
      {"file redirected",
       [](AddonWorld& t) {
         t.service.script(t.file_path("QuorvelCollector.toc"), Answer::redirect(302, t.service.url() + "/elsewhere"));
       },
       "The addon download failed (HTTP 302)"},
      // The table of contents is already in the staging folder when the code file breaks off.
      {"file cut off",
       [](AddonWorld& t) { t.service.script(t.file_path("QuorvelCollector.lua"), Answer::fail(Fault::drop_in_body)); },
       "The addon download was interrupted"},
      {"file stalls part way",
       [](AddonWorld& t) {
         // Here the headers have arrived and the body stops, which is reported as interrupted and
         // not as failed. The same words cover a connection dropped in the body.
         give_up_on_stalls(t);
         t.service.script(t.file_path("QuorvelCollector.lua"), Answer::fail(Fault::stall_in_body));
       },
       "The addon download was interrupted"},
      // With the program's own time limits: the download ends when its size passes the cap, however
      // slowly a loaded machine serves it.
      {"file of 1,048,577 bytes",
       [](AddonWorld& t) {
         // One byte above the limit. Four pieces of 262144 bytes make exactly 1048576, so the
         // limit is passed only when the last single byte arrives. The error must be about the
         // size, although the digest would not match either.
         Answer big = Answer::text(200, std::string(1048577, 'x'));
         big.piece_size = 262144;
         t.service.script(t.file_path("QuorvelCollector.lua"), big);
       },
       "The addon download is too large"},
      {"file with another digest",
       [](AddonWorld& t) { t.service.script(t.file_path("QuorvelCollector.lua"), Answer::text(200, "evil()\n")); },
       "The addon download did not match its published checksum; nothing was installed"},
      {"file cannot be written",
       [](AddonWorld& t) {
         // A folder where the file is to go, made while its download is on the way.
         t.service.on_request(t.file_path("QuorvelCollector.lua"),
                              [&t] { fs::create_directories(t.staging / "QuorvelCollector.lua" / "inside"); });
       },
       "The addon could not be installed"},
      {"installed addon cannot move aside",
       [](AddonWorld& t) {
         // Only a rename that starts from the addon folder fails, which is the first half of the
         // swap; others go to the real file system. The previous addon has not moved at that
         // point, so only the staging folder has to be cleared away.
         t.links.rename = [&t](const fs::path& from, const fs::path& to) {
           return from == t.addon ? std::make_error_code(std::errc::device_or_resource_busy) : platform::system_files().rename(from, to);
         };
       },
       "The installed addon is in use; close the game and try again"},
      {"new addon cannot move in",
       [](AddonWorld& t) {
         // The second half of the swap fails, when the previous addon already bears the backup
         // name. To pass the checks in the loop the install must move it back, which this function
         // allows because that rename starts from another folder.
         t.links.rename = [&t](const fs::path& from, const fs::path& to) {
           return from == t.staging ? std::make_error_code(std::errc::permission_denied) : platform::system_files().rename(from, to);
         };
       },
       "The addon could not be installed"},
  };

  for (const InstallFailure& failure : failures) {
    SCOPED_TRACE(failure.name);
    // A fresh world for each row keeps scripted answers, replaced links and request records from
    // reaching the next one.
    AddonWorld t;
    // The tree is recorded before arrange runs, so the comparison after the install covers
    // whatever the arranged failure and the install did to the addon folder.
    const Tree before = t.install_previous();
    failure.arrange(t);
    auto result = install_addon(t.links);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), failure.message);
    EXPECT_EQ(tree_of(t.addon), before);
    EXPECT_FALSE(fs::exists(t.backup));
    // Whatever failed, no half-installed release is left in AddOns.
    EXPECT_FALSE(fs::exists(fs::symlink_status(t.staging)));
    // The loop also passes when the service saw no request at all, as when the site address is
    // refused. It is a check that nothing but the manifest was asked for, not that the manifest
    // was.
    if (failure.manifest_only) {
      for (const auto& request : t.service.requests()) EXPECT_EQ(request.path, kManifest);
    }
  }
}

// --- what a kill in the middle of an install leaves ------------------------------------------------

// A kill between the swap's two renames: the previous addon under the backup name, the new release
// in the staging folder, and no addon folder at all.
Tree leave_a_killed_swap(AddonWorld& t) {
  // The tree has to be taken while the addon is still under its own name. The code file in the
  // staging folder holds only "half", so a command that took this folder for a finished release
  // would show up in the tree comparison.
  const Tree previous = t.install_previous();
  fs::rename(t.addon, t.backup);
  write_file(t.staging / "QuorvelCollector.toc", kToc);
  write_file(t.staging / "QuorvelCollector.lua", "half");
  return previous;
}

TEST(KilledInstall, TheCommandsPutTheBackupBackBeforeTheyReadTheAddon) {
  const struct {
    std::string name;
    std::function<std::expected<std::string, std::string>(AddonWorld&)> command;
    // Both outcomes fit in this one type, so a row can expect a reply or an error and the loop
    // compares it in a single step.
    std::expected<std::string, std::string> answer;
    bool release_installed;  // else the previous addon is back
  } cases[] = {
      {"status", [](AddonWorld& t) { return addon_status(t.links); },
       R"({"installed":"1.2","latest":"1.3.0","outdated":true})", false},
      // Without the backup put back first, the install would throw the previous addon away as an
      // old backup, and a failed download would then leave no addon at all.
      {"failed install",
       [](AddonWorld& t) {
         // The manifest and the table of contents are served normally, and only the code file
         // fails. The install is then well under way when it gives up, and the previous addon must
         // be standing in its place again.
         t.service.script(t.file_path("QuorvelCollector.lua"), Answer::json(404, {{"error", "not found"}}));
         return install_addon(t.links);
       },
       std::unexpected("The addon download failed (HTTP 404)"), false},
      {"install", [](AddonWorld& t) { return install_addon(t.links); }, R"({"installed":"1.3.0"})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AddonWorld t;
    const Tree previous = leave_a_killed_swap(t);
    EXPECT_EQ(c.command(t), c.answer);
    // Both branches require an addon folder, although none existed when the command started. The
    // backup name must be free afterwards as well, whether its content was put back or replaced by
    // the release.
    EXPECT_EQ(tree_of(t.addon), c.release_installed ? kRelease : previous);
    EXPECT_FALSE(fs::exists(fs::symlink_status(t.backup)));
  }
}

TEST_F(CollectorAddon, TheBackupIsNotPutBackWhileAnInstallOfThisProcessRuns) {
  install_previous();
  // Starts as true so that the test fails if the callback below never runs; only a real look at
  // the folder can make it false.
  bool addon_came_back = true;
  // In the middle of an install, the addon stands where the install's own swap would have it.
  service.on_request(file_path("QuorvelCollector.lua"), [&] {
    // With the addon under the backup name, the folders look just as they do after a kill. The
    // restore cannot tell the two apart from the disk, so it has to know that an install is
    // running and leave the backup alone.
    fs::rename(addon, backup);
    restore_collector_backup(addon, platform::system_files());
    addon_came_back = fs::exists(addon);
    // Puts the addon back where the install expects it, so that the rest of the download and the
    // real swap go on as if nothing had happened.
    fs::rename(backup, addon);
  });
  auto result = install_addon(links);
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(addon_came_back);
  EXPECT_EQ(installed_text(links.game_root), "1.3.0");
}

TEST_F(CollectorAddon, TheManifestIsFetchedBeforeTheGameRootIsLookedUp) {
  int root_lookups = 0;
  // The function counts its calls and would fail if asked. With the manifest answering 503, the
  // error must be the one about the release, and the count must stay at zero. The status works the
  // other way round: it needs the game root before it asks for the release.
  links.game_root = [&]() -> std::expected<fs::path, std::string> {
    ++root_lookups;
    return std::unexpected(kChooseFolder);
  };
  service.script(kManifest, Answer::json(503, {{"error", "down"}}));
  auto result = install_addon(links);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No addon release is published yet (HTTP 503)");
  EXPECT_EQ(root_lookups, 0);
}

// The install and the status read and write through the context's file module.
TEST_F(CollectorAddon, AFaultyFileModuleInTheContextReachesTheInstallAndTheStatus) {
  // These links are built from a context of the test's own and not from the fixture, so that its
  // file module can be exchanged. Both addresses still lead to the fixture's service and game
  // folder.
  test::TestContext own;
  own.environment.set("QUORVEL_SITE_URL", service.url());
  own.environment.set("QUORVEL_GAME_ROOT", root.string());
  const Tree before = install_previous();

  // The disk fills part way through the release's first file.
  test::FaultyFiles full;
  // The first ten bytes of the table of contents are written and the next write fails. The byte
  // count below shows two things: the install does write through this module, and it stops at the
  // first failure instead of going on to the next file.
  full.fail_writes_after(10);
  own.files = &full;
  EXPECT_EQ(install_addon(addon_links(own)), std::unexpected(std::string("The addon could not be installed")));
  EXPECT_EQ(full.bytes_written(), 10u);
  EXPECT_EQ(tree_of(addon), before);
  EXPECT_FALSE(fs::exists(fs::symlink_status(staging)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(backup)));

  // An installed table of contents that cannot be read is no installed version.
  test::FaultyFiles unreadable;
  // Not a single byte can be read, so the installed version is null while the latest one is still
  // reported. Without an installed version, outdated is false.
  unreadable.fail_reads_after(0);
  own.files = &unreadable;
  EXPECT_EQ(addon_status(addon_links(own)), R"({"installed":null,"latest":"1.3.0","outdated":false})");
  // The same folder read through the real file module gives version 1.2 again, which proves that
  // the null above came from the failing reads and not from a damaged addon.
  own.files = &platform::system_files();
  EXPECT_EQ(addon_status(addon_links(own)), R"({"installed":"1.2","latest":"1.3.0","outdated":true})");
}

// Another writer swaps the staging folder for a link to a folder outside, over and over, while the
// install writes into it and swaps it in: the install may fail, but nothing is ever written outside
// and the addon folder is never a link.
TEST(CollectorAddonRace, AStagingFolderSwappedForALinkMeanwhileNeverTakesTheReleaseElsewhere) {
  // Where the swap falls within the install is a matter of timing, so a single run proves little;
  // many rounds give the link a chance to appear at different steps.
  constexpr int kRounds = 30;
  const std::set<std::string> messages{"The addon could not be installed (no write access to AddOns)",
                                       "The addon could not be installed"};
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    AddonWorld t;
    if (!test::LinkSwapper::links_can_be_made(t.temp.path())) GTEST_SKIP() << "this system makes no links to folders";
    const fs::path outside = t.temp / "outside";
    // The file has the name of a release file on purpose: a write that went through the link would
    // replace "mine", and the tree comparison would show it.
    write_file(outside / "QuorvelCollector.lua", "mine");
    const Tree outside_before = tree_of(outside);
    const Tree previous = t.install_previous();

    std::expected<std::string, std::string> result;
    {
      // The swapper exists only while the install runs. It must be gone before the checks, or the
      // folders could still change while they are compared.
      test::LinkSwapper swapper(t.staging, t.temp / "aside", outside);
      result = install_addon(t.links);
    }
    EXPECT_TRUE(result || messages.contains(result.error())) << result.error();
    EXPECT_EQ(tree_of(outside), outside_before);
    EXPECT_FALSE(fs::is_symlink(t.addon));
    // Success and failure are both allowed, but nothing in between: either the complete release or
    // the untouched previous addon.
    EXPECT_EQ(tree_of(t.addon), result ? kRelease : previous);
  }
}

TEST_F(CollectorAddon, AnAddOnsFolderThatIsMissingIsNamed) {
  // The game root itself remains, so the lookup succeeds and the error is about AddOns. The
  // install must not create the missing folders either, as the last check shows.
  fs::remove_all(root / "Interface");
  fs::create_directories(root / "WTF");
  auto missing = install_addon(links);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "The game's AddOns folder was not found");
  EXPECT_FALSE(fs::exists(root / "Interface"));
}

TEST_F(CollectorAddon, InstallsInOneProcessRunOneAtATime) {
  // Slow files, so that two installs started together would overlap if nothing kept them apart.
  for (int i = 0; i < 2; ++i) {
    for (const auto& [name, bytes] : {std::pair{"QuorvelCollector.toc", kToc}, std::pair{"QuorvelCollector.lua", kLua}}) {
      Answer slow = Answer::text(200, bytes);
      slow.piece_size = 4;
      service.script(file_path(name), slow);
    }
  }
  service.publish_addon("1.3.0", {{"QuorvelCollector.toc", kToc}, {"QuorvelCollector.lua", kLua}});
  // The async policy is needed: with the default one the library may put off the call until get(),
  // and the installs would then run one after the other without testing anything.
  auto first = std::async(std::launch::async, [&] { return install_addon(links); });
  auto second = std::async(std::launch::async, [&] { return install_addon(links); });
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  const std::vector<std::string> one{kManifest, file_path("QuorvelCollector.toc"), file_path("QuorvelCollector.lua")};
  std::vector<std::string> both = one;
  both.insert(both.end(), one.begin(), one.end());
  // The requests must read manifest, two files, manifest, two files. A second manifest request
  // among the first install's files would break this order, so the fetching of the manifest has to
  // be inside the guarded part too.
  EXPECT_EQ(paths_requested(), both);
  EXPECT_EQ(tree_of(addon), (Tree{{"QuorvelCollector.toc", kToc}, {"QuorvelCollector.lua", kLua}}));
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(backup));
}

// --- the installed version and the status ----------------------------------------------------------

TEST_F(CollectorAddon, TheInstalledVersionIsNoneForATableOfContentsThatCannotBeRead) {
  EXPECT_EQ(installed_text(links.game_root), "none");  // no addon at all
  const fs::path toc = addon / "QuorvelCollector.toc";
  fs::create_directories(toc);
  EXPECT_EQ(installed_text(links.game_root), "none");  // a folder
  // The folder is empty, so a plain remove is enough, and it frees the name for the file written
  // next.
  fs::remove(toc);
  write_file(toc, "## Version: 1.2\xFF\n");
  EXPECT_EQ(installed_text(links.game_root), "none");  // not UTF-8
  // The version line with its line feed is 16 bytes long, so the filler brings the file to exactly
  // 1048576 bytes. With 15 taken off instead, it has 1048577 and is not read at all, although its
  // version line is the same.
  write_file(toc, "## Version: 1.2\n" + std::string(1048576 - 16, '#'));
  EXPECT_EQ(installed_text(links.game_root), "1.2");  // exactly 1 MiB
  write_file(toc, "## Version: 1.2\n" + std::string(1048576 - 15, '#'));
  EXPECT_EQ(installed_text(links.game_root), "none");  // one byte more
  links.game_root = []() -> std::expected<fs::path, std::string> { return std::unexpected(kChooseFolder); };
  // A missing game root is an error of its own and must not look like an addon that is not
  // installed.
  EXPECT_EQ(installed_text(links.game_root), "error: " + kChooseFolder);
  EXPECT_EQ(collector_addon_dir(links.game_root), std::unexpected(kChooseFolder));
}

TEST_F(CollectorAddon, StatusComparesTheInstalledAndThePublishedVersion) {
  // Parts are compared as numbers, so 1.10 is newer than 1.9, and a version with fewer parts is
  // older: 1.2 is behind 1.2.0. A version that cannot be parsed, such as beta, counts as none, and
  // outdated is then false. A byte order mark at the start of the file is skipped, but a space
  // after it keeps the line from being taken as the version line.
  const struct {
    std::optional<std::string> installed;  // the toc's version line; nullopt: no addon
    std::string published;
    std::string status;
    std::string before = "";  // what the toc holds in front of its version line
  } cases[] = {
      {"1.2", "1.2.0", R"({"installed":"1.2","latest":"1.2.0","outdated":true})"},
      {"1.10", "1.9", R"({"installed":"1.10","latest":"1.9","outdated":false})"},
      {"1.9", "1.10", R"({"installed":"1.9","latest":"1.10","outdated":true})"},
      {" 1.4.2 ", "1.4.2", R"({"installed":"1.4.2","latest":"1.4.2","outdated":false})"},
      {"beta", "1.0", R"({"installed":null,"latest":"1.0","outdated":false})"},
      {std::nullopt, " +2 ", R"({"installed":null,"latest":"+2","outdated":false})"},
      {" 1.2", "1.3", R"({"installed":"1.2","latest":"1.3","outdated":true})", "\xEF\xBB\xBF"},
      {" 1.2", "1.3", R"({"installed":"1.2","latest":"1.3","outdated":true})", "\xEF\xBB\xBF## Interface: 11507\r\n"},
      {" 1.2", "1.3", R"({"installed":null,"latest":"1.3","outdated":false})", "\xEF\xBB\xBF "},
  };
  for (const auto& c : cases) {
    fs::remove_all(addon);
    // The value follows the colon directly, so a case without a leading space also tests that none
    // is required. The line ends in a carriage return and a line feed, and neither may end up in
    // the version.
    if (c.installed) write_file(addon / "QuorvelCollector.toc", c.before + "## Version:" + *c.installed + "\r\n");
    service.publish_addon(c.published, {{"QuorvelCollector.toc", kToc}, {"QuorvelCollector.lua", kLua}});
    EXPECT_EQ(addon_status(links), c.status) << c.published;
  }
}

TEST_F(CollectorAddon, StatusSwallowsEveryReleaseFailureButNotAMissingGameRoot) {
  write_file(addon / "QuorvelCollector.toc", "## Version: 1.2\n");
  links.site_base = [url = service.dropping_url()]() -> std::expected<std::string, std::string> { return url; };
  EXPECT_EQ(addon_status(links), R"({"installed":"1.2","latest":null,"outdated":false})");
  links.site_base = [this]() -> std::expected<std::string, std::string> { return service.url(); };
  // The service answers this time, but the version 1.2b is invalid. An unreachable site and an
  // unusable manifest give the same status, with latest null and the installed version still
  // reported.
  service.script(kManifest, manifest_with(good_files(), "1.2b"));
  EXPECT_EQ(addon_status(links), R"({"installed":"1.2","latest":null,"outdated":false})");

  // The count is taken just before the call, since the earlier parts of the test have made
  // requests of their own.
  const std::size_t asked = service.requests().size();
  links.game_root = []() -> std::expected<fs::path, std::string> { return std::unexpected(kChooseFolder); };
  EXPECT_EQ(addon_status(links), std::unexpected(kChooseFolder));
  EXPECT_EQ(service.requests().size(), asked);  // the release is not fetched
}

TEST_F(CollectorAddon, CommandsTakeTheirSourcesFromTheCommandContext) {
  test::TestContext own;
  own.environment.set("QUORVEL_SITE_URL", service.url());
  own.environment.set("QUORVEL_GAME_ROOT", root.string());
  // An older addon written by hand, so that the three calls show a full round: outdated at 1.0,
  // installed, then up to date at 1.3.0. The last status reads the version from the table of
  // contents that the install has just put in place.
  write_file(addon / "QuorvelCollector.toc", "## Version: 1.0\n");
  EXPECT_EQ(addon_status(addon_links(own)), R"({"installed":"1.0","latest":"1.3.0","outdated":true})");
  EXPECT_EQ(install_addon(addon_links(own)), R"({"installed":"1.3.0"})");
  EXPECT_EQ(addon_status(addon_links(own)), R"({"installed":"1.3.0","latest":"1.3.0","outdated":false})");
}

}  // namespace
}  // namespace quorvel::game
