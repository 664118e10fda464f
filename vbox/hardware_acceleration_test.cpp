/*
 * Checks the acceleration decision against a table of hosts, clients and guests. Each row holds
 * the facts, the expected choice and the exact notes in order, and the loop gives every row a
 * fresh list. The message texts are spelled out again here, so a change of wording in the code
 * fails the table until both agree.
 */
#include "vbox/hardware_acceleration.h"

#include <gtest/gtest.h>

namespace vboxmanage {
namespace {

const char* const no_extensions =
    "Hardware acceleration CPU extensions not detected. Disabling VirtualBox hardware "
    "acceleration support.";
const char* const hypervisor =
    "Running under Hypervisor. Disabling VirtualBox hardware acceleration support.";
const char* const failed_before =
    "Hardware acceleration failed with previous execution. Disabling VirtualBox hardware "
    "acceleration support.";
const char* const legacy =
    "Legacy fallback configuration detected. Disabling VirtualBox hardware acceleration support.";
// Expected directly after the legacy line, since both are pushed in the same branch.
const char* const upgrade =
    "NOTE: Upgrading to ZIVRA 7.2.16 or better may re-enable hardware acceleration.";
// This line or the next constant closes every non-empty list, depending on the guest type.
const char* const switch_off = "Disabling hardware acceleration support for virtualization.";
const char* const impossible =
    "ERROR: Invalid configuration.  VM type requires acceleration but the current "
    "configuration cannot support it.";

struct Case {
  const char* name;
  // Rows fill this by position, so reordering the fields of HW_ACCEL_FACTS would silently change
  // what a row means wherever the types still fit.
  HW_ACCEL_FACTS facts;
  HW_ACCEL_CHOICE choice;
  std::vector<std::string> notes;
};

TEST(HardwareAcceleration, EveryTestRunsAndSeveralMayApply) {
  // The rows around 7.2.16 pin the version boundary: with one CPU, 7.2.17 keeps acceleration and
  // 7.2.16 loses it. In the last row the single CPU adds no legacy note, because a 7.2.17 client
  // is judged by its own report alone.
  const Case cases[] = {
      {"vmx host, new client, two CPUs",
       {"fpu vmx sse2", 7, 2, 17, false, "2", "Linux26"},
       HW_ACCEL_CHOICE::KEEP,
       {}},
      {"svm host, 64-bit guest",
       {"svm lm", 7, 4, 0, false, "4", "Linux26_64"},
       HW_ACCEL_CHOICE::KEEP,
       {}},
      {"no vmx or svm, 32-bit guest",
       {"fpu sse2", 7, 4, 0, false, "2", "Linux26"},
       HW_ACCEL_CHOICE::SWITCH_OFF,
       {no_extensions, switch_off}},
      {"no vmx or svm, 64-bit guest",
       {"fpu sse2", 7, 4, 0, false, "2", "Linux26_64"},
       HW_ACCEL_CHOICE::IMPOSSIBLE,
       {no_extensions, impossible}},
      {"under a hypervisor",
       {"vmx hypervisor", 7, 4, 0, false, "2", "Linux26"},
       HW_ACCEL_CHOICE::SWITCH_OFF,
       {hypervisor, switch_off}},
      {"client 7.2.17, one CPU: only its own report counts",
       {"vmx", 7, 2, 17, false, "1", "Linux26_64"},
       HW_ACCEL_CHOICE::KEEP,
       {}},
      {"client 7.2.17 reports failed extensions",
       {"vmx", 7, 2, 17, true, "2", "Linux26"},
       HW_ACCEL_CHOICE::SWITCH_OFF,
       {failed_before, switch_off}},
      {"client 7.2.16, one CPU",
       {"vmx", 7, 2, 16, false, "1", "Linux26"},
       HW_ACCEL_CHOICE::SWITCH_OFF,
       {legacy, upgrade, switch_off}},
      {"client 7.2.16 ignores its own report",
       {"vmx", 7, 2, 16, true, "2", "Linux26"},
       HW_ACCEL_CHOICE::KEEP,
       {}},
      {"client 6.9.99 is older although its minor is larger",
       {"vmx", 6, 9, 99, false, "1", "Linux26"},
       HW_ACCEL_CHOICE::SWITCH_OFF,
       {legacy, upgrade, switch_off}},
      {"all three tests apply",
       {"sse2 hypervisor", 7, 2, 17, true, "1", "Linux26_64"},
       HW_ACCEL_CHOICE::IMPOSSIBLE,
       {no_extensions, hypervisor, failed_before, impossible}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> notes;
    EXPECT_EQ(c.choice, decide_hardware_acceleration(c.facts, notes));
    // Compares whole vectors, so a missing, extra or reordered note fails the row.
    EXPECT_EQ(c.notes, notes);
  }
}

}  // namespace
}  // namespace vboxmanage
