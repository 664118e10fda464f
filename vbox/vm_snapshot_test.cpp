/*
 * Runs the checkpoint commands of VBOX_VM against a canned VBoxManage and checks which command
 * lines go out, in which order, what is logged and which status comes back. Each test registers
 * replies by the leading arguments of a command, calls create_snapshot, cleanup_snapshots or
 * restore_snapshot, then reads the traced lines or counts the recorded calls. The listing text
 * decides the outcome: the entry marked with an asterisk is the current snapshot, and both the
 * check of a new checkpoint and the choice of stale ones depend on it.
 */
#include "vbox/vm_lifecycle.h"
#include "lib/testing/count_of.h"
#include "lib/testing/stderr_capture.h"
#include "vbox/vm_test_fixture.h"

namespace vm_testing {
namespace {

// The tests that serve this text expect its hexadecimal code back as the status; as a signed int,
// 0x80004005 is -2147467259.
const char* const FAILED = "VBoxManage: error: Details: code E_FAIL (0x80004005)\n";

// S1, S2 (current) and S3 from top to bottom.
const char* const THREE_SNAPSHOTS =
    "   Name: zivra_600 (UUID: 11111111-0000-0000-0000-000000000001)\n"
    "      Name: zivra_1200 (UUID: 22222222-0000-0000-0000-000000000002) *\n"
    "         Name: zivra_1800 (UUID: 33333333-0000-0000-0000-000000000003)\n";

// Builds the expected command lines exactly, including the space each one ends with. del() fits
// the UUID pattern of THREE_SNAPSHOTS and works for one digit only: del(3) repeats it eight times
// in the first group and puts it last in the final group, giving
// 33333333-0000-0000-0000-000000000003.
class Snapshots : public VM_TEST {
 protected:
  std::string v() const { return std::string("\"") + VM_NAME + "\" "; }
  std::string del(int n) const {
    const std::string digit = std::to_string(n);
    return "snapshot " + v() + "delete \"" + std::string(8, digit[0]) +
           "-0000-0000-0000-00000000000" + digit + "\" ";
  }
};

// The elapsed time 1200.7 is cut to zivra_1200, the entry the listing marks as current, so S2
// stays while S3 and then S1 are deleted, the child before its ancestor.
TEST_F(Snapshots, CheckpointTakesOneAndKeepsOnlyTheCurrent) {
  vbm.on({"snapshot", VM_NAME, "list"}, THREE_SNAPSHOTS);
  // The poll after the resume reads this state through the default showvminfo reply; with the
  // fixture's "poweroff" the VM would not end up online.
  vm_state = "running";
  STDERR_CAPTURE log;
  EXPECT_EQ(0, vm.create_snapshot(1200.7));
  const std::string logged = log.text();
  const std::vector<std::string> expected = {
      "controlvm " + v() + "pause",
      "snapshot " + v() + "take zivra_1200",
      "controlvm " + v() + "resume",
      "snapshot " + v() + "list ",
      del(3),
      del(1),
  };
  EXPECT_EQ(expected, commands());
  EXPECT_EQ(1, vbm.count({"showvminfo"}));  // the poll after resuming
  EXPECT_EQ(2, count_of(logged, "Deleting stale snapshot."));
  EXPECT_NE(std::string::npos, logged.find("Checkpoint completed."));
  EXPECT_FALSE(vm.suspended);
  EXPECT_TRUE(vm.online);
}

// VirtualBox may end a take without an error and without a snapshot (the
// command killed, or failing without a code): only the snapshot it lists as
// the current one makes a checkpoint.
TEST_F(Snapshots, CheckpointOnlyWhenTheSnapshotIsListedAsCurrent) {
  // The list column is the whole reply to "snapshot list" after a take that reported no error;
  // taken says whether that reply proves the checkpoint.
  struct Case {
    const char* name;
    const char* list;
    bool taken;
  } const cases[] = {
      {"listed as current", THREE_SNAPSHOTS, true},
      {"label translated",
       "   \xd0\x98\xd0\xbc\xd1\x8f: zivra_1200 (UUID: 22222222-0000-0000-0000-000000000002) *\n", true},
      {"the earlier snapshot is still the current one",
       "   Name: zivra_600 (UUID: 11111111-0000-0000-0000-000000000001) *\n", false},
      {"a snapshot of that name that is not the current one",
       "   Name: zivra_1200 (UUID: 22222222-0000-0000-0000-000000000002)\n"
       "      Name: zivra_600 (UUID: 11111111-0000-0000-0000-000000000001) *\n",
       false},
      {"a longer name", "   Name: zivra_12000 (UUID: 22222222-0000-0000-0000-000000000002) *\n",
       false},
      {"no snapshot at all", "This machine does not have any snapshots\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh process for each case keeps the reply rules and the call counts of one case out of
    // the next.
    vbox_testing::FAKE_VBM_PROCESS own;
    own.on({"snapshot", VM_NAME, "list"}, c.list);
    vm.set_command_seam(own, retry_waits);
    STDERR_CAPTURE log;
    // 1200.2 gives the name zivra_1200, so the zivra_12000 case would pass wrongly if names were
    // compared by prefix only.
    const int status = vm.create_snapshot(1200.2);
    const std::string logged = log.text();
    EXPECT_EQ(c.taken, status == 0) << status;
    EXPECT_EQ(c.taken, logged.find("Checkpoint completed.") != std::string::npos);
    EXPECT_EQ(!c.taken, logged.find("ERROR: VirtualBox does not list the snapshot zivra_1200 "
                                    "as taken; no checkpoint.") != std::string::npos);
    // Without a proven new snapshot nothing may be deleted, as an older one may be the only
    // checkpoint left to restore.
    if (!c.taken) {
      EXPECT_EQ(0, own.count({"snapshot", VM_NAME, "delete"}));
    }
    // The process made for this case ends with the loop pass, so the VM goes back to the fixture's
    // own one first.
    vm.set_command_seam(vbm, retry_waits);
  }
}

// With delete_active true the current snapshot S2 goes too. The walk runs against the listing
// order, so a snapshot is deleted only after those nested below it.
TEST_F(Snapshots, DeletingEverySnapshotFromLastToFirst) {
  vbm.on({"snapshot", VM_NAME, "list"}, THREE_SNAPSHOTS);
  EXPECT_EQ(0, vm.cleanup_snapshots(true));
  EXPECT_EQ((std::vector<std::string>{"snapshot " + v() + "list ", del(3), del(2), del(1)}),
            commands());
}

// A failed listing that says there are no snapshots counts as nothing to delete: cleanup_snapshots
// turns its status into 0 and returns before any delete.
TEST_F(Snapshots, NoSnapshotsNothingDeleted) {
  vbm.on({"snapshot", VM_NAME, "list"}, "This machine does not have any snapshots\n", 1);
  EXPECT_EQ(0, vm.cleanup_snapshots(false));
  EXPECT_EQ(std::vector<std::string>{"snapshot " + v() + "list "}, commands());
}

// Both modes return the same failure status; only the logging differs, because
// delete_stale_snapshots logs errors just when delete_active is false.
TEST_F(Snapshots, FailuresAreReportedOnlyForCheckpoints) {
  for (const bool delete_active : {false, true}) {
    SCOPED_TRACE(delete_active ? "delete all" : "checkpoint");
    vbox_testing::FAKE_VBM_PROCESS own;
    own.on({"snapshot", VM_NAME, "list"}, THREE_SNAPSHOTS);
    own.on({"snapshot", VM_NAME, "delete"}, FAILED);
    vm.set_command_seam(own, retry_waits);
    STDERR_CAPTURE log;
    EXPECT_EQ(static_cast<int>(0x80004005u), vm.cleanup_snapshots(delete_active));
    EXPECT_EQ(delete_active ? 0 : 1, count_of(log.text(), "Error in delete stale snapshot"));
    EXPECT_EQ(1, own.count({"snapshot", VM_NAME, "delete"}));  // first failure ends the walk
  }
}

// The take is requested with retries, which makes six calls here before the failure is returned.
// create_snapshot then leaves before resume() and before the listing, hence the zero counts for
// both.
TEST_F(Snapshots, FailedSnapshotLeavesTheVmPaused) {
  vbm.on({"snapshot", VM_NAME, "take"}, FAILED);
  STDERR_CAPTURE log;
  EXPECT_EQ(static_cast<int>(0x80004005u), vm.create_snapshot(600));
  log.text();
  EXPECT_TRUE(vm.suspended);
  EXPECT_EQ(6, vbm.count({"snapshot", VM_NAME, "take"}));
  EXPECT_EQ(0, vbm.count({"controlvm", VM_NAME, "resume"}));
  EXPECT_EQ(0, vbm.count({"snapshot", VM_NAME, "list"}));
}

// Covers success first and then failure on the same VM, so the counts of the second half include
// the first restore.
TEST_F(Snapshots, RestoreCurrent) {
  STDERR_CAPTURE log;
  EXPECT_EQ(0, vm.restore_snapshot());
  const std::string logged = log.text();
  EXPECT_NE(std::string::npos, logged.find("Restore from previously saved snapshot."));
  EXPECT_NE(std::string::npos, logged.find("Restore completed."));
  EXPECT_EQ(std::vector<std::string>{"snapshot " + v() + "restorecurrent "}, commands());

  // This rule matches any snapshot command. Its text does not report missing snapshots, so
  // restore_snapshot passes the error on instead of turning it into 0.
  vbm.on({"snapshot"}, FAILED);
  STDERR_CAPTURE failure;
  EXPECT_EQ(static_cast<int>(0x80004005u), vm.restore_snapshot());
  EXPECT_EQ(std::string::npos, failure.text().find("Restore completed."));
  EXPECT_EQ(2, vbm.count({"snapshot"}));  // not retried
}

// The switch is tested before anything else in both methods, so not even a pause or a poll reaches
// VBoxManage. The recorded calls are checked because they also hold commands that commands()
// leaves out, such as the poll's showvminfo.
TEST_F(Snapshots, DisabledCheckpointsRunNoCommand) {
  vm.disable_automatic_checkpoints = true;
  EXPECT_EQ(0, vm.create_snapshot(3600));
  EXPECT_EQ(0, vm.restore_snapshot());
  EXPECT_TRUE(vbm.calls().empty());
}

// The conversion cuts toward zero, so 3599.99 gives 3599. 1e300 lies outside the accepted range of
// about ±9.0e18 and -1.0 / 0.0 is minus infinity; both fall back to 0 instead of reaching an
// undefined conversion.
TEST(SnapshotName, WholeSecondsTruncated) {
  EXPECT_EQ("zivra_3599", vboxmanage::snapshot_name(3599.99));
  EXPECT_EQ("zivra_0", vboxmanage::snapshot_name(0.4));
  EXPECT_EQ("zivra_86400", vboxmanage::snapshot_name(86400));
  EXPECT_EQ("zivra_0", vboxmanage::snapshot_name(1e300));
  EXPECT_EQ("zivra_0", vboxmanage::snapshot_name(-1.0 / 0.0));
}

}  // namespace
}  // namespace vm_testing
