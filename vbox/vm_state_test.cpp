/*
 * Checks the mapping from VirtualBox state names to the five controller flags, one table row per
 * name. A single test walks the table, hands vm_state_flags a struct filled with wrong values and
 * compares the result and each flag, which proves that known and unknown names alike overwrite the
 * whole struct.
 */
#include "vbox/vm_state.h"

#include <gtest/gtest.h>

namespace vboxmanage {
namespace {

// For a name the controller does not know, known is false and the flags are all false, since
// vm_state_flags clears them as well as returning false.
struct Case {
  const char* state;
  bool known;
  VM_STATE_FLAGS flags;  // online suspended saving restoring crashed
};

// The expected values are written out here rather than taken from state_table, so a change to that
// table must be repeated here on purpose. The flags are positional and follow the member order of
// VM_STATE_FLAGS; swapping two members would silently change the meaning of the rows.
const Case cases[] = {
    {"running",                    true,  {true,  false, false, false, false}},
    {"paused",                     true,  {true,  true,  false, false, false}},
    {"starting",                   true,  {true,  false, false, false, false}},
    {"stopping",                   true,  {true,  false, false, false, false}},
    {"saving",                     true,  {true,  false, true,  false, false}},
    {"restoring",                  true,  {true,  false, false, true,  false}},
    {"livesnapshotting",           true,  {true,  false, false, false, false}},
    {"onlinesnapshotting",         true,  {true,  false, false, false, false}},
    {"deletingsnapshotlive",       true,  {true,  false, false, false, false}},
    {"deletingsnapshotlivepaused", true,  {true,  false, false, false, false}},
    {"aborted",                    true,  {false, false, false, false, true}},
    {"aborted-saved",              true,  {false, false, false, false, true}},
    {"gurumeditation",             true,  {false, false, false, false, true}},
    // States that stop the VM, or that only an offline VM goes through.
    {"poweroff",                   false, {false, false, false, false, false}},
    {"saved",                      false, {false, false, false, false, false}},
    {"teleported",                 false, {false, false, false, false, false}},
    {"teleporting",                false, {false, false, false, false, false}},
    {"teleportingpausedvm",        false, {false, false, false, false, false}},
    {"teleportingin",              false, {false, false, false, false, false}},
    {"faulttolerantsyncing",       false, {false, false, false, false, false}},
    {"settingup",                  false, {false, false, false, false, false}},
    {"snapshotting",               false, {false, false, false, false, false}},
    {"restoringsnapshot",          false, {false, false, false, false, false}},
    {"deletingsnapshot",           false, {false, false, false, false, false}},
    {"unknown",                    false, {false, false, false, false, false}},
    // Exact and case-sensitive.
    {"Running",                    false, {false, false, false, false, false}},
    {"running ",                   false, {false, false, false, false, false}},
    {"pause",                      false, {false, false, false, false, false}},
    {"",                           false, {false, false, false, false, false}},
};

// For "paused" the struct starts as false, false, true, true, true and must come back as true,
// true, false, false, false. For "poweroff" it starts all true and must be cleared.
TEST(VmStateTable, EveryStateSetsAllFiveFlags) {
  for (const Case& c : cases) {
    // The quotes around the name make the trailing space of "running " and the empty name visible
    // in a failure message.
    SCOPED_TRACE(std::string("state '") + c.state + "'");
    // Start from the opposite of the expected flags, so that a row that
    // leaves a flag untouched shows.
    VM_STATE_FLAGS flags{!c.flags.online, !c.flags.suspended, !c.flags.saving,
                         !c.flags.restoring, !c.flags.crashed};
    EXPECT_EQ(c.known, vm_state_flags(c.state, flags));
    // VM_STATE_FLAGS has no equality operator, so the flags are compared one by one; this also
    // lets a failure name the flag that is wrong.
    EXPECT_EQ(c.flags.online, flags.online);
    EXPECT_EQ(c.flags.suspended, flags.suspended);
    EXPECT_EQ(c.flags.saving, flags.saving);
    EXPECT_EQ(c.flags.restoring, flags.restoring);
    EXPECT_EQ(c.flags.crashed, flags.crashed);
  }
}

}  // namespace
}  // namespace vboxmanage
