// A stand-in for Windows' tasklist, for the tests of the game-running check (Wine's own prints
// nothing). Put in the folder that a test names as the system folder, it records the path it was
// started from and then its arguments, one per line, in tasklist-arguments.txt in the current folder,
// then creates an empty tasklist-arguments.txt.done beside it to say the record is whole, and prints
// process-list.txt from the current folder as its process list; without that file it prints nothing.

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "support/stand_in_program.hpp"

int main(int argc, char** argv) {
  {
    std::ofstream arguments("tasklist-arguments.txt", std::ios::binary | std::ios::trunc);
    arguments << quorvel::test::own_program_path() << '\n';
    for (int i = 1; i < argc; ++i) arguments << argv[i] << '\n';
  }
  std::ofstream("tasklist-arguments.txt.done", std::ios::binary | std::ios::trunc);
  // The list's bytes as they are, line ends included.
  _setmode(_fileno(stdout), _O_BINARY);
  std::ifstream list("process-list.txt", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(list)), std::istreambuf_iterator<char>());
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
