#include "wrapper/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Case {
  std::vector<const char*> args;  // after the program name
  double trickle_period;
  double nthreads;
  double memory_size_arg;
  int vm_image_number;
  bool register_only;
};

TEST(CommandLineTest, ReadsTheFiveOptionsByTheirExactRule) {
  const Case cases[] = {
      {{}, 0, 0, 0, 0, false},
      {{"--trickle", "600", "--nthreads", "2"}, 600, 2, 0, 0, false},
      // The value argument is compared with the options after it in the same pass.
      {{"--trickle", "--nthreads", "2"}, 0, 2, 0, 0, false},
      {{"--foo", "--vmimage", "3"}, 0, 0, 0, 3, false},
      {{"--memory_size_mb", "2048.5", "--register_only"}, 0, 0, 2048.5, 0, true},
      {{"--register_only", "--vmimage", "7x"}, 0, 0, 0, 7, true},
      {{"--trickle=60", "-trickle", "60"}, 0, 0, 0, 0, false},
      // A value option as the last argument has no value and is ignored.
      {{"--nthreads", "4", "--trickle"}, 0, 4, 0, 0, false},
      {{"--vmimage"}, 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv{"kavlor"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string trace;
    for (const char* a : c.args) trace += std::string(a) + " ";
    SCOPED_TRACE(trace);
    COMMAND_LINE line;
    bool register_only = false;
    parse_command_line(static_cast<int>(argv.size()), argv.data(), line, register_only);
    EXPECT_EQ(line.trickle_period, c.trickle_period);
    EXPECT_EQ(line.nthreads, c.nthreads);
    EXPECT_EQ(line.memory_size_arg, c.memory_size_arg);
    EXPECT_EQ(line.vm_image_number, c.vm_image_number);
    EXPECT_EQ(register_only, c.register_only);
  }
}

}  // namespace
