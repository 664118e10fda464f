/*
 * Compares the command texts and the running maximum with fixed values, without a controller or a
 * VBoxManage. The commands are compared in their shown form, where names are quoted and the
 * trailing blank counts. The maximum is tried with a rising, a falling and a zero sample.
 */
#include "vbox/runtime_controls.h"

#include <gtest/gtest.h>

namespace {

TEST(NetworkAccessCommand, RunningVmSwitchesTheLinkState) {
  struct Case {
    bool enabled, online;
    const char* shown;
  };
  const Case cases[] = {
      {true, false, "modifyvm \"vm\" --cableconnected1 on "},
      {false, false, "modifyvm \"vm\" --cableconnected1 off "},
      {true, true, "controlvm \"vm\" setlinkstate1 on "},
      {false, true, "controlvm \"vm\" setlinkstate1 off "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(network_access_command("vm", c.enabled, c.online).shown(), c.shown);
  }
}

TEST(NetworkUsageCommand, FormsByVersionAndLimit) {
  struct Case {
    int kilobytes;
    bool groups;
    const char* shown;
    const char* item;
  };
  // 0 and 300 are each tried with and without bandwidth groups, since 0 is written differently in
  // the two forms.
  const Case cases[] = {
      {0, false, "modifyvm \"vm\" --nicspeed1 0 ", "network throttle"},
      {300, false, "modifyvm \"vm\" --nicspeed1 300 ", "network throttle"},
      {300, true, "bandwidthctl \"vm\" set \"vm_net\" --limit 300K ", "network throttle (set)"},
      {0, true, "bandwidthctl \"vm\" set \"vm_net\" --limit 1024G ",
       "network throttle (set default value)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // Starts as null, so a branch that sets no label fails the comparison below.
    const char* item = nullptr;
    VBM_COMMAND command = network_usage_command("vm", c.kilobytes, c.groups, item);
    EXPECT_EQ(command.shown(), c.shown);
    EXPECT_STREQ(item, c.item);
  }
}

TEST(NeverDecreasing, KeepsTheLargest) {
  EXPECT_EQ(never_decreasing(0, 5), 5);
  EXPECT_EQ(never_decreasing(5, 3), 5);
  // A sample of 0 must not reset the value already reported.
  EXPECT_EQ(never_decreasing(5, 0), 5);
}

}  // namespace
