// Files kavlor reads may have anything in their place on a volunteer's
// machine: a FIFO where the checkpoint should be (which a reader of it would
// wait on for ever) is passed over, and the job runs from its start.
#include <sys/stat.h>

#include "tests/e2e/scenario.h"

namespace e2e {
namespace {

class HostileFiles : public SCENARIO {};

TEST_F(HostileFiles, FifoAsTheCheckpointIsPassedOver) {
  ASSERT_TRUE(use_guest("finishes.sh"));
  ASSERT_EQ(0, mkfifo(dir.in_slot("vbox_checkpoint.xml").c_str(), 0600));
  ASSERT_TRUE(run_job(90)) << evidence();
  EXPECT_EQ(finish_marker().text, "0\n") << evidence();
  EXPECT_EQ(outcome(), "finished");
}

}  // namespace
}  // namespace e2e
