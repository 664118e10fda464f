// The temporary-exit marker cannot be written (here a directory stands in
// its place, as a full or read-only slot would refuse the file): the stop
// kavlor made for the guest's temporary exit must not be taken for the
// guest's ending. kavlor leaves without the marker, keeping the VM and its
// disk for the client's restart, instead of going on to remove the job.
#include <sys/stat.h>

#include "tests/e2e/scenario.h"

namespace e2e {
namespace {

class UnwritableMarker : public SCENARIO {};

TEST_F(UnwritableMarker, AStopKavlorMadeIsNeverTheGuestsEnding) {
  ASSERT_TRUE(use_guest("asks_temporary_exit.sh"));
  ASSERT_EQ(mkdir(dir.in_slot("zivra_temporary_exit").c_str(), 0700), 0);
  ASSERT_TRUE(run_job(60));

  EXPECT_FALSE(finish_marker().exists) << evidence();
  EXPECT_EQ(outcome(), "exited") << evidence();
  KAVLOR_LOG log = kavlor_log();
  EXPECT_TRUE(log.has("ERROR: Cannot write the temporary-exit marker")) << log.text();
  EXPECT_FALSE(log.has("Virtual machine exited.")) << log.text();
  EXPECT_FALSE(log.has("Deregistering VM.")) << log.text();
  EXPECT_EQ(stand_in.vm_state(vm_name()), "poweroff");
  EXPECT_TRUE(file_exists(dir.in_slot("vm_image.vdi")));
  // (The client reads the directory as an empty marker: a protocol error of
  // the test's own making, so only the stand-in is checked.)
  expect_stand_in_clean(stand_in, false);
}

}  // namespace
}  // namespace e2e
