// VirtualBox 7 whose LanguageId property is Russian answers in Russian
// whatever the locale kavlor gives it: the host check, a checkpoint on quit,
// the restart from that snapshot and the job's end all work on its answers.
#include "tests/e2e/scenario.h"

namespace e2e {
namespace {

class TranslatedVirtualBox : public SCENARIO {};

TEST_F(TranslatedVirtualBox, AJobRunsToItsEndOnARussianVirtualBox) {
  ASSERT_TRUE(use_guest("finishes.sh"));
  ASSERT_TRUE(give_orders("STEPS=16\n"));
  ASSERT_TRUE(stand_in.configure({"version 7.2.4r170995", "language-id ru_RU"}));
  job.enable("enable_vm_savestate_usage");
  // After the tenth pass, so that the checkpoint holds CPU time and the
  // restart restores the snapshot.
  client.schedule = {"13 quit"};
  client.max_restarts = 1;
  client.restart_delay = 1;
  client.timeout = 120;
  ASSERT_TRUE(run_job(150));

  EXPECT_EQ(finish_marker().text, "0\n") << evidence();
  EXPECT_EQ(outcome(), "finished");
  EXPECT_EQ(transcript.events("temporary_exit", 1).size(), 1u) << transcript.dump();
  // VirtualBox did answer in Russian, and kavlor went on.
  const std::string trace = read_text(dir.in_slot("vbox_trace.txt"));
  EXPECT_NE(trace.find("\u0427\u0438\u0441\u043b\u043e \u043f\u0440\u043e\u0446\u0435\u0441"
                       "\u0441\u043e\u0440\u043e\u0432:"),
            std::string::npos)
      << trace;
  KAVLOR_LOG log = kavlor_log();
  EXPECT_TRUE(log.has("NOTE: VirtualBox answers in a language other than English.")) << log.text();
  EXPECT_FALSE(log.has("Communication with VM Hypervisor failed.")) << log.text();
  EXPECT_TRUE(log.has("Checkpoint completed.")) << log.text();
  EXPECT_TRUE(log.has("Restore completed.")) << log.text();
  EXPECT_EQ(commands_run({"snapshot", "take"}), 1);
  EXPECT_EQ(commands_run({"snapshot", "restorecurrent"}), 1);
  expect_clean_run(true);
}

}  // namespace
}  // namespace e2e
