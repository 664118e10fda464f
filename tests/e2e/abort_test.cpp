// The client aborts the job: kavlor removes the VM and finishes with 194.
#include "tests/e2e/scenario.h"

namespace e2e {
namespace {

class Abort : public SCENARIO {};

TEST_F(Abort, CleansUpAndFinishesWith194) {
  ASSERT_TRUE(use_guest("idles.sh"));
  client.schedule = {"4 abort"};
  ASSERT_TRUE(run_job(60));

  EXPECT_EQ(finish_marker().text, "194\n") << evidence();
  EXPECT_FALSE(temporary_exit_marker().exists);
  EXPECT_EQ(outcome(), "failed");
  auto exits = transcript.events("exit");
  ASSERT_EQ(exits.size(), 1u) << transcript.dump();
  EXPECT_EQ(exits[0]->fields.number_of("status", -1), 194);
  EXPECT_TRUE(kavlor_log().has("called zivra_finish(194)"));
  // The guest never finished: the VM was removed under it.
  EXPECT_FALSE(file_exists(dir.in_shared("done")));
  EXPECT_GE(commands_run({"unregistervm"}), 1);
  expect_clean_run(true);
}

}  // namespace
}  // namespace e2e
