#include "service/upload.hpp"

#include "service/age.hpp"
#include "net/app_data.hpp"
#include "net/client.hpp"
#include "net/digest.hpp"
#include "net/settings.hpp"

namespace quorvel::service {

using namespace net;

namespace {

constexpr std::string_view kDailyLimit = "You have sent the most uploads allowed for today. Try again tomorrow.";
constexpr std::string_view kNoReceipt = "; no receipt was received";

const Json& member(const Json& receipt, const char* name) {
  static const Json null;
  if (!receipt.is_object()) return null;
  auto found = receipt.find(name);
  return found == receipt.end() ? null : *found;
}

bool receipt_fits(const Json& receipt, const std::string& digest) {
  const Json& sha = member(receipt, "sha256");
  if (!sha.is_string() || sha.get_ref<const std::string&>() != digest) return false;
  const Json& persisted = member(receipt, "persisted");
  if (!persisted.is_boolean() || !persisted.get<bool>()) return false;
  const Json& trusted = member(receipt, "trusted");
  if (!trusted.is_boolean() || trusted.get<bool>()) return false;
  const Json& review = member(receipt, "review_state");
  if (!review.is_string()) return false;
  const auto& state = review.get_ref<const std::string&>();
  if (state != "accepted" && state != "rejected" && state != "pending") return false;
  return member(receipt, "created").is_boolean();
}

}  // namespace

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

std::expected<std::string, std::string> upload_saved_variables(platform::AppHandle& app, std::string text) {
  auto key = read_saved_sign_in(app);
  if (!key) return std::unexpected(key.error());
  if (!*key) return std::unexpected("Sign in before uploading");
  if (text.size() > kCollectorSaveLimit) return std::unexpected("Collector save exceeds 4 MiB");
  auto base = resolve_api_base();
  if (!base) return std::unexpected(base.error());
  std::string recipient = env_or_default("QUORVEL_RECIPIENT", kDefaultRecipient);
  std::string digest = sha256_hex(text);

  auto ciphertext = run_encryption_task<std::string>(
      [text = std::move(text), recipient = std::move(recipient)]() mutable {
        return encrypt_collector_save(std::move(text), std::move(recipient));
      });
  if (!ciphertext) return std::unexpected(ciphertext.error());

  auto client = build_http_client();
  if (!client) return std::unexpected(client.error());
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = *base + "/v1/uploads";
  request.content_type = "application/age";
  request.upload_key = **key;
  request.body = std::move(*ciphertext);
  auto reply = client->send(std::move(request));
  if (!reply) return std::unexpected("Quorvel could not be reached" + std::string(kNoReceipt));

  int status = reply->status();
  if (status == 401) return std::unexpected("This device is not signed in any more. Sign in again.");
  if (status == 429) {
    auto value = read_service_reply(std::move(*reply));
    return std::unexpected(rate_limit_message(value ? std::optional<Json>(std::move(*value)) : std::nullopt, kDailyLimit));
  }
  if (status != 200 && status != 202) {
    return std::unexpected("Upload failed (HTTP " + std::to_string(status) + ")" + std::string(kNoReceipt));
  }

  auto body = read_body(*reply, kReplyLimit);
  if (!body) {
    return std::unexpected(body.error() == BodyFailure::too_large ? "Upload receipt exceeds 8 KiB"
                                                                  : "Upload receipt was interrupted");
  }
  auto receipt = parse_reply_json(*body);
  if (!receipt) return std::unexpected("Upload receipt is invalid");
  if (!receipt_fits(*receipt, digest)) {
    return std::unexpected("Upload receipt did not match the source or stored review state");
  }
  return upload_receipt_display_error(print_receipt(*receipt));
}

}  // namespace quorvel::service
