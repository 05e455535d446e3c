// Our release signature check against the real minisign tool: every case is given to both, and
// they agree except where ours is stricter on purpose (legacy signatures, a trusted comment that
// names another release). Keys are made afresh for each run.
#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <string>
#include <vector>

#include "collection/bytes.hpp"
#include "net/minisign.hpp"
#include "net/update_manifest.hpp"
#include "support/minisign_tool.hpp"
#include "support/scratch.hpp"

namespace quorvel::net {
namespace {

namespace fs = std::filesystem;
using test::MinisignKeys;

constexpr const char* kProgram = "quorvel-uploader";
constexpr const char* kPlatform = "linux-x86_64";
constexpr const char* kVersion = "0.17.0";
// This is program, version and platform joined by single spaces, built from the same values as the
// three constants above. Change them together, or the good signature no longer names the release
// being checked.
const std::string kComment = "quorvel-uploader 0.17.0 linux-x86_64";

// Splits at line feeds, and a final line end adds no empty line: "a\nb\n" gives "a" and "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    // Without this break, npos + 1 would wrap to 0 and the loop would start again from the
    // beginning.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Ends each line with a line feed, so it undoes lines_of for a text that ended in one.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

std::vector<unsigned char> from_base64(const std::string& text) {
  // Base64 turns 4 characters into 3 bytes, so a buffer as long as the text is large enough. It is
  // cut to the decoded length afterwards.
  std::vector<unsigned char> bytes(text.size());
  std::size_t length = 0;
  // EXPECT is used because ASSERT returns without a value, which does not compile in a function
  // that returns one.
  EXPECT_EQ(sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  bytes.resize(length);
  return bytes;
}

std::string to_base64(const std::vector<unsigned char>& bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // The encoded length from libsodium includes the closing NUL, which must not end up inside the
  // signature line.
  text.pop_back();
  return text;
}

// Making keys runs an outside tool, so the folder and both key pairs are made once for the suite
// and shared by its tests. They are static pointers because GoogleTest sets up the suite before it
// creates a fixture object. Tests share the folder, so a package name used twice means the same
// file.
class ReleaseSignature : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new test::TempFolder();
    ours_ = new MinisignKeys(test::make_minisign_keys(folder_->path(), "ours"));
    other_ = new MinisignKeys(test::make_minisign_keys(folder_->path(), "other"));
  }
  static void TearDownTestSuite() {
    delete ours_;
    delete other_;
    delete folder_;
  }

  // A package file with its own bytes; each case gets its own.
  fs::path package(const std::string& name, const std::string& bytes) {
    fs::path file = folder_->path() / name;
    test::write_file(file, bytes);
    return file;
  }

