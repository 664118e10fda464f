#include "wrapper/command_line.h"

#include <cstdlib>
#include <cstring>

namespace {

// When argv[i] is `option` and a value follows, moves i to the value and
// returns true.
bool take_value(int argc, const char* const* argv, int& i, const char* option) {
  if (strcmp(argv[i], option) != 0 || i + 1 >= argc) return false;
  ++i;
  return true;
}

}  // namespace

void parse_command_line(int argc, const char* const* argv, COMMAND_LINE& line,
                        bool& register_only) {
  for (int i = 1; i < argc; ++i) {
    if (take_value(argc, argv, i, "--trickle")) line.trickle_period = atof(argv[i]);
    if (take_value(argc, argv, i, "--nthreads")) line.nthreads = atof(argv[i]);
    if (take_value(argc, argv, i, "--memory_size_mb")) line.memory_size_arg = atof(argv[i]);
    if (take_value(argc, argv, i, "--vmimage")) line.vm_image_number = atoi(argv[i]);
    if (strcmp(argv[i], "--register_only") == 0) register_only = true;
  }
}
