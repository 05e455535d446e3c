#pragma once
// Uploads to the service. Each upload is one description (where it goes, how large it may be, what
// the player is told, which receipt counts), and one function posts the age-encrypted body and
// checks the receipt that comes back. The save upload is the first of them.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "collection/json.hpp"
#include "collection/lib.hpp"
#include "net/client.hpp"
#include "net/command_context.hpp"
#include "platform/app_handle.hpp"
#include "service/age.hpp"

namespace quorvel::service {

// What a receipt must say besides `sha256` (exactly the digest of what was sent) and `persisted`
// (the boolean true). A member that is absent, or a receipt that is not an object, fits nothing.
struct ReceiptRule {
  bool untrusted = false;     // `trusted` is the boolean false
  bool review_state = false;  // `review_state` is "accepted", "rejected" or "pending"
  bool created_flag = false;  // `created` is a boolean, either value
};

struct UploadDescription {
  std::string_view endpoint;  // after the API base
  // The largest body (before encryption) that is sent, and the refusal of a larger one; without a
  // limit the body is bounded by whatever it is made from.
  std::optional<std::size_t> size_limit;
  std::string_view too_large;
  // Any status but 200, 202, 401 and 429: "{failed} (HTTP {status}); no receipt was received".
  std::string_view failed;
  // The 429 text when the service does not say it is busy.
  std::string_view daily_limit;
  // A receipt over 8 KiB, broken off, not JSON, or not fitting the rule.
  std::string_view receipt_too_large;
  std::string_view receipt_interrupted;
  std::string_view receipt_invalid;
  std::string_view receipt_mismatch;
  ReceiptRule receipt;
};

inline constexpr UploadDescription kSaveUpload{
    .endpoint = "/v1/uploads",
    .size_limit = collection::kMaxSaveBytes,
    .too_large = kCollectorSaveTooLarge,
    .failed = "Upload failed",
    .daily_limit = "You have sent the most uploads allowed for today. Try again tomorrow.",
    .receipt_too_large = "Upload receipt exceeds 8 KiB",
    .receipt_interrupted = "Upload receipt was interrupted",
    .receipt_invalid = "Upload receipt is invalid",
    .receipt_mismatch = "Upload receipt did not match the source or stored review state",
    .receipt = {.untrusted = true, .review_state = true, .created_flag = true},
};

// The age recipient every upload is encrypted to: QUORVEL_RECIPIENT, or the service's own.
std::string upload_recipient(const platform::Environment& environment);

// The description's refusal when `size` bytes are more than it sends.
std::expected<void, std::string> check_upload_size(const UploadDescription& upload, std::size_t size);

// Whether the receipt names `digest` and fits the rule.
bool receipt_fits(const ReceiptRule& rule, const collection::Json& receipt, std::string_view digest);

// Posts the age armour `ciphertext` to the API base and the description's endpoint under the upload
// key, with a client of `http`, and gives the receipt once it fits `digest` (the SHA-256 of the
// plaintext). Otherwise one message: "Quorvel could not be reached; no receipt was received",
// "This device is not signed in any more. Sign in again.", the 429 text, the status refusal or one
// of the description's receipt messages.
std::expected<collection::Json, std::string> post_encrypted_upload(const UploadDescription& upload,
                                                                   const net::HttpClientFactory& http,
                                                                   std::string_view api_base,
                                                                   std::string_view upload_key, std::string ciphertext,
                                                                   std::string_view digest);

// Runs an encryption job through the context's encryption runner (the blocking pool) and waits for
// it; a worker that ends abnormally gives "Encryption worker failed". The job's own message passes
// through.
std::expected<std::string, std::string> run_encryption_task(const net::CommandContext& context, net::EncryptionJob job);

// The upload key every upload is sent under, read through the context's file module: the key, the
// reader's own message, or "Sign in before uploading" when none is saved.
std::expected<std::string, std::string> saved_upload_key(const net::CommandContext& context, platform::AppHandle& app);

// The command: the receipt pretty-printed (keys sorted, two-space indentation), or one message.
std::expected<std::string, std::string> upload_saved_variables(const net::CommandContext& context,
                                                               platform::AppHandle& app, std::string text);

// Passes a printed receipt through; any failure of the printer becomes
// "Upload receipt could not be displayed".
std::expected<std::string, std::string> upload_receipt_display_error(std::expected<std::string, std::string> printed);

// The receipt as two-space indented JSON with sorted keys; the printer's own text on failure.
std::expected<std::string, std::string> print_receipt(const collection::Json& receipt);

}  // namespace quorvel::service
