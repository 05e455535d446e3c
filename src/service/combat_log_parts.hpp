#pragma once
// The encrypted parts of one combat log, from the moment each is made until it is sent. A log can
// be gigabytes long, so the parts are not all held in memory: they stay there only up to a bound,
// and the rest wait in one private temporary file in the app data folder that goes away with the
// store.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.hpp"
#include "service/sealed_parts.hpp"

namespace quorvel::service {

// What the player is told when the temporary file cannot be written or read back.
inline constexpr std::string_view kCombatLogNotHeld = "This combat log could not be held for sending";

// The temporary file is made beside this name in the app data folder (as a hidden, unique name).
inline constexpr std::string_view kCombatLogSpillName = "combat-log-parts";

// Parts stay in memory while together they come to at most this many bytes of armour.
inline constexpr std::size_t kCombatLogPartsInMemoryBytes = std::size_t{32} << 20;

class CombatLogPartStore final : public SealedParts {
 public:
  // `folder` is where the temporary file goes (the app data folder), made only when needed.
  CombatLogPartStore(platform::Files& files, std::filesystem::path folder,
                     std::size_t memory_bound = kCombatLogPartsInMemoryBytes);
  CombatLogPartStore(CombatLogPartStore&&) noexcept;
  CombatLogPartStore& operator=(CombatLogPartStore&&) noexcept;
  ~CombatLogPartStore() override;

  // Keeps the next part: its digest and the armoured ciphertext. kCombatLogNotHeld when it had to
  // go to the temporary file and could not be written there.
  std::expected<void, std::string> add(std::string digest, std::string body);

  std::size_t size() const override { return parts_.size(); }
  const std::string& digest(std::size_t index) const override { return parts_.at(index).digest; }
  // The body of a part, handed over (each is sent once): moved out of memory, or read back from the
  // temporary file. kCombatLogNotHeld when it cannot be read back.
  std::expected<std::string, std::string> take_body(std::size_t index) override;

  // Forgets every part and removes the temporary file.
  void clear();

  // Where the temporary file is, while there is one (empty otherwise).
  std::filesystem::path spill_path() const;

 private:
  struct Part {
    std::string digest;
    std::string body;  // empty when it waits in the file
    bool in_file = false;
    std::uint64_t offset = 0;
    std::size_t length = 0;
  };
  struct SpillFile;

  std::expected<void, std::string> spill(Part& part, std::string_view body);

  platform::Files* files_;
  std::filesystem::path folder_;
  std::size_t memory_bound_;
  std::size_t in_memory_ = 0;
  std::vector<Part> parts_;
  std::unique_ptr<SpillFile> spill_;
};

}  // namespace quorvel::service
