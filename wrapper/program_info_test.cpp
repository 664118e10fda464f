/*
 * Checks the informational options and the quoting of the command line through the public
 * functions, with the printed text captured in memory.
 */
#include "wrapper/program_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string printed(std::initializer_list<const char*> args, bool& handled) {
  std::vector<const char*> argv(args);
  char* buffer = nullptr;
  size_t size = 0;
  // The stream allocates and grows the buffer itself; buffer and size are only settled by the
  // fclose below, and the caller must free the buffer.
  FILE* out = open_memstream(&buffer, &size);
  handled = print_program_info(static_cast<int>(argv.size()), argv.data(), out);
  fclose(out);
  std::string text(buffer, size);
  free(buffer);
  return text;
}

TEST(ProgramInfo, HelpAndVersionAreAnsweredAndEverythingElseIsLeftToTheJob) {
  bool handled = false;
  EXPECT_EQ(printed({"kavlor", "--version"}, handled), "kavlor 7.7.26184\n");
  EXPECT_TRUE(handled);
  // rfind from position 0 can match only at the start, so 0 means the text begins with the usage
  // line.
  EXPECT_EQ(printed({"kavlor", "--trickle", "60", "--help"}, handled).rfind("Usage: kavlor", 0),
            0u);
  EXPECT_TRUE(handled);
  // Neither "-h" nor a longer word starting with "--help" counts as a request for help.
  EXPECT_EQ(printed({"kavlor", "--trickle", "60", "-h", "--helpful"}, handled), "");
  EXPECT_FALSE(handled);
}

TEST(ProgramInfo, TheCommandLineQuotesWhatAShellWouldSplit) {
  const char* argv[] = {"/usr/lib/kavlor", "--trickle", "60", "a b", "it's", ""};
  EXPECT_EQ(command_line_text(6, argv),
            "/usr/lib/kavlor --trickle 60 'a b' 'it'\\''s' ''");
}

}  // namespace
