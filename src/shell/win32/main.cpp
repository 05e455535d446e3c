// Quorvel Uploader on Windows: the desktop program's entry.

#include "shell/win32/run_app.hpp"

int main() { quorvel::shell::win32::run_app(); }
