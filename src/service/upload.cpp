#include "service/upload.hpp"

#include "net/app_data.hpp"
#include "net/digest.hpp"
#include "net/json_text.hpp"
#include "net/settings.hpp"

namespace quorvel::service {

using namespace net;

namespace {

constexpr std::string_view kNoReceipt = "; no receipt was received";

bool is_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }

}  // namespace

std::string upload_recipient(const platform::Environment& environment) {
  return env_or_default(environment, "QUORVEL_RECIPIENT", kDefaultRecipient);
}

std::expected<void, std::string> check_upload_size(const UploadDescription& upload, std::size_t size) {
  if (upload.size_limit && size > *upload.size_limit) return std::unexpected(std::string(upload.too_large));
  return {};
}

bool receipt_fits(const ReceiptRule& rule, const Json& receipt, std::string_view digest) {
  const Json& sha = member_or_null(receipt, "sha256");
  if (!sha.is_string() || sha.get_ref<const std::string&>() != digest) return false;
  if (!is_true(member_or_null(receipt, "persisted"))) return false;
  if (rule.untrusted) {
    const Json& trusted = member_or_null(receipt, "trusted");
    if (!trusted.is_boolean() || trusted.get<bool>()) return false;
  }
  if (rule.review_state) {
    const Json& review = member_or_null(receipt, "review_state");
    if (!review.is_string()) return false;
    const auto& state = review.get_ref<const std::string&>();
    if (state != "accepted" && state != "rejected" && state != "pending") return false;
  }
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
  if (status == 401) return std::unexpected("This device is not signed in any more. Sign in again.");
  if (status == 429) {
    auto value = read_service_reply(std::move(*reply));
    return std::unexpected(
        rate_limit_message(value ? std::optional<Json>(std::move(*value)) : std::nullopt, upload.daily_limit));
  }
  if (status != 200 && status != 202) {
    return std::unexpected(std::string(upload.failed) + " (HTTP " + std::to_string(status) + ")" +
                           std::string(kNoReceipt));
  }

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

std::expected<std::string, std::string> run_encryption_task(const CommandContext& context, EncryptionJob job) {
  try {
    return context.encryption(std::move(job));
  } catch (...) {
    return std::unexpected("Encryption worker failed");
  }
}

std::expected<std::string, std::string> print_receipt(const Json& receipt) {
  try {
    return receipt.dump(2, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::expected<std::string, std::string> upload_receipt_display_error(std::expected<std::string, std::string> printed) {
  if (!printed) return std::unexpected("Upload receipt could not be displayed");
  return printed;
}

std::expected<std::string, std::string> saved_upload_key(const CommandContext& context, platform::AppHandle& app) {
  auto key = read_saved_sign_in(app, *context.files);
  if (!key) return std::unexpected(std::move(key.error()));
  if (!*key) return std::unexpected("Sign in before uploading");
  return std::move(**key);
}

std::expected<std::string, std::string> upload_saved_variables(const CommandContext& context,
                                                               platform::AppHandle& app, std::string text) {
  auto key = saved_upload_key(context, app);
  if (!key) return std::unexpected(std::move(key.error()));
  if (auto fits = check_upload_size(kSaveUpload, text.size()); !fits) return std::unexpected(fits.error());
  auto base = resolve_api_base(context.environment);
  if (!base) return std::unexpected(base.error());
  std::string recipient = upload_recipient(context.environment);
  std::string digest = sha256_hex(text);

  auto ciphertext = run_encryption_task(context, [text = std::move(text), recipient = std::move(recipient)]() mutable {
    return encrypt_collector_save(std::move(text), std::move(recipient));
  });
  if (!ciphertext) return std::unexpected(ciphertext.error());

  auto receipt = post_encrypted_upload(kSaveUpload, context.http, *base, *key, std::move(*ciphertext), digest);
  if (!receipt) return std::unexpected(std::move(receipt.error()));
  return upload_receipt_display_error(print_receipt(*receipt));
}

}  // namespace quorvel::service
