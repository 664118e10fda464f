// The client stops sending heartbeats: after 30 s kavlor takes it as gone,
// powers the VM off and exits temporarily, to be started again later.
#include "tests/e2e/scenario.h"

namespace e2e {
namespace {

class ClientHeartbeat : public SCENARIO {};

TEST_F(ClientHeartbeat, StoppedHeartbeatsEndTheRunTemporarily) {
  ASSERT_TRUE(use_guest("idles.sh"));
  client.schedule = {"3 heartbeats_off"};
  client.timeout = 90;
  ASSERT_TRUE(run_job(100));

  EXPECT_EQ(temporary_exit_marker().text, "86400\n") << evidence();
  EXPECT_FALSE(finish_marker().exists);
  EXPECT_EQ(outcome(), "temporary_exit");
  EXPECT_TRUE(kavlor_log().has("No heartbeat from client for 30 sec - exiting")) << kavlor_log().text();
  // Not before the 30 s were up.
  auto ended = transcript.events("temporary_exit");
  ASSERT_EQ(ended.size(), 1u) << transcript.dump();
  EXPECT_GE(ended[0]->time, 2 + 29);
  EXPECT_GE(commands_run({"controlvm", "poweroff"}), 1);
  EXPECT_EQ(stand_in.vm_state(vm_name()), "poweroff");
  expect_clean_run(false);
}

}  // namespace
}  // namespace e2e
