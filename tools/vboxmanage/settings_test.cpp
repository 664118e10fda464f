/*
 * Checks how the settings text is parsed and how fault rules are matched and used up. Parsing is
 * tested on strings alone; the countdown test works on a real file in a temporary home, because
 * the remaining count is kept there between loads. The tests with rules that do not run out pass a
 * home that does not exist, as such rules fire without touching the file.
 */
#include "tools/vboxmanage/settings.h"

#include <gtest/gtest.h>

#include "tools/vboxmanage/store.h"
#include "tools/vboxmanage/test_support.h"

namespace vboxsim {
namespace {

// The last two lines are the problems: "bogus" is no directive, and "x" is no count. The comment
// line is neither a rule nor a problem, which leaves four rules.
TEST(Settings, ReadsDirectivesAndRules) {
  SETTINGS s = parse_settings(
      "# comment\nversion 4.3.0\nhost windows\nextpack none\nnet-rate 1000\n"
      "launcher-warning kernel-module list.hostinfo\n"
      "fail modifyvm 2 session-locked\nwarn * 1 some warning text\nhang controlvm.pause * 0.5\n"
      "start-failure 1 vtx-disabled\nbogus line\nfail modifyvm x session-locked\n");
  EXPECT_EQ(s.version.text, "4.3.0r89960");
  EXPECT_EQ(s.host, HOST_OS::WINDOWS);
  EXPECT_EQ(s.extpack, "none");
  EXPECT_DOUBLE_EQ(s.net_rate, 1000);
  EXPECT_EQ(s.launcher_warning, "kernel-module");
  EXPECT_EQ(s.launcher_warning_command, "list.hostinfo");
  ASSERT_EQ(s.faults.size(), 4u);
  EXPECT_EQ(s.faults[1].argument, "some warning text");
  EXPECT_EQ(s.faults[2].count, -1);
  EXPECT_EQ(s.faults[3].kind, "start-failure");
  EXPECT_EQ(s.problems.size(), 2u);
}

// Both ends of the range, 0 and 256, are accepted; one step beyond either end the default of 12
// stays and the line is reported.
TEST(Settings, ThreadsOfTheVmProcess) {
  EXPECT_EQ(parse_settings("").vm_threads, 12);
  struct Case {
    const char* line;
    int threads;
    bool read;
  } const cases[] = {
      {"vm-threads 40\n", 40, true},      {"vm-threads 0\n", 0, true},
      {"vm-threads 256\n", 256, true},    {"vm-threads 257\n", 12, false},
      {"vm-threads -1\n", 12, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const SETTINGS s = parse_settings(c.line);
    EXPECT_EQ(s.vm_threads, c.threads);
    EXPECT_EQ(s.problems.empty(), c.read);
  }
}

// With a count of 2, "modifyvm" does not match and costs nothing, the next two keys bring the
// count to 1 and then 0, and the fourth call finds the rule used up. The rewritten line loses its
// trailing comment, while the version line stays as it was.
TEST(Settings, RulesCountDownInTheFile) {
  TEMP_HOME t;
  t.write_settings("version 5.0.2r102096\nfail controlvm 2 rpc-unavailable # two more\n");
  SETTINGS s = load_settings(t.home());
  FAULT_RULE r;
  struct Case {
    const char* key;
    bool fires;
  } cases[] = {{"modifyvm", false}, {"controlvm.pause", true}, {"controlvm", true}, {"controlvm.pause", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(take_fault(t.home(), s, "fail", c.key, r), c.fires);
    s = load_settings(t.home());  // what the next invocation reads
  }
  std::string text;
  read_file(t.home() + "/vboxsim.conf", text);
  EXPECT_EQ(text, "version 5.0.2r102096\nfail controlvm 0 rpc-unavailable\n");
}

TEST(Settings, ForeverRuleNeverRunsOut) {
  SETTINGS s = parse_settings("silent list.hostinfo *\n");
  FAULT_RULE r;
  for (int i = 0; i < 3; i++) EXPECT_TRUE(take_fault("/nonexistent", s, "silent", "list.hostinfo", r));
  // A rule that names an action does not cover the other actions of the same sub-command.
  EXPECT_FALSE(take_fault("/nonexistent", s, "silent", "list.extpacks", r));
}

// A service that cannot start fails every command but --version, which
// VBoxManage answers by itself.
TEST(Settings, FailRulesForEveryCommandSpareTheVersion) {
  SETTINGS s = parse_settings("fail * * com-server\nhang * 1 0.1\n");
  FAULT_RULE r;
  EXPECT_FALSE(take_fault("/nonexistent", s, "fail", "version", r));
  EXPECT_TRUE(take_fault("/nonexistent", s, "fail", "list.hostinfo", r));
  // The exception for the version holds for "fail" rules, so a "hang" rule for "*" still applies
  // to it.
  EXPECT_TRUE(take_fault("/nonexistent", s, "hang", "version", r));
  SETTINGS named = parse_settings("fail version * not-found\n");
  EXPECT_TRUE(take_fault("/nonexistent", named, "fail", "version", r));
}

}  // namespace
}  // namespace vboxsim
