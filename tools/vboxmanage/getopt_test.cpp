/*
 * Checks how GETOPT classifies a command line and how the two value parsers accept or refuse text.
 * The first test builds a new GETOPT over DEFS for each case and looks only at its first result,
 * so no case depends on another.
 */
#include "tools/vboxmanage/getopt.h"

#include <gtest/gtest.h>

namespace vboxsim {
namespace {

// The first flag says that the option takes a value, the second that a number may follow its name.
// --nic and --nictype share a prefix, so --nictype2 must not be read as --nic.
const std::vector<OPTION_DEF> DEFS = {{"--memory", true, false}, {"--nic", true, true},
                                      {"--nictype", true, true}, {"--register", false, false}};

TEST(Getopt, ExactIndexedInlineAndUnknown) {
  struct Case {
    std::vector<std::string> args;
    GETOPT_KIND kind;
    const char* name;
    const char* value;
    int index;
  } cases[] = {
      {{"--memory", "512"}, GETOPT_KIND::OPTION, "--memory", "512", 0},
      {{"--memory=512"}, GETOPT_KIND::OPTION, "--memory", "512", 0},
      {{"--nic1", "nat"}, GETOPT_KIND::OPTION, "--nic", "nat", 1},
      {{"--nictype2", "virtio"}, GETOPT_KIND::OPTION, "--nictype", "virtio", 2},
      {{"--mem", "512"}, GETOPT_KIND::UNKNOWN, "", "", 0},        // no abbreviations
      {{"--Memory", "512"}, GETOPT_KIND::UNKNOWN, "", "", 0},     // case-sensitive
      {{"--nicx", "nat"}, GETOPT_KIND::UNKNOWN, "", "", 0},
      {{"--memory"}, GETOPT_KIND::MISSING_VALUE, "--memory", "", 0},
      {{"--register=yes"}, GETOPT_KIND::UNKNOWN, "", "", 0},
      {{"name"}, GETOPT_KIND::POSITIONAL, "", "name", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    GETOPT g(c.args, 0, DEFS);
    GETOPT_RESULT r = g.next();
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.name, c.name);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.index, c.index);
  }
}

TEST(Getopt, BooleansAndNumbers) {
  bool b = false;
  EXPECT_TRUE(parse_on_off("ON", b) && b);
  EXPECT_TRUE(parse_on_off("off", b) && !b);
  EXPECT_FALSE(parse_on_off("maybe", b));
  unsigned long long n = 0;
  EXPECT_TRUE(parse_uint("3", n) && n == 3);
  // The whole text must be a number: trailing letters and empty text both fail.
  EXPECT_FALSE(parse_uint("3x", n));
  EXPECT_FALSE(parse_uint("", n));
}

}  // namespace
}  // namespace vboxsim
