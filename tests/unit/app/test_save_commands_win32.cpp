// The save and status commands where names are UTF-16: a name holding a surrogate without its
// partner, which no UTF-8 text names, is passed over by the listings. Wine keeps its names as UTF-8
// and refuses to make such a name, so the file module lists it beside the real entries, as Windows
// itself lists one.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "support/faulty_files.hpp"
#include "support/save_commands_fixture.hpp"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;
using test::SaveCommands;

// `stem`, a high surrogate with no low one after it, and `tail`.
fs::path unpaired(std::wstring stem, std::wstring_view tail) {
  stem += wchar_t(0xD800);
  stem += tail;
  return stem;
}

TEST_F(SaveCommands, ANameWithAnUnpairedSurrogateIsPassedOverByTheListings) {
  make_named_account_and_log();
  test::FaultyFiles files;
  files.list_also(accounts(), {unpaired(L"ACC", L""), {.kind = platform::FileKind::kFolder}});
  files.list_also(root_ / "Logs", {unpaired(L"WoWCombatLog-", L".txt"), {.kind = platform::FileKind::kRegular, .size = 1}});
  context_.files = &files;
  expect_only_named_entries_listed();
  context_.files = &platform::system_files();
}

}  // namespace
}  // namespace quorvel::app
