/*
 * Supplies the cache-specific steps of an upload and leaves running them to run_upload. The
 * prepare step gathers and checks the bundle, then returns a job that encrypts it; the reply step
 * prints the receipt. Errors from the bundle and from encryption pass through with their text
 * unchanged.
 */
#include "service/cache_upload.hpp"

#include <utility>

#include "collection/wdb.hpp"
#include "game/caches.hpp"
#include "game/game_folder.hpp"
#include "net/digest.hpp"
#include "service/age.hpp"

namespace quorvel::service {

std::expected<CacheBundleText, std::string> prepare_cache_bundle(const net::CommandContext& context) {
  auto root = game::resolve_game_root(context.environment, *context.files);
  if (!root) return std::unexpected(std::move(root.error()));
  auto caches = game::load_game_caches(*root, *context.files);
  if (!caches) return std::unexpected(std::move(caches.error()));
  CacheBundleText bundle{.text = game::cache_bundle(*caches), .digest = {}};
  caches->clear();  // the files' bytes are in the bundle now; free them before the read-back inflates it
  // Only a bundle that the strict reader accepts goes out; the documents it gives are dropped.
  if (auto read_back = collection::decode_cache_bundle(bundle.text); !read_back) {
    return std::unexpected(std::move(read_back.error()));
  }
  // The digest is of the plain bundle text, not of the ciphertext, so it has to be taken before
  // encryption.
  bundle.digest = net::sha256_hex(bundle.text);
  return bundle;
}

std::expected<std::string, std::string> cache_receipt_display_error(std::expected<std::string, std::string> printed) {
  // The printer's own message is dropped in favour of this fixed one.
  if (!printed) return std::unexpected("Cache receipt could not be displayed");
  return printed;
}

std::expected<std::string, std::string> upload_game_cache(const net::CommandContext& context) {
  const UploadRow row{
      .description = kCacheUpload,
      .prepare = [&context](const std::string&, std::string recipient) -> std::expected<SealJob, std::string> {
        auto bundle = prepare_cache_bundle(context);
        if (!bundle) return std::unexpected(std::move(bundle.error()));
        // The job owns the bundle and recipient and moves them out when run, hence mutable; it can
        // be run only once.
        return [bundle = std::move(*bundle), recipient = std::move(recipient)]() mutable
                   -> std::expected<std::unique_ptr<SealedParts>, std::string> {
          auto body = encrypt_cache_bundle(std::move(bundle.text), std::move(recipient));
          if (!body) return std::unexpected(std::move(body.error()));
          return single_part(std::move(bundle.digest), std::move(*body));
        };
      },
      .reply = [](std::vector<collection::Json> receipts) {
        // front() needs at least one receipt in the list.
        return cache_receipt_display_error(print_receipt(receipts.front()));
      },
  };
  return run_upload(context, row);
}

}  // namespace quorvel::service
