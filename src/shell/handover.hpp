#pragma once
// What a later launch hands to the running instance: its working directory and its arguments, as
// one text "cwd|arg0|arg1...\0". The same text travels over the Unix socket and in the window
// message of the Windows shell.

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::shell {

struct Handover {
  std::string working_directory;
  std::vector<std::string> arguments;
};

std::string encode_handover(const Handover& handover);
// Takes the text up to the first zero byte and splits it at every "|".
Handover decode_handover(std::string_view message);

}  // namespace quorvel::shell
