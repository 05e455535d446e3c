// Quorvel Uploader: the desktop program's entry.

#include "shell/gtk/gtk_shell.hpp"

int main(int argc, char** argv) { return quorvel::shell::run_app(argc, argv); }
