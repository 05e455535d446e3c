#pragma once
// A generated collector save of nearly 4 MiB, shaped like a real one: a keyed table of 10,000
// long Base64-like strings and nested keyed tables of numbers and short strings.

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvel::bench {

inline std::string generated_save_text(std::size_t target_bytes = 4194304 - 4096) {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

  std::string nested = "[\"zones\"]={";
  for (int table = 0; table < 2000; ++table) {
    // Appended piece by piece: `"text" + std::to_string(...)` trips a false GCC 12 report at -O3.
    nested.append("[\"z").append(std::to_string(table)).append("\"]={");
    for (int n = 0; n < 20; ++n) {
      nested.append("[\"n").append(std::to_string(n)).append("\"]=");
      if (n % 5 == 4) {
        nested.append("-").append(std::to_string(next() % 100000)).append(".").append(std::to_string(next() % 1000));
      } else {
        nested += std::to_string(next() % 10000000);
      }
      nested += ",";
    }
    for (int s = 0; s < 4; ++s) nested += "[\"s" + std::to_string(s) + "\"]=\"Elwynn Forest\\t" + std::to_string(s) + "\",";
    nested += "},\n";
  }
  nested += "},\n";

  const std::string head = "QuorvelDB = {\n[\"version\"]=4,\n[\"build\"]=\"1.15.7\",\n";
  const std::size_t rows = 10000;
  const std::size_t row_overhead = std::string("[\"r00000\"]=\"\",\n").size();
  const std::size_t budget = target_bytes - head.size() - nested.size() - std::string("[\"rows\"]={\n},\n}\n").size();
  const std::size_t length = budget / rows - row_overhead;

  std::string text = head + nested + "[\"rows\"]={\n";
  text.reserve(target_bytes);
  // The game writes a table's keys in its own hash order, not sorted: visit them scrambled.
  for (std::size_t n = 0; n < rows; ++n) {
    const std::size_t row = (n * 7919) % rows;
    std::string key = std::to_string(row);
    text += "[\"r" + std::string(5 - key.size(), '0') + key + "\"]=\"";
    for (std::size_t c = 0; c < length - 2; ++c) text += kAlphabet[next() % 64];
    text += "==\",\n";
  }
  text += "},\n}\n";
  return text;
}

}  // namespace quorvel::bench
