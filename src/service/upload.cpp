/*
 * Sends data to the service as encrypted parts and accepts a part only when the reply carries a
 * fitting receipt. run_upload drives one row: its steps yield the key, a seal job and the API
 * base, the job yields the parts, and each part goes through post_encrypted_upload, whose receipts
 * feed the row's reply. For a save, the digest a receipt must repeat is taken from the plaintext
 * before encryption, so it travels beside the ciphertext. Failures come back as messages in
 * std::expected, and the first one ends the run.
 */
#include "service/upload.hpp"

#include "net/app_data.hpp"
#include "net/digest.hpp"
#include "net/json_text.hpp"
#include "net/settings.hpp"
#include "service/sign_in.hpp"

namespace quorvel::service {

using namespace net;
using collection::member_or_null;

namespace {

constexpr std::string_view kNoReceipt = "; no receipt was received";

// Tests the type before get<bool>, which throws on other types; the number 1 or the string "true"
// therefore counts as false.
bool is_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }

}  // namespace

std::string upload_recipient(const platform::Environment& environment) {
  return env_or_default(environment, "QUORVEL_RECIPIENT", kDefaultRecipient);
}

// The limit itself still passes: with a limit of 100, 100 bytes are accepted and 101 are refused.
std::expected<void, std::string> check_upload_size(const UploadDescription& upload, std::size_t size) {
  if (upload.size_limit && size > *upload.size_limit) return std::unexpected(std::string(upload.too_large));
  return {};
}

// Tests each member's type before reading it, so a malformed receipt gives false instead of an
// exception. The digest is compared byte for byte, letter case included.
bool receipt_fits(const ReceiptRule& rule, const Json& receipt, std::string_view digest) {
  const Json& sha = member_or_null(receipt, "sha256");
  if (!sha.is_string() || sha.get_ref<const std::string&>() != digest) return false;
  if (!is_true(member_or_null(receipt, "persisted"))) return false;
  if (rule.untrusted) {
    // `trusted` must be present and false: an absent member arrives as null, is not a boolean and
    // is refused.
    const Json& trusted = member_or_null(receipt, "trusted");
    if (!trusted.is_boolean() || trusted.get<bool>()) return false;
  }
  if (rule.review_state) {
    const Json& review = member_or_null(receipt, "review_state");
    if (!review.is_string()) return false;
    const auto& state = review.get_ref<const std::string&>();
    if (state != "accepted" && state != "rejected" && state != "pending") return false;
  }
  // Only the type counts here, so `created` may be false, but null or an absent member fails once
  // the rule asks for it.
  return !rule.created_flag || member_or_null(receipt, "created").is_boolean();
}

std::expected<Json, std::string> post_encrypted_upload(const UploadDescription& upload, const HttpClientFactory& http,
                                                       std::string_view api_base, std::string_view upload_key,
                                                       std::string ciphertext, std::string_view digest) {
  auto client = build_http_client(http);
  if (!client) return std::unexpected(client.error());
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = std::string(api_base).append(upload.endpoint);
  request.content_type = "application/age";
  request.upload_key = std::string(upload_key);
  request.body = std::move(ciphertext);
  auto reply = client->send(std::move(request));
  if (!reply) return std::unexpected("Quorvel could not be reached" + std::string(kNoReceipt));

  int status = reply->status();
  if (status == 401) return std::unexpected(std::string(kRefusedKeyMessage));
  if (status == 429) {
    // A reply that cannot be read still ends in a rate-limit message: the formatter then gets no
    // value, just the daily-limit text.
    auto value = read_service_reply(std::move(*reply));
    return std::unexpected(
        rate_limit_message(value ? std::optional<Json>(std::move(*value)) : std::nullopt, upload.daily_limit));
  }
  if (status != 200 && status != 202) {
    return std::unexpected(std::string(upload.failed) + " (HTTP " + std::to_string(status) + ")" +
                           std::string(kNoReceipt));
  }

  // A 200 or 202 alone does not make the upload a success. The receipt must also arrive whole
  // within the limit, parse and fit, and each of these failures has its own message.
  auto body = read_body(*reply, kReplyLimit);
  if (!body) {
    return std::unexpected(std::string(body.error() == BodyFailure::too_large ? upload.receipt_too_large
                                                                              : upload.receipt_interrupted));
  }
  auto receipt = read_json(*body);
  if (!receipt) return std::unexpected(std::string(upload.receipt_invalid));
  if (!receipt_fits(upload.receipt, *receipt, digest)) return std::unexpected(std::string(upload.receipt_mismatch));
  return std::move(*receipt);
}

