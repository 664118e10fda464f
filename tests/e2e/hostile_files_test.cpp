// Files kavlor reads may have anything in their place on a volunteer's
// machine: a FIFO where the checkpoint should be (which a reader of it would
// wait on for ever) is passed over, and the job runs from its start; a job
// file that asks for 2^31-1 forwarded ports gets a VM with a few hundred.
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

TEST_F(HostileFiles, HugePortRangeIsCapped) {
  ASSERT_TRUE(use_guest("finishes.sh"));
  job.enable("enable_network")
      .add("port_forward",
           "<host_port>2000</host_port><guest_port>2000</guest_port><nports>2147483647</nports>")
      .add("port_forward",
           "<host_port>2147483647</host_port><guest_port>80</guest_port><nports>2</nports>");
  ASSERT_TRUE(run_job(120)) << evidence();
  EXPECT_EQ(finish_marker().text, "0\n") << evidence();
  EXPECT_EQ(outcome(), "finished");
  int forwards = commands_run({"modifyvm", "--natpf1"});
  EXPECT_GE(forwards, 256);
  EXPECT_LE(forwards, 257) << "256 at most from the job file, the web application's besides";
  EXPECT_TRUE(kavlor_log().has("more than 256 port forwards; the rest are ignored"))
      << kavlor_log().text();
}

}  // namespace
}  // namespace e2e
