// The hand-over message a later launch sends: any bytes decode, and encoding the result gives the
// message back up to its first zero byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/single_instance.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  const quorvel::shell::Handover handover = quorvel::shell::decode_handover(message);
  std::string expected(message.substr(0, message.find('\0')));
  expected.push_back('\0');
  if (quorvel::shell::encode_handover(handover) != expected) std::abort();
  for (const std::string& argument : handover.arguments) {
    if (argument.find('|') != std::string::npos || argument.find('\0') != std::string::npos) std::abort();
  }
  return 0;
}