std::expected<std::string, std::string> print_receipt(const Json& receipt) {
  try {
    // The strict handler throws on a string that is not valid UTF-8, and the catch below turns
    // that into the returned message. The false argument leaves non-ASCII characters unescaped.
    return receipt.dump(2, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::expected<std::string, std::string> upload_receipt_display_error(std::expected<std::string, std::string> printed) {
  if (!printed) return std::unexpected("Upload receipt could not be displayed");
  return printed;
}

// Two layers are unwrapped: the outer expected holds a read error, while an empty optional inside
// it means that no key is saved.
std::expected<std::string, std::string> saved_upload_key(const CommandContext& context) {
  auto key = read_saved_sign_in(context);
  if (!key) return std::unexpected(std::move(key.error()));
  if (!*key) return std::unexpected("Sign in before uploading");
  return std::move(**key);
}

std::expected<std::string, std::string> run_upload(const CommandContext& context,
                                                   const UploadRow& row) {
  if (row.check_first) {
    if (auto checked = row.check_first(); !checked) return std::unexpected(std::move(checked.error()));
  }
  auto key = saved_upload_key(context);
  if (!key) return std::unexpected(std::move(key.error()));
  auto seal = row.prepare(*key, upload_recipient(context.environment));
  if (!seal) return std::unexpected(std::move(seal.error()));

  // When the row wants the base late, this is only a successful placeholder that passes the next
  // check and is replaced after sealing. Otherwise a base that cannot be resolved stops the run
  // before any encryption work.
  auto base = row.api_base_after_seal ? std::expected<std::string, std::string>()
                                      : resolve_api_base(context.environment);
  if (!base) return std::unexpected(std::move(base.error()));
  auto sealed = run_encryption_task(context, std::move(*seal));
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  if (row.api_base_after_seal) base = resolve_api_base(context.environment);
  if (!base) return std::unexpected(std::move(base.error()));

  SealedParts& parts = **sealed;
  std::vector<Json> receipts;
  receipts.reserve(parts.size());
  // Parts go out one at a time, and the receipts keep their order. If the part at index 2 of 4
  // fails, 0 and 1 have already been accepted, 3 is not sent, and no reply is built.
  for (std::size_t index = 0; index < parts.size(); ++index) {
    auto body = parts.take_body(index);
    if (!body) return std::unexpected(std::move(body.error()));
    auto receipt =
        post_encrypted_upload(row.description, context.http, *base, *key, std::move(*body), parts.digest(index));
    if (!receipt) return std::unexpected(std::move(receipt.error()));
    receipts.push_back(std::move(*receipt));
  }
  return row.reply(std::move(receipts));
}

std::expected<std::string, std::string> upload_saved_variables(const CommandContext& context, std::string text) {
  const UploadRow row{
      .description = kSaveUpload,
      .prepare = [&text](const std::string&, std::string recipient) -> std::expected<SealJob, std::string> {
        if (auto fits = check_upload_size(kSaveUpload, text.size()); !fits) return std::unexpected(fits.error());
        // Must be computed before the text is moved into the job below. That move takes the
        // captured string's contents, so this prepare step can be used only once per row.
        std::string digest = sha256_hex(text);
        // The job owns the digest, text and recipient because it runs after this lambda has
        // returned; mutable lets it move them onward.
        return [digest = std::move(digest), text = std::move(text), recipient = std::move(recipient)]() mutable
                   -> std::expected<std::unique_ptr<SealedParts>, std::string> {
          auto body = encrypt_collector_save(std::move(text), std::move(recipient));
          if (!body) return std::unexpected(std::move(body.error()));
          return single_part(std::move(digest), std::move(*body));
        };
      },
      .reply = [](std::vector<Json> receipts) { return upload_receipt_display_error(print_receipt(receipts.front())); },
  };
  return run_upload(context, row);
}

}  // namespace quorvel::service
