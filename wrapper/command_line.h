// The wrapper's command line: five options, anything else ignored.
#ifndef KAVLOR_WRAPPER_COMMAND_LINE_H
#define KAVLOR_WRAPPER_COMMAND_LINE_H

struct COMMAND_LINE {
  double trickle_period = 0;   // "--trickle": seconds between trickle-ups; 0 = off
  double nthreads = 0;         // "--nthreads": CPU count wanted; 0 = not given
  double memory_size_arg = 0;  // "--memory_size_mb": MB; 0 = not given
  int vm_image_number = 0;     // "--vmimage": disk image vm_image_N.vdi; 0 = not given
};

// Reads argv[1..argc-1]. Each argument is compared, whole, with "--trickle",
// "--nthreads", "--memory_size_mb", "--vmimage" and "--register_only" in
// that order within one pass; a value option takes the next argument as its
// value (atof, atoi for "--vmimage"), and the options after it in the same
// pass are compared with that value argument. A value option given as the
// last argument is ignored. "--register_only" sets `register_only` and takes
// no value.
void parse_command_line(int argc, const char* const* argv, COMMAND_LINE& line,
                        bool& register_only);

#endif  // KAVLOR_WRAPPER_COMMAND_LINE_H
