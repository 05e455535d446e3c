/*
 * Tests the embedded page files and the code that serves them: the table of Brotli streams against
 * the ui folder, the decoder against damaged input, and serve_page for its order of lookups,
 * content types and policy. The ui folder is read from disk at run time as the reference, so the
 * program under test has to be built from the same state of it. Where the order of lookups
 * matters, MapSource takes the place of the real table and notes the keys it is asked for.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>

#include "shell/app_config_data.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/page_server.hpp"

namespace quorvel::shell {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const fs::path kUi = fs::path(QUORVEL_SOURCE_DIR) / "ui";
constexpr std::string_view kPolicy = config::kContentSecurityPolicy;

// A file that cannot be opened gives empty bytes and no error, so a wrong path shows only in the
// comparison that follows.
Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes compress(const Bytes& plain) {
  // size goes in as the room in the buffer and comes back as the length written, which is why out
  // is resized afterwards.
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 64;
  Bytes out(size);
  EXPECT_TRUE(BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, plain.size(), plain.data(), &size, out.data()));
  out.resize(size);
  return out;
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::map<std::string, Bytes> ui_files() {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(kUi)) {
    // Files whose own name begins with a dot are left out, so one lying in the ui folder does not
    // count as missing from the table.
    if (!entry.is_regular_file() || entry.path().filename().string().front() == '.') continue;
    // generic_string gives forward slashes on Windows too: ui/pvp/rank-6.png becomes
    // /pvp/rank-6.png, the form of the table's keys.
    files[std::string("/").append(fs::relative(entry.path(), kUi).generic_string())] = read_file(entry.path());
  }
  return files;
}

TEST(EmbeddedAssets, HoldsEveryPageFileUnderItsKey) {
  auto files = ui_files();
  const EmbeddedAssets& assets = embedded_assets();
  std::set<std::string> keys;
  for (const EmbeddedAsset& row : assets.iter()) keys.insert(std::string(row.key));
  std::set<std::string> expected;
  for (const auto& [key, bytes] : files) expected.insert(key);
  // Equal sets rule out both a page file missing from the table and a key left over from a file
  // that is gone.
  EXPECT_EQ(keys, expected);
  // Named one by one because the comparison above would still pass if a badge were missing from
  // folder and table alike.
  for (int rank = 1; rank <= 14; ++rank) EXPECT_TRUE(keys.contains("/pvp/rank-" + std::to_string(rank) + ".png"));
  // Every module the page's script imports is in the table, under the key the browser asks for.
  const std::string module = text_of(files.at("/uploader.mjs"));
  std::set<std::string> flows;
  for (auto at = module.find("from './"); at != std::string::npos; at = module.find("from './", at + 1)) {
    // The text searched for has 8 characters, and 7 on from its start is the slash, so
    // './common.mjs' gives /common.mjs, a key with its leading slash.
    const auto start = at + 7;
    const std::string key = module.substr(start, module.find('\'', start) - start);
    EXPECT_TRUE(keys.contains(key)) << key;
    // The shared constants and helpers are a module of their own, not a flow.
    if (key != "/common.mjs") flows.insert(key);
  }
  EXPECT_EQ(flows.size(), 7u) << "one module per page flow";

  for (const auto& [key, bytes] : files) {
    auto plain = assets.get(key);
    ASSERT_TRUE(plain.has_value()) << key;
    EXPECT_EQ(*plain, bytes) << key;
    // Stored as a Brotli stream, never as the plain file.
    const EmbeddedAsset* row = assets.find(key);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(decode_brotli_stream(row->data), bytes) << key;
  }
}

TEST(EmbeddedAssets, KeysMatchExactly) {
  const EmbeddedAssets& assets = embedded_assets();
  // Near misses of real keys: no slash, other case, a cut name, a doubled slash, a trailing blank,
  // a number past the last badge, a folder and nothing. The table itself has no fallbacks; those
  // belong to serve_page.
  for (std::string key : {"index.html", "/Index.html", "/index.htm", "//index.html", "/index.html ", "/pvp/rank-15.png",
                          "/pvp", ""}) {
    EXPECT_FALSE(assets.get(key).has_value()) << key;
  }
}

TEST(BrotliStream, DecodesInFourKibibyteStepsAndRefusesDamage) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  Bytes plain;
  // Letters a to m in turn, with a random byte at every 97th place: input that packs well, so a
  // short stream unfolds into far more than 4096 bytes.
  for (int i = 0; i < 50000; ++i) plain.push_back(static_cast<std::uint8_t>(i % 97 == 0 ? random() : 97u + static_cast<unsigned>(i % 13)));
  Bytes incompressible(30000);
  // Random bytes hardly shrink, so here the stream is long as well as the output.
  for (auto& byte : incompressible) byte = static_cast<std::uint8_t>(random());
  for (const Bytes& input : {plain, incompressible, Bytes{}, Bytes{'x'}}) {
    Bytes stream = compress(input);
    EXPECT_EQ(decode_brotli_stream(stream), input);

    // Even empty input makes a stream of at least one byte, so there is a last byte to cut off.
    Bytes truncated(stream.begin(), stream.end() - 1);
    EXPECT_FALSE(decode_brotli_stream(truncated).has_value());
    Bytes trailing = stream;
    // A Brotli stream marks its own end; a single byte after it is enough for a refusal.
    trailing.push_back(0);
    EXPECT_FALSE(decode_brotli_stream(trailing).has_value());
  }
  Bytes damaged = compress(plain);
  // XOR with a nonzero value changes each byte it touches, here every seventh, beginning with the
  // first.
  for (std::size_t i = 0; i < damaged.size(); i += 7) damaged[i] ^= 0x5A;
  EXPECT_FALSE(decode_brotli_stream(damaged).has_value());
  EXPECT_FALSE(decode_brotli_stream(Bytes{0xFF, 0xFF, 0xFF, 0xFF}).has_value());
}

// Gives the form in which a policy names a script: the SHA-256 in padded base64 after sha256-,
// with the single quotes as part of the text. The buffer length from the macro includes the
// closing zero, so base64 can be appended as a C string.
std::string script_hash_of(const Bytes& script) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, script.data(), script.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + base64 + "'";
}

TEST(EmbeddedAssets, ModuleHashIsTheSha256OfTheModule) {
  ASSERT_EQ(sodium_init() >= 0, true);
  // The hash is taken over the plain file, not over the stored Brotli stream.
  EXPECT_EQ(module_script_hash(), script_hash_of(read_file(kUi / "uploader.mjs")));
  // Only the page's entry module is named by its hash; the flow modules it imports load through
  // 'self', so changing one of them leaves the policy as it is.
  for (const auto& [key, bytes] : ui_files()) {
    if (key.ends_with(".mjs") && key != "/uploader.mjs") {
      EXPECT_NE(module_script_hash(), script_hash_of(bytes)) << key;
    }
  }
  EXPECT_EQ(embedded_assets().csp_hashes("/index.html"), std::vector<std::string>{std::string(module_script_hash())});
  // Another page name gives the same list, so the hash does not depend on the page asked for.
  EXPECT_EQ(embedded_assets().csp_hashes("/other.html"), std::vector<std::string>{std::string(module_script_hash())});
}

// Plain bytes by key, recording every key asked for; a key may hold a damaged stream.
class MapSource final : public AssetSource {
 public:
  // Holds compressed streams: put compresses its text, while a test that wants damage writes the
  // bytes here directly.
  std::map<std::string, Bytes> streams;
  // Mutable because get is const and still has to note its key. The list grows until a test clears
  // it.
  mutable std::vector<std::string> asked;

  void put(const std::string& key, std::string_view text) { streams[key] = compress(Bytes(text.begin(), text.end())); }

  std::optional<Bytes> get(std::string_view key) const override {
    // Noted before the lookup, so that misses are listed too.
    asked.emplace_back(key);
    auto found = streams.find(std::string(key));
    if (found == streams.end()) return std::nullopt;
    // A stream that does not decode gives no value, which the caller cannot tell from a key that
    // is absent.
    return decode_brotli_stream(found->second);
  }
  std::vector<std::string> csp_hashes(std::string_view) const override { return {"'sha256-test'"}; }
};

TEST(PageServer, FallsBackThroughHtmlAndIndexNames) {
  MapSource source;
  source.put("/index.html", "<p>index</p>");
  source.put("/about.html", "<p>about</p>");
  source.put("/docs/index.html", "<p>docs</p>");
  source.put("/app.mjs", "export {}");
  source.streams["/broken.html"] = Bytes{0x1b, 0x01, 0x02};

  struct Case {
    std::string request;
    std::string body;
    std::vector<std::string> asked;
  };
  // A request is tried as it stands, then with .html, then with /index.html added, and last as the
  // top index page; the search ends at the first hit. So /about stops after two keys, while
  // /made-up goes through four. An empty request goes straight to the index. A damaged stream
  // counts as a miss, and a backslash is looked up as a slash.
  const Case cases[] = {
      {"/", "<p>index</p>", {"/", "/.html", "/index.html"}},
      {"", "<p>index</p>", {"/index.html"}},
      {"/about", "<p>about</p>", {"/about", "/about.html"}},
      {"/docs", "<p>docs</p>", {"/docs", "/docs.html", "/docs/index.html"}},
      {"/made-up", "<p>index</p>", {"/made-up", "/made-up.html", "/made-up/index.html", "/index.html"}},
      {"/broken.html", "<p>index</p>", {"/broken.html", "/broken.html.html", "/broken.html/index.html", "/index.html"}},
      {"/app.mjs", "export {}", {"/app.mjs"}},
      // Only one leading "/" goes, so the module's name with a second one is no asset.
      {"//app.mjs", "<p>index</p>", {"//app.mjs", "//app.mjs.html", "//app.mjs/index.html", "/index.html"}},
      {"//", "<p>index</p>", {"//", "//.html", "///index.html", "/index.html"}},
      {"/dir\\app.mjs", "<p>index</p>", {"/dir/app.mjs", "/dir/app.mjs.html", "/dir/app.mjs/index.html", "/index.html"}},
  };
  for (const Case& c : cases) {
    // One source serves all the cases, so the keys of the case before have to go first.
    source.asked.clear();
    auto response = serve_page(source, kPolicy, c.request);
    ASSERT_TRUE(response.has_value()) << c.request;
    EXPECT_EQ(text_of(response->body), c.body) << c.request;
    EXPECT_EQ(source.asked, c.asked) << c.request;
    // The path that was served decides, not the request: /made-up ends at an HTML page and carries
    // a policy, /app.mjs does not.
    bool html = response->path.ends_with(".html");
    EXPECT_EQ(response->content_security_policy.has_value(), html) << c.request;
    if (html) {
      EXPECT_EQ(*response->content_security_policy,
                "default-src 'self'; connect-src ipc: http://ipc.localhost; style-src 'self'; script-src 'self' "
                "'sha256-test'");
    }
  }
}

TEST(PageServer, WithoutAnIndexTheAnswerIsNotFound) {
  MapSource source;
  source.put("/app.mjs", "export {}");
  // The last fallback misses as well here, so even the root has no answer; a direct hit, as below,
  // does not need the index.
  EXPECT_FALSE(serve_page(source, kPolicy, "/").has_value());
  EXPECT_FALSE(serve_page(source, kPolicy, "/nothing").has_value());
  EXPECT_TRUE(serve_page(source, kPolicy, "/app.mjs").has_value());
}

TEST(PageServer, ServesTheEmbeddedPageWithItsPolicyAndOtherFilesWithout) {
  const EmbeddedAssets& assets = embedded_assets();
  auto page = serve_page(assets, kPolicy, "/");
  ASSERT_TRUE(page.has_value());
  // The path names the file that was found, without its leading slash, not the request.
  EXPECT_EQ(page->path, "index.html");
  EXPECT_EQ(page->body, read_file(kUi / "index.html"));
  EXPECT_EQ(page->content_type, "text/html");
  // Appending at the end is enough for the expected text because script-src is the last directive
  // of the configured policy.
  EXPECT_EQ(*page->content_security_policy, std::string(kPolicy) + " " + std::string(module_script_hash()));

  auto module = serve_page(assets, kPolicy, "/uploader.mjs");
  ASSERT_TRUE(module.has_value());
  EXPECT_EQ(module->body, read_file(kUi / "uploader.mjs"));
  EXPECT_EQ(module->content_type, "text/javascript");
  EXPECT_FALSE(module->content_security_policy.has_value());

  for (std::string request : {"//uploader.mjs", "///uploader.mjs"}) {
    auto doubled = serve_page(assets, kPolicy, request);
    ASSERT_TRUE(doubled.has_value()) << request;
    EXPECT_EQ(doubled->path, "index.html") << request;
    EXPECT_EQ(doubled->body, read_file(kUi / "index.html")) << request;
    EXPECT_TRUE(doubled->content_security_policy.has_value()) << request;
  }

  auto badge = serve_page(assets, kPolicy, "/pvp/rank-6.png");
  ASSERT_TRUE(badge.has_value());
  EXPECT_EQ(badge->body, read_file(kUi / "pvp" / "rank-6.png"));
  EXPECT_EQ(badge->content_type, "image/png");
  EXPECT_FALSE(badge->content_security_policy.has_value());

  auto css = serve_page(assets, kPolicy, "/uploader.css");
  ASSERT_TRUE(css.has_value());
  EXPECT_EQ(css->content_type, "text/css");

  // A path without a file gets the index page, and with it the page's policy.
  auto unknown = serve_page(assets, kPolicy, "/settings");
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(unknown->body, read_file(kUi / "index.html"));
  EXPECT_TRUE(unknown->content_security_policy.has_value());
}

TEST(PageServer, ContentTypesFollowTheExtension) {
  // The last entry is a bare name without a dot: its letters alone do not make it an HTML file.
  const std::pair<std::string, std::string> cases[] = {
      {"a.html", "text/html"}, {"a.css", "text/css"},   {"a.mjs", "text/javascript"},
      {"a.js", "text/javascript"}, {"a.png", "image/png"}, {"a.bin", "application/octet-stream"},
      {"html", "application/octet-stream"}};
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(PagePolicy, AddsNoncesAndHashesToTheirDirectivesOnly) {
  const std::string configured(kPolicy);
  // The configured policy names no nonce and no hash of its own, so whatever the calls below show
  // was added by page_policy.
  ASSERT_EQ(configured.find("'nonce-"), std::string::npos) << configured;
  ASSERT_EQ(configured.find("'sha256-"), std::string::npos) << configured;
  EXPECT_EQ(page_policy(configured, {}, {}, {}), configured);
  // The third argument holds script nonces and the fourth style nonces. In script-src the nonces
  // come before the hashes, and the 'self' already there is not added again.
  EXPECT_EQ(page_policy(configured, {"'sha256-A'", "'sha256-B'"}, {"12"}, {"34"}),
            "default-src 'self'; connect-src ipc: http://ipc.localhost; style-src 'self' 'nonce-34'; script-src "
            "'self' 'nonce-12' 'sha256-A' 'sha256-B'");
  // script-src gains a 'self' it did not have along with the hash, while style-src, with nothing
  // to add, keeps its 'none'. The directives are joined again with a semicolon and a blank,
  // although the input had no blank.
  EXPECT_EQ(page_policy("script-src https://x.example;style-src 'none'", {"'sha256-A'"}, {}, {}),
            "script-src https://x.example 'self' 'sha256-A'; style-src 'none'");
}

TEST(PageServer, ReplacesNonceMarkersWithFreshNumbersNamedInThePolicy) {
  MapSource source;
  source.put("/index.html", std::string("<script nonce=\"") + std::string(kScriptNonceMarker) + "\"></script>");
  auto first = serve_page(source, kPolicy, "/");
  auto second = serve_page(source, kPolicy, "/");
  ASSERT_TRUE(first && second);
  std::string page = text_of(first->body);
  EXPECT_EQ(page.find(kScriptNonceMarker), std::string::npos);
  // The first double quote in this page opens the nonce attribute, so the text up to the next one
  // is the number put in for the marker.
  auto start = page.find('"') + 1;
  std::string nonce = page.substr(start, page.find('"', start) - start);
  EXPECT_FALSE(nonce.empty());
  EXPECT_NE(first->content_security_policy->find("'nonce-" + nonce + "'"), std::string::npos);
  // Both answers come from the same source, so the bodies can differ only in the number: it is
  // made anew for each answer.
  EXPECT_NE(text_of(first->body), text_of(second->body));
}

}  // namespace
}  // namespace quorvel::shell
