/*
 * Wraps one digest and one encrypted body as a list of parts of length one, so an upload with a
 * single body can be posted like one with many parts.
 */
#include "service/sealed_parts.hpp"

#include <utility>

namespace quorvel::service {

namespace {

class SinglePart final : public SealedParts {
 public:
  SinglePart(std::string digest, std::string body) : digest_(std::move(digest)), body_(std::move(body)) {}

  std::size_t size() const override { return 1; }
  const std::string& digest(std::size_t) const override { return digest_; }
  // Moves the body out, so it can be taken only once; the digest stays for checking the receipt.
  std::expected<std::string, std::string> take_body(std::size_t) override { return std::move(body_); }

 private:
  std::string digest_;
  std::string body_;
};

}  // namespace

std::unique_ptr<SealedParts> single_part(std::string digest, std::string body) {
  return std::make_unique<SinglePart>(std::move(digest), std::move(body));
}

}  // namespace quorvel::service
