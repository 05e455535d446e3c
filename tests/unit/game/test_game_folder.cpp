// Finding flavour folders, describing and ordering them, and resolving the game root.
// Nothing in this file chooses a folder, so GameRootOverride stays empty here.

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "collection/json.hpp"
#include "game/game_folder.hpp"
#include "support/game_install.hpp"
#include "support/faulty_files.hpp"
#include "support/game_folder_fixture.hpp"
#include "support/scratch.hpp"

namespace quorvel::game {

// Checks the parsing of .build.info and .flavor.info, the rule for which flavours qualify, and how
// they are labelled, listed, ordered, serialized and turned into a root. The text rules run as
// tables of inputs with exact results, while the folder rules build an install in a temporary
// folder and read it through the system's file module. The stages feed each other: parsed versions
// decide which folders qualify, and the order of the listed rows decides which one the resolver
// returns. PrintTo stands in GameFolder's own namespace, outside the unnamed one, so that
// GoogleTest finds it by argument-dependent lookup and prints a failing row readably.
void PrintTo(const GameFolder& row, std::ostream* out) {
  *out << "{" << row.path << " | " << row.product << " | " << row.version << " | " << row.label << "}";
}

namespace {

namespace fs = std::filesystem;
using test::FlavorLayout;
using test::kDot;
using test::make_flavor;
using test::TempFolder;
using test::write_build_info;
using test::write_file;


// --- .build.info ---------------------------------------------------------------------------------

TEST(BuildInfoHeader, CellsAreCutAtTheirFirstBang) {
  // Only the first '!' counts: "Version!y!z" is cut to "Version", and the type after it plays no
  // part in finding a column.
  EXPECT_EQ(build_info_header_columns("Branch!STRING:0|Product!x|Version!y!z|Tags"),
            (std::vector<std::string>{"Branch", "Product", "Version", "Tags"}));
  // Splitting never drops a cell, so columns keep their positions. An empty header is one empty
  // column, and in "A||!B" both the empty cell and the cell that starts with '!' become "".
  EXPECT_EQ(build_info_header_columns(""), (std::vector<std::string>{""}));
  EXPECT_EQ(build_info_header_columns("A||!B"), (std::vector<std::string>{"A", "", ""}));
}

struct BuildInfoCase {
  // Becomes the end of the test's name, so it must be unique in the table and hold only ASCII
  // letters, digits and underscores, as GoogleTest demands.
  const char* name;
  std::string text;
  FlavorVersions expected;
};

class BuildInfoParse : public testing::TestWithParam<BuildInfoCase> {};

// The whole result is compared, so a product too many fails just as a missing one does.
TEST_P(BuildInfoParse, GivesTheVersionsOfEachProduct) { EXPECT_EQ(parse_build_info(GetParam().text), GetParam().expected); }

// Columns are found by their exact name after the cut at '!', wherever they stand, so "product"
// and "Product " find nothing. A row that ends before a needed column is skipped alone: under
// "Version|X|Product" the row "1.60.7|a" has no third cell. Data cells are neither cut nor
// trimmed, hence "wowf!x" and " 1.60.7 ". A carriage return goes only when a line feed follows it.
// A byte-order mark sticks to the first column's name, so Product is not found.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildInfoParse,
    testing::Values(
        BuildInfoCase{"decorated_columns_any_position", "Version!STRING:0|Tags|Product!x\n1.60.7|EU|wowf\n",
                      {{"wowf", "1.60.7"}}},
        BuildInfoCase{"lower_case_product_column", "product!x|Version!y\nwowf|1.60.7\n", {}},
        BuildInfoCase{"product_column_with_trailing_space", "Product |Version\nwowf|1.60.7\n", {}},
        BuildInfoCase{"no_version_column", "Product|Build\nwowf|1.60.7\n", {}},
        BuildInfoCase{"later_row_wins", "Product|Version\nwowf|1.60.1\nwowt|1.61.0\nwowf|1.60.9\n",
                      {{"wowf", "1.60.9"}, {"wowt", "1.61.0"}}},
        BuildInfoCase{"short_row_ignored", "Version|X|Product\n1.60.7|a\nwowt\n", {}},
        BuildInfoCase{"short_row_among_good_ones", "Product|X|Version\nwowf|a\nwowt|b|1.61.0\n",
                      {{"wowt", "1.61.0"}}},
        BuildInfoCase{"first_column_of_a_name_is_used", "Product|Version|Product|Version\nwowf|1.60.7|wowt|9\n",
                      {{"wowf", "1.60.7"}}},
        BuildInfoCase{"cells_taken_as_they_are", "Product|Version\nwowf!x| 1.60.7 \n", {{"wowf!x", " 1.60.7 "}}},
        BuildInfoCase{"crlf_lines_and_no_final_feed", "Product|Version\r\nwowf|1.60.7\r\nwowt|1.61.0",
                      {{"wowf", "1.60.7"}, {"wowt", "1.61.0"}}},
        BuildInfoCase{"lone_carriage_return_kept", "Product|Version\nwowf|1.60.7\r", {{"wowf", "1.60.7\r"}}},
        BuildInfoCase{"byte_order_mark_not_skipped", "\xEF\xBB\xBFProduct|Version\nwowf|1.60.7\n", {}},
        BuildInfoCase{"empty", "", {}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(BuildInfoFile, AbsentOrNotUtf8GivesNoVersions) {
  TempFolder install;
  EXPECT_TRUE(read_build_info(install.path(), platform::system_files()).empty());
  // One byte that is not UTF-8 costs the whole file, not just its row. The same text without that
  // byte is read below, which shows that the byte alone made the difference.
  write_build_info(install.path(), "Product|Version\nwowf|1.60.7\xFF\n");
  EXPECT_TRUE(read_build_info(install.path(), platform::system_files()).empty());
  write_build_info(install.path(), "Product|Version\nwowf|1.60.7\n");
  EXPECT_EQ(read_build_info(install.path(), platform::system_files()), (FlavorVersions{{"wowf", "1.60.7"}}));
}

// --- .flavor.info --------------------------------------------------------------------------------

struct FlavorInfoCase {
  const char* name;
  std::string text;
  // nullopt stands for "no product could be read", for whatever reason.
  std::optional<std::string> product;
};

class FlavorInfo : public testing::TestWithParam<FlavorInfoCase> {};

TEST_P(FlavorInfo, NamesTheProduct) {
  TempFolder folder;
  // Each case writes into its own new folder, so no file is left over from the case before.
  write_file(folder / ".flavor.info", GetParam().text);
  EXPECT_EQ(read_flavor_info(folder.path(), platform::system_files()), GetParam().product);
}

// The first line is skipped whatever it holds, so a lone "wowt" names no product. After it the
// first line that is not blank wins, and later ones are ignored. Blank and trimmed include Unicode
// spaces: \xE3\x80\x80 is U+3000, \xC2\xA0 is U+00A0 and \xE2\x80\x83 is U+2003. Spaces inside the
// name stay. The byte \xC0 never occurs in valid UTF-8, and it voids the file even though the
// product line is otherwise good.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlavorInfo,
    testing::Values(FlavorInfoCase{"second_line", "Product Flavor!STRING:0\nwowf\n", "wowf"},
                    FlavorInfoCase{"first_line_ignored", "wowt\n", std::nullopt},
                    FlavorInfoCase{"blank_lines_skipped", "header\n\n \t\r\n\xE3\x80\x80\nwowf_ptr\nwowt\n", "wowf_ptr"},
                    FlavorInfoCase{"unicode_space_trimmed", "header\r\n\xC2\xA0 wowf\t\xE2\x80\x83\r\n", "wowf"},
                    FlavorInfoCase{"inner_space_kept", "header\n wow f \n", "wow f"},
                    FlavorInfoCase{"only_a_header", "Product Flavor!STRING:0", std::nullopt},
                    FlavorInfoCase{"empty_file", "", std::nullopt},
                    FlavorInfoCase{"not_utf8", "header\nwowf\xC0\n", std::nullopt}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(FlavorInfoFile, MissingOrNotAFileGivesNoProduct) {
  TempFolder folder;
  EXPECT_EQ(read_flavor_info(folder.path(), platform::system_files()), std::nullopt);
  // A folder under the file's name must give the same answer as no file, and so must a parent
  // folder that does not exist.
  fs::create_directories(folder / ".flavor.info");
  EXPECT_EQ(read_flavor_info(folder.path(), platform::system_files()), std::nullopt);
  EXPECT_EQ(read_flavor_info(folder / "gone", platform::system_files()), std::nullopt);
}

// --- qualifying, labels --------------------------------------------------------------------------

struct QualifyCase {
  std::string product;
  std::string version;
  bool qualifies;
};

class Qualifying : public testing::TestWithParam<QualifyCase> {};

TEST_P(Qualifying, FollowsTheProductAndTheMinorVersion) {
  // These cases have no names and show up only by index, so the message carries the product and
  // version.
  EXPECT_EQ(qualifies(GetParam().product, GetParam().version), GetParam().qualifies)
      << GetParam().product << " " << GetParam().version;
}

// wowf and wowf_beta qualify with any version, even none, but product names are case-sensitive, so
// WOWF does not. Other products need the major part to be exactly "1" and a minor part of at least
// 60: 1.59.9 fails, 1.60 passes. The minor part must be a number as a whole, so "60abc" fails,
// while one leading plus and leading zeros are accepted. It has to fit 32 unsigned bits:
// 4294967295 passes, and 4294967296 is refused rather than wrapped round to 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Qualifying,
    testing::Values(QualifyCase{"wowt", "1.59.9", false}, QualifyCase{"wowt", "01.60.0", false},
                    QualifyCase{"wowt", "1.60abc", false}, QualifyCase{"wowt", "1", false},
                    QualifyCase{"wowt", "1.", false}, QualifyCase{"wowt", "1.60", true},
                    QualifyCase{"wowt", "1.60.7", true}, QualifyCase{"wowt", "1.+60.3", true},
                    QualifyCase{"wowt", "1.0060", true}, QualifyCase{"wowt", "1.+", false},
                    QualifyCase{"wowt", "1.-60", false}, QualifyCase{"wowt", "1.++60", false},
                    QualifyCase{"wowt", "1.4294967295", true}, QualifyCase{"wowt", "1.4294967296", false},
                    QualifyCase{"wowt", "2.60", false}, QualifyCase{"wowt", "", false},
                    QualifyCase{"wowt", "1..60", false}, QualifyCase{"wowf", "", true},
                    QualifyCase{"wowf_beta", "0.1", true}, QualifyCase{"wowx", "", false},
                    QualifyCase{"WOWF", "", false}, QualifyCase{"wow", "1.59", false}));

struct LabelCase {
  // Used as the test's name under the same GoogleTest rules as in the other tables.
  const char* name;
  std::string folder;
  std::string product;
  std::string version;
  std::string label;
};

class Labels : public testing::TestWithParam<LabelCase> {};

TEST_P(Labels, NameTheFlavour) {
  EXPECT_EQ(flavor_label(GetParam().folder, GetParam().product, GetParam().version), GetParam().label);
}

// The tests run in a fixed order. The exact product wowf gives the plain edition name even in a
// ptr folder; then "ptr" in the product or folder, then "beta", and otherwise the folder's own
// name unchanged. So "_ptr_beta_" is a PTR. Case is ignored for the folder but not for the
// product, which is why wowfPTR in "_x_" falls through to "_x_". The dot and version are added
// only when there is a version.
INSTANTIATE_TEST_SUITE_P(
    Cases, Labels,
    testing::Values(
        LabelCase{"edition_with_version", "_forever_", "wowf", "1.60.7", "WoW Forever" + kDot + "1.60.7"},
        LabelCase{"edition_without_version", "_forever_", "wowf", "", "WoW Forever"},
        LabelCase{"edition_product_beats_ptr_folder", "_forever_ptr_", "wowf", "1.61.0", "WoW Forever" + kDot + "1.61.0"},
        LabelCase{"ptr_product", "_x_", "wowf_ptr", "", "WoW Forever PTR"},
        LabelCase{"ptr_folder_any_case", "_Forever_PtR_", "wowfx", "1.61.2", "WoW Forever PTR" + kDot + "1.61.2"},
        LabelCase{"upper_case_product_is_not_lowered", "_x_", "wowfPTR", "", "_x_"},
        LabelCase{"beta_product", "_x_", "wowf_beta", "", "WoW Forever beta"},
        LabelCase{"beta_folder", "_BETA_", "wowt", "1.62", "WoW Forever beta" + kDot + "1.62"},
        LabelCase{"ptr_before_beta", "_ptr_beta_", "wowt", "", "WoW Forever PTR"},
        LabelCase{"folder_name_kept_as_is", "_Anniversary_", "wowt", "1.60.3", "_Anniversary_" + kDot + "1.60.3"},
        LabelCase{"non_ascii_name_kept", "\xC3\x89t\xC3\xA9", "wowt", "1.60", "\xC3\x89t\xC3\xA9" + kDot + "1.60"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// --- describing and listing flavour folders -----------------------------------------------------

TEST(ListFlavors, DescribesEachQualifyingFolder) {
  TempFolder install;
  // The manifest puts Version before Product and has columns of no interest, so the versions below
  // are right only if columns are found by name.
  write_build_info(install.path(), "Branch!STRING:0|Active!DEC:1|Version!STRING:0|Product!STRING:0\n"
                                   "eu|1|1.60.7|wowf\neu|1|1.61.0|wowf_ptr\neu|1|1.60.2|wowt\neu|1|1.59.0|wow_old\n");
  make_flavor(install.path(), "_forever_", "wowf");
  // One of the two subfolders is enough for a folder to be listed; "_bare_" below has neither and
  // is left out although its product qualifies.
  make_flavor(install.path(), "_forever_ptr_", "wowf_ptr", FlavorLayout{false, true});
  make_flavor(install.path(), "_Trial_", "wowt");
  make_flavor(install.path(), "_old_", "wow_old");                        // version too low
  make_flavor(install.path(), "_bare_", "wowf", FlavorLayout{false, false});  // neither WTF nor Interface
  fs::create_directories(install / "Data");                               // no .flavor.info
  // A plain file among the folders must be passed over without ending the listing.
  write_file(install / "Launcher.exe", "MZ");

  // The edition comes first, then the others by the bytes of their paths: 'T' is 0x54 and 'f' is
  // 0x66, so "_Trial_" precedes "_forever_ptr_". This differs from the order in which the folders
  // were made.
  EXPECT_EQ(list_flavors(install.path(), platform::system_files()),
            (std::vector<GameFolder>{
                {(install / "_forever_").string(), "wowf", "1.60.7", "WoW Forever" + kDot + "1.60.7"},
                {(install / "_Trial_").string(), "wowt", "1.60.2", "_Trial_" + kDot + "1.60.2"},
                {(install / "_forever_ptr_").string(), "wowf_ptr", "1.61.0", "WoW Forever PTR" + kDot + "1.61.0"},
            }));
}

TEST(ListFlavors, ForeignManifestLeavesOnlyTheEditionWithoutVersions) {
  TempFolder install;
  // The two bytes at the end void the good rows before them too, so no product has a version. wowt
  // then fails the minor version test, while wowf needs none.
  write_build_info(install.path(), "Product|Version\nwowf|1.60.7\nwowt|1.60.2\n\xFF\xFE");
  make_flavor(install.path(), "_forever_", "wowf");
  make_flavor(install.path(), "_trial_", "wowt");
  // An assertion, because the lines below index the first row.
  ASSERT_EQ(list_flavors(install.path(), platform::system_files()).size(), 1u);
  EXPECT_EQ(list_flavors(install.path(), platform::system_files())[0].label, "WoW Forever");
  EXPECT_EQ(list_flavors(install.path(), platform::system_files())[0].version, "");
}

TEST(ListFlavors, MissingOrUnlistableFolderGivesNoRows) {
  TempFolder install;
  EXPECT_TRUE(list_flavors(install / "missing", platform::system_files()).empty());
  // A path that exists but is a file cannot be listed, and gives an empty list just as a missing
  // one does.
  write_file(install / "file", "x");
  EXPECT_TRUE(list_flavors(install / "file", platform::system_files()).empty());
}

// --- order ---------------------------------------------------------------------------------------

TEST(GameFolderOrder, EditionFirstThenPathBytes) {
  // Its path sorts after all the others, so only its product can bring it to the front. The row
  // named plain has the same folder name with another product and gets no such preference.
  const GameFolder edition_late{"/z/_forever_", "wowf", "", ""};
  const GameFolder ptr{"/a/_forever_ptr_", "wowf_ptr", "", ""};
  const GameFolder plain{"/a/_forever_", "wowt", "", ""};
  const GameFolder accented{"/a/\xC3\xA9", "wowt", "", ""};
  const GameFolder upper{"/a/Z", "wowt", "", ""};

  EXPECT_EQ(compare_game_folders(edition_late, plain), std::strong_ordering::less);
  EXPECT_EQ(compare_game_folders(plain, edition_late), std::strong_ordering::greater);
  EXPECT_EQ(compare_game_folders(plain, ptr), std::strong_ordering::less);  // prefix first
  EXPECT_EQ(compare_game_folders(upper, plain), std::strong_ordering::less);      // 'Z' < '_'
  // \xC3 is above '_' (0x5F) only as an unsigned byte. Compared as signed char it would be
  // negative and the accented folder would come first.
  EXPECT_EQ(compare_game_folders(ptr, accented), std::strong_ordering::less);     // bytes are unsigned
  EXPECT_EQ(compare_game_folders(plain, plain), std::strong_ordering::equal);

  std::vector<GameFolder> rows{accented, ptr, edition_late, upper, plain};
  sort_game_folders(rows);
  EXPECT_EQ(rows, (std::vector<GameFolder>{edition_late, upper, plain, ptr, accented}));
}

TEST(GameFolderOrder, SortIsStable) {
  // The two "/b" rows differ only in their labels, which show whether they kept their places while
  // the edition row moved ahead of both.
  std::vector<GameFolder> rows{{"/b", "wowt", "", "first"}, {"/a", "wowf", "", ""}, {"/b", "wowt", "", "second"}};
  sort_game_folders(rows);
  EXPECT_EQ(rows[1].label, "first");
  EXPECT_EQ(rows[2].label, "second");
}

// --- JSON form -----------------------------------------------------------------------------------

TEST(GameFolderJson, MembersComeInFieldOrder) {
  // The path holds a quote and a backslash, the two characters that must come out escaped.
  const GameFolder row{"/games/\"q\"\\_forever_", "wowf", "1.60.7", "WoW Forever" + kDot + "1.60.7"};
  std::string out;
  serialize_game_folder(row, out);
  EXPECT_EQ(out, "{\"path\":\"/games/\\\"q\\\"\\\\_forever_\",\"product\":\"wowf\",\"version\":\"1.60.7\","
                 "\"label\":\"WoW Forever \xC2\xB7 1.60.7\"}");
  EXPECT_EQ(serialize_game_folders({}), "[]");
  const auto parsed = collection::Json::parse(serialize_game_folders({row, row}));
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[1]["label"], row.label);
  EXPECT_EQ(game_folder_into_path(row), fs::path(row.path));
}

// --- parent folders ------------------------------------------------------------------------------

TEST(ParentFolder, IgnoresATrailingSeparatorAndHasNoneAtARoot) {
  EXPECT_EQ(parent_folder("/games/wow/_forever_"), fs::path("/games/wow"));
  // The standard parent_path would give "/games/wow/_forever_" here, because it takes the trailing
  // separator as an empty last name.
  EXPECT_EQ(parent_folder("/games/wow/_forever_/"), fs::path("/games/wow"));
  EXPECT_EQ(parent_folder("/games"), fs::path("/"));
  EXPECT_EQ(parent_folder("a/b"), fs::path("a"));
  // The standard parent_path of a root is the root itself, which would never tell a caller that
  // the way up has ended. A single relative name has an empty parent, and that counts as none too.
  EXPECT_EQ(parent_folder("/"), std::nullopt);
  EXPECT_EQ(parent_folder("name"), std::nullopt);
  EXPECT_EQ(parent_folder(""), std::nullopt);
}

// --- resolving the root --------------------------------------------------------------------------

using test::ResolveRoot;

TEST_F(ResolveRoot, AChosenFlavourFolderOfAnyProductIsTheRoot) {
  // This folder could not be listed: its product does not qualify and it has neither subfolder.
  // Having a .flavor.info is enough for a folder that was chosen, and the listable sibling does
  // not displace it.
  const auto chosen = make_flavor(first, "_classic_", "wow_classic", FlavorLayout{false, false});
  make_flavor(first, "_forever_", "wowf");
  EXPECT_EQ(resolve_game_root_from(chosen, defaults, platform::system_files()), chosen);
}

TEST_F(ResolveRoot, AChosenFolderWithoutFlavorInfoGivesItsParentsFirstFlavour) {
  // Without this version wowt would not qualify, and the parent would offer only one flavour to
  // pick from.
  write_build_info(first, "Product|Version\nwowt|1.60.0\n");
  make_flavor(first, "_trial_", "wowt");
  make_flavor(first, "_forever_ptr_", "wowf");
  const auto chosen = first / "_custom_";
  // A WTF folder alone does not make the choice a flavour folder, so the resolver lists the parent
  // and takes its first row.
  fs::create_directories(chosen / "WTF");
  EXPECT_EQ(resolve_game_root_from(chosen, defaults, platform::system_files()), first / "_forever_ptr_");
}

TEST_F(ResolveRoot, AChosenFolderIsKeptWhenItsParentGivesNothing) {
  const auto chosen = temp / "alone" / "game";
  fs::create_directories(chosen / "WTF");
  // A default folder does hold a flavour, but defaults are not consulted once a folder has been
  // chosen.
  make_flavor(first, "_forever_", "wowf");
  EXPECT_EQ(resolve_game_root_from(chosen, defaults, platform::system_files()), chosen);
  // A root has no parent to look in, so it is returned as it is. The vanished path below comes
  // back unchanged as well, since a choice is not tested for existence here.
  EXPECT_EQ(resolve_game_root_from(fs::path("/"), defaults, platform::system_files()), fs::path("/"));
  const auto vanished = temp / "gone" / "_forever_";
  EXPECT_EQ(resolve_game_root_from(vanished, defaults, platform::system_files()), vanished);
}

TEST_F(ResolveRoot, WithoutAChoiceTheFirstDefaultWithFlavoursWins) {
  make_flavor(second, "_forever_", "wowf");
  EXPECT_EQ(resolve_game_root_from(std::nullopt, defaults, platform::system_files()), second / "_forever_");
  write_build_info(first, "Product|Version\nwowt|1.60.0\n");
  // The second default still holds the edition, which would sort first within one list. The order
  // of the defaults outweighs the order of the flavours, because the search stops at the first
  // default that has any.
  make_flavor(first, "_trial_", "wowt");
  EXPECT_EQ(resolve_game_root_from(std::nullopt, defaults, platform::system_files()), first / "_trial_");
}

TEST_F(ResolveRoot, NothingFoundAsksForTheFolder) {
  // A flavour folder without WTF and Interface is not listed, so this default counts as empty.
  make_flavor(first, "_forever_", "wowf", FlavorLayout{false, false});
  auto root = resolve_game_root_from(std::nullopt, defaults, platform::system_files());
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error(), "Choose your game folder: the folder that holds WTF and Interface (for example _forever_)");
  EXPECT_FALSE(resolve_game_root_from(std::nullopt, {}, platform::system_files()));
}

}  // namespace
}  // namespace quorvel::game
