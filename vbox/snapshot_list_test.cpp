/*
 * Checks the snapshot list parser on literal listings, without running VBoxManage. A table pairs
 * each listing and deletion flag with the UUIDs expected in deletion order, covering cut-off
 * lines, foreign line ends and the no-snapshot message. A second test looks at the UUID search
 * alone.
 */
#include "vbox/snapshot_list.h"

#include <gtest/gtest.h>

namespace vboxmanage {
namespace {

using Uuids = std::vector<std::string>;

// Three snapshots from top to bottom, the middle one current.
const char* const three =
    "   Name: zivra_600 (UUID: 11111111-aaaa)\n"
    "      Name: zivra_1200 (UUID: 22222222-bbbb) *\n"
    "         Name: zivra_1800 (UUID: 33333333-cccc)\n";

// With `three` and the current snapshot kept, the walk meets 3333, skips the starred 2222 and ends
// with 1111; children thus come before their parents.
TEST(SnapshotList, WalksFromLastToFirst) {
  struct Case {
    const char* name;
    std::string output;
    bool delete_active;
    Uuids uuids;
  } const cases[] = {
      {"current one kept", three, false, {"33333333-cccc", "11111111-aaaa"}},
      {"every one deleted", three, true, {"33333333-cccc", "22222222-bbbb", "11111111-aaaa"}},
      {"no snapshots", "This machine does not have any snapshots\n", false, {}},
      {"no snapshots, delete all", "This machine does not have any snapshots\n", true, {}},
      {"empty output", "", true, {}},
      {"Windows line ends",
       "   Name: a (UUID: 1234)\r\n   Name: b (UUID: 5678) *\r\n",
       false,
       {"1234"}},
      {"first line without line feed before it counts",
       "   Name: only (UUID: 9999)\n",
       true,
       {"9999"}},
      {"unterminated last line is not a line",
       "   Name: a (UUID: 1234)\n   Name: b (UUID: 5678)",
       true,
       {"1234"}},
      {"walk stops at the no-snapshot line",
       "   Name: a (UUID: 1234)\nThis machine does not have any snapshots\n"
       "   Name: b (UUID: 5678)\n",
       true,
       {"5678"}},
      {"UUID without closing parenthesis", "   Name: a (UUID: 1234\n", true, {"1234"}},
      {"lines without UUID are skipped",
       "   Name: a (UUID: 1234)\n   Description:\nhello\n",
       true,
       {"1234"}},
  };
  for (const Case& c : cases) {
    // Names the table row in a failure message, as all rows share one EXPECT line.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.uuids, stale_snapshot_uuids(c.output, c.delete_active));
  }
}

TEST(SnapshotList, FindsTheFirstUuid) {
  std::string uuid = "unchanged";
  // The preset value shows that a failed search leaves the caller's string alone.
  EXPECT_FALSE(find_uuid("Location: /s/vm_image.vdi", uuid));
  EXPECT_EQ("unchanged", uuid);
  // The search spans line feeds but ends at the first match, so 77 on the second line is not
  // reached.
  EXPECT_TRUE(find_uuid("In use by VMs:  zivra_ab (UUID: 3869-0f99)\n  other (UUID: 77)", uuid));
  EXPECT_EQ("3869-0f99", uuid);
}

}  // namespace
}  // namespace vboxmanage
