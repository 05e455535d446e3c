#pragma once
// Uploads to the service. Each upload is one row: a description (where it goes, how large it may
// be, what the player is told, which receipt counts) and how it comes to its encrypted parts and
// its reply. One function runs every row, and one posts each age-encrypted part and checks the
// receipt that comes back. The save upload is the first of them.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "collection/json.hpp"
#include "collection/saved_table.hpp"
#include "net/client.hpp"
#include "net/command_context.hpp"
#include "service/age.hpp"
#include "service/sealed_parts.hpp"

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

inline constexpr std::string_view kEncryptionWorkerFailed = "Encryption worker failed";

// Runs `job` (anything that gives a std::expected with a message) through the context's encryption
// runner, the blocking pool in the program, and waits for it. A worker that ends abnormally, or a
// runner that never ran the job, gives "Encryption worker failed"; the job's own message passes
// through.
template <typename Job>
std::invoke_result_t<Job&> run_encryption_task(const net::CommandContext& context, Job job) {
  std::optional<std::invoke_result_t<Job&>> result;
  try {
    // The runner waits for the job, so the job may write into this frame.
    context.encryption([&] { result.emplace(job()); });
  } catch (...) {
    return std::unexpected(std::string(kEncryptionWorkerFailed));
  }
  if (!result) return std::unexpected(std::string(kEncryptionWorkerFailed));
  return std::move(*result);
}

// The upload key every upload is sent under, read through the context's file module: the key, the
// reader's own message, or "Sign in before uploading" when none is saved.
std::expected<std::string, std::string> saved_upload_key(const net::CommandContext& context);

// Makes an upload's encrypted parts; it runs on the context's encryption runner.
using SealJob = std::function<std::expected<std::unique_ptr<SealedParts>, std::string>()>;

// One upload: its description and the steps that are its own. run_upload takes them in this order,
// and the first failure is the command's message:
//   check_first, the saved upload key, prepare, [the API base], seal on the encryption runner,
//   [the API base when api_base_after_seal], every part posted with its receipt checked, reply.
struct UploadRow {
  const UploadDescription& description;
  // What is checked before the saved sign-in is read; nothing when empty.
  std::function<std::expected<void, std::string>()> check_first = {};
  // On the command's own thread, with the upload key and the recipient: the checks and the work
  // that need no worker. It gives the job that encrypts.
  std::function<std::expected<SealJob, std::string>(const std::string& upload_key, std::string recipient)> prepare;
  // Whether the API base is resolved only once the parts are made instead of before they are.
  bool api_base_after_seal = false;
  // The command's answer from the receipts of every part, in order.
  std::function<std::expected<std::string, std::string>(std::vector<collection::Json> receipts)> reply;
};

// Runs the row: one message, or its reply.
std::expected<std::string, std::string> run_upload(const net::CommandContext& context,
                                                   const UploadRow& row);

// The command: the receipt pretty-printed (keys sorted, two-space indentation), or one message.
std::expected<std::string, std::string> upload_saved_variables(const net::CommandContext& context, std::string text);

// Passes a printed receipt through; any failure of the printer becomes
// "Upload receipt could not be displayed".
std::expected<std::string, std::string> upload_receipt_display_error(std::expected<std::string, std::string> printed);

// The receipt as two-space indented JSON with sorted keys; the printer's own text on failure.
std::expected<std::string, std::string> print_receipt(const collection::Json& receipt);

}  // namespace quorvel::service