  static test::TempFolder* folder_;
  static MinisignKeys* ours_;
  static MinisignKeys* other_;
};

test::TempFolder* ReleaseSignature::folder_ = nullptr;
MinisignKeys* ReleaseSignature::ours_ = nullptr;
MinisignKeys* ReleaseSignature::other_ = nullptr;

// One row of the comparison. The function runs when its row is checked, not when the table is
// built, and the two flags are the verdicts expected from verify_release_signature and from the
// minisign tool.
struct SignatureCase {
  std::string name;
  // The bytes that are checked (the package may differ from what was signed) and the signature.
  std::function<std::pair<std::string, std::string>(ReleaseSignature&)> make;
  bool ours;
  bool minisign;
};

TEST_F(ReleaseSignature, AgreesWithMinisignWhereItShouldAndIsStricterOnPurpose) {
  // The literal is split after \x7f because the letters E and F are hexadecimal digits and would
  // be read as part of the escape. The length 19 counts that byte, the 17 characters of text and
  // the line end.
  const std::string bytes = std::string("\x7f" "ELF package bytes\n", 19) + std::string(1000, 'x');
  auto sign = [&](const MinisignKeys& keys, const std::string& comment, bool legacy = false) {
    // The file name comes from a hash of the comment, so signing again with the same comment
    // rewrites the same file with the same bytes.
    return test::minisign_sign(keys, package("signed-" + std::to_string(std::hash<std::string>{}(comment)), bytes),
                               comment, legacy);
  };
  const auto& ours = *ours_;
  const auto& other = *other_;

  std::vector<SignatureCase> cases = {
      {"good signature", [&](auto&) { return std::pair{bytes, sign(ours, kComment)}; }, true, true},
      {"one package byte changed",
       [&](auto&) {
         std::string changed = bytes;
         // Position 500 lies in the run of x, so the size and the start of the package stay as
         // they were.
         changed[500] = 'y';
         return std::pair{changed, sign(ours, kComment)};
       },
       false, false},
      {"trusted comment edited",
       [&](auto&) {
         auto lines = lines_of(sign(ours, kComment));
         // A signature text has four lines: untrusted comment, signature, trusted comment and
         // global signature. The global signature covers the trusted comment, so minisign refuses
         // the edit although the package is unchanged.
         lines[2] = "trusted comment: quorvel-uploader 0.17.1 linux-x86_64";
         return std::pair{bytes, joined(lines)};
       },
       false, false},
      {"another key", [&](auto&) { return std::pair{bytes, sign(other, kComment)}; }, false, false},
      {"another key with its key id patched to match",
       [&](auto&) {
         auto lines = lines_of(sign(other, kComment));
         auto raw = from_base64(lines[1]);
         auto our_key = from_base64(lines_of(ours.public_text)[1]);
         // Bytes 0 and 1 of the decoded line are the algorithm and bytes 2 to 9 the key id, in the
         // key and the signature alike. With our id copied in, the mismatch of ids no longer
         // explains a refusal, and the signature itself has to fail.
         std::copy_n(our_key.begin() + 2, 8, raw.begin() + 2);
         lines[1] = to_base64(raw);
         return std::pair{bytes, joined(lines)};
       },
       false, false},
      {"signature text cut after two lines",
       [&](auto&) {
         auto lines = lines_of(sign(ours, kComment));
         lines.resize(2);
         return std::pair{bytes, joined(lines)};
       },
       false, false},
      {"global signature cut short",
       [&](auto&) {
         auto lines = lines_of(sign(ours, kComment));
         lines[3].resize(40);
         return std::pair{bytes, joined(lines)};
       },
       false, false},
      {"signature line garbled",
       [&](auto&) {
         auto lines = lines_of(sign(ours, kComment));
         // Neither "!" nor "?" belongs to the Base64 alphabet, so the line cannot be decoded
         // whichever one is put in.
         lines[1][20] = lines[1][20] == '!' ? '?' : '!';
         return std::pair{bytes, joined(lines)};
       },
       false, false},
      {"signature bits flipped",
       [&](auto&) {
         auto lines = lines_of(sign(ours, kComment));
         auto raw = from_base64(lines[1]);
         // Ten bytes of algorithm and key id come first, so byte 40 is byte 30 of the signature.
         // The line is encoded again and stays valid Base64, which leaves the check of the
         // signature to refuse it.
         raw[40] ^= 0x01;
         lines[1] = to_base64(raw);
         return std::pair{bytes, joined(lines)};
       },
       false, false},
      {"no text at all", [&](auto&) { return std::pair{bytes, std::string()}; }, false, false},
      // Stricter on purpose: the legacy form signs the whole file without the prehash.
      {"legacy Ed signature", [&](auto&) { return std::pair{bytes, sign(ours, kComment, true)}; }, false, true},
      // Stricter on purpose: a valid signature of an older release must not pass for this one.
      {"valid signature naming an older version",
       [&](auto&) { return std::pair{bytes, sign(ours, "quorvel-uploader 0.16.0 linux-x86_64")}; }, false, true},
      {"valid signature naming another platform",
       [&](auto&) { return std::pair{bytes, sign(ours, "quorvel-uploader 0.17.0 windows-x86_64")}; }, false, true},
      {"valid signature with minisign's default comment",
       [&](auto&) { return std::pair{bytes, sign(ours, "timestamp:1700000000\tfile:quorvel-uploader\thashed")}; },
       false, true},
  };

  auto key = minisign::parse_public_key_setting(ours.setting);
  ASSERT_TRUE(key) << key.error();
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [checked, signature] = c.make(*this);
    // Each row writes the checked bytes to a numbered file of its own, so the tool reads exactly
    // what our check gets from memory.
    fs::path file = package("checked-" + std::to_string(index++), checked);
    ManifestRelease release{kVersion, "https://quorvel.example/p", signature};
    auto result = verify_release_signature(collection::as_bytes(checked), release, *key, kProgram, kPlatform);
    EXPECT_EQ(result.has_value(), c.ours) << (result ? "" : result.error());
    // The tool is given the key, the file and the signature, but no version or platform. That is
    // why it accepts valid signatures whose comment names another release, while ours refuses
    // them.
    EXPECT_EQ(test::minisign_accepts(ours, file, signature), c.minisign);
  }
}

TEST_F(ReleaseSignature, GivesTheTrustedCommentOfAGoodSignature) {
  fs::path file = package("comment", "bytes");
  std::string signature = test::minisign_sign(*ours_, file, "any comment: with\ttabs");
  auto key = minisign::parse_public_key(ours_->public_text);
  ASSERT_TRUE(key) << key.error();
  // verify_signature hands back the trusted comment without its "trusted comment: " prefix and
  // accepts any wording. Matching it to a release is left to verify_release_signature.
  auto comment = minisign::verify_signature(collection::as_bytes("bytes"), signature, *key);
  ASSERT_TRUE(comment) << comment.error();
  EXPECT_EQ(*comment, "any comment: with\ttabs");

  // Windows line ends are read like plain ones.
  std::string crlf;
  for (char c : signature) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(minisign::verify_signature(collection::as_bytes("bytes"), crlf, *key));
}

}  // namespace
}  // namespace quorvel::net
