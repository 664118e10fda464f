/*
 * Checks the suggestions for a table of mistyped names, with a limit of three edits, and the
 * distance function itself on two small pairs.
 */
#include "lib/nearest_name.h"

#include <gtest/gtest.h>

namespace {

TEST(NearestName, FindsTheNameATypoCameFrom) {
  const std::vector<std::string> names = {"completion_trigger_file", "heartbeat_filename",
                                          "enable_network"};
  struct Case {
    const char* word;
    const char* nearest;
  } cases[] = {{"completion_trigger_fiel", "completion_trigger_file"},
               {"completion_triger_file", "completion_trigger_file"},
               {"heartbeat_file_name", "heartbeat_filename"},
               {"enable_networking", "enable_network"},
               {"enable_network", ""},
               {"something_else", ""}};
  // enable_networking sits exactly on the limit: three letters have to go.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(nearest_name(c.word, names, 3), c.nearest);
  }
  // As two substitutions, without the swap rule, this would cost 2.
  EXPECT_EQ(edit_distance("ab", "ba"), 1);
  EXPECT_EQ(edit_distance("", "abc"), 3);
}

}  // namespace
