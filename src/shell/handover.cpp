/*
 * Flattens a later launch's directory and arguments into one zero-terminated text and splits such
 * a text back into the two.
 */
#include "shell/handover.hpp"

namespace quorvel::shell {

std::string encode_handover(const Handover& handover) {
  std::string message = handover.working_directory;
  for (const auto& argument : handover.arguments) message.append("|").append(argument);
  message.push_back('\0');
  return message;
}

Handover decode_handover(std::string_view message) {
  auto end = message.find('\0');
  if (end != std::string_view::npos) message = message.substr(0, end);
  Handover handover;
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    auto bar = message.find('|', start);
    std::string piece(message.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (first) {
      handover.working_directory = std::move(piece);
      first = false;
    } else {
      handover.arguments.push_back(std::move(piece));
    }
    // Tested after the piece is stored, so an empty text gives an empty directory and no
    // arguments, and "/home|a|" gives "/home", "a" and an empty last argument.
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return handover;
}

}  // namespace quorvel::shell
