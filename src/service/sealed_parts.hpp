#pragma once
// What an upload has once it is encrypted: its parts in the order they are posted, each with the
// digest of its plaintext that its receipt must name. The save and the cache are one part each; a
// combat log is one part per chunk, and those may wait in a file until they are sent.

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

namespace quorvel::service {

class SealedParts {
 public:
  virtual ~SealedParts() = default;

  virtual std::size_t size() const = 0;
  virtual const std::string& digest(std::size_t index) const = 0;
  // The body of a part, handed over (each is posted once), or why it cannot be had.
  virtual std::expected<std::string, std::string> take_body(std::size_t index) = 0;

 protected:
  SealedParts() = default;
  SealedParts(SealedParts&&) = default;
  SealedParts& operator=(SealedParts&&) = default;
};

// One armoured body held in memory.
std::unique_ptr<SealedParts> single_part(std::string digest, std::string body);

}  // namespace quorvel::service
