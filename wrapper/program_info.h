// What kavlor says about itself: its help and version for a person at a
// terminal (the client never asks), and its command line for the log.
#ifndef KAVLOR_WRAPPER_PROGRAM_INFO_H
#define KAVLOR_WRAPPER_PROGRAM_INFO_H

#include <cstdio>
#include <string>

// When an argument is "--help" or "--version": prints the help or the
// version to `out` and returns true; the caller then exits 0 without
// touching the directory. False otherwise (nothing printed).
bool print_program_info(int argc, const char* const* argv, FILE* out);

// The command line as one text, each argument quoted in single quotes when
// it holds anything but letters, digits and "-_./=:,+".
std::string command_line_text(int argc, const char* const* argv);

#endif  // KAVLOR_WRAPPER_PROGRAM_INFO_H
