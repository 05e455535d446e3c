#include "service/cache_upload.hpp"

#include <utility>

#include "collection/wdb.hpp"
#include "game/caches.hpp"
#include "game/game_folder.hpp"
#include "net/digest.hpp"
#include "service/age.hpp"

namespace quorvel::service {

std::expected<CacheBundleText, std::string> prepare_cache_bundle(const net::CommandContext& context) {
  auto root = game::resolve_game_root(context.environment);
  if (!root) return std::unexpected(std::move(root.error()));
  auto caches = game::load_game_caches(*root, *context.files);
  if (!caches) return std::unexpected(std::move(caches.error()));
  CacheBundleText bundle{.text = game::cache_bundle(*caches), .digest = {}};
  caches->clear();  // the files' bytes are in the bundle now; free them before the read-back inflates it
  // Only a bundle that the strict reader accepts goes out; the documents it gives are dropped.
  if (auto read_back = collection::decode_cache_bundle(bundle.text); !read_back) {
    return std::unexpected(std::move(read_back.error()));
  }
  bundle.digest = net::sha256_hex(bundle.text);
  return bundle;
}

std::expected<std::string, std::string> encrypt_cache_upload(const net::CommandContext& context, std::string bundle,
                                                             std::string recipient) {
  return run_encryption_task(context, [bundle = std::move(bundle), recipient = std::move(recipient)]() mutable {
    return encrypt_cache_bundle(std::move(bundle), std::move(recipient));
  });
}

std::expected<std::string, std::string> cache_receipt_display_error(std::expected<std::string, std::string> printed) {
  if (!printed) return std::unexpected("Cache receipt could not be displayed");
  return printed;
}

std::expected<std::string, std::string> upload_game_cache(const net::CommandContext& context,
                                                          platform::AppHandle& app) {
  auto key = saved_upload_key(context, app);
  if (!key) return std::unexpected(std::move(key.error()));
  auto bundle = prepare_cache_bundle(context);
  if (!bundle) return std::unexpected(std::move(bundle.error()));
  auto base = net::resolve_api_base(context.environment);
  if (!base) return std::unexpected(std::move(base.error()));

  auto ciphertext = encrypt_cache_upload(context, std::move(bundle->text), upload_recipient(context.environment));
  if (!ciphertext) return std::unexpected(std::move(ciphertext.error()));

  auto receipt = post_encrypted_upload(kCacheUpload, context.http, *base, *key, std::move(*ciphertext), bundle->digest);
  if (!receipt) return std::unexpected(std::move(receipt.error()));
  return cache_receipt_display_error(print_receipt(*receipt));
}

}  // namespace quorvel::service
