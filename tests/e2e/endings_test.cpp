// Every run's log ends with one plain sentence that says how the job ended,
// why, and what can be done; a guest's completion status that is not a
// number fails the job; a VM that stops while it starts ends the wait at
// once with its own cause; and what a short job's guest left reaches the
// client before the VM goes.
#include <sys/stat.h>

#include "tests/e2e/scenario.h"

namespace e2e {
namespace {

// The last line of the log, without its time stamp and process id.
std::string closing_line(const KAVLOR_LOG& log) {
  std::string text = log.text();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const std::string line = text.substr(text.rfind('\n') + 1);
  const size_t message = line.find("): ");
  return message == std::string::npos ? line : line.substr(message + 3);
}

struct Case {
  const char* name;
  const char* guest;
  const char* orders;  // guest.env, "" for none
  const char* fault;   // vboxsim.conf directives, "" for none
  const char* finish_file;
  const char* logged;   // a line kavlor logs on the way
  const char* closing;  // the start of the log's last line
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case CASES[] = {
    {"success", "finishes.sh", "STATUS=0\n", "", "0\n", "VM Completion File Detected.",
     "The job finished successfully: the guest wrote its completion file 'done'. Nothing needs "
     "doing."},
    {"status_not_a_number", "finishes.sh", "STATUS=finished\n", "", "-126\n",
     "ERROR: The first line of 'shared/done' is not a number: 'finished'.",
     "The job ended with status -126 (bad file format): the guest wrote its completion file "
     "'done' without a number on its first line. The project can fix its guest"},
    // Each poll takes 2 s, so the first one after the start finds the VM
    // already dead.
    {"vm_crashes_while_starting", "idles.sh", "", "crash-after 1 0\nhang showvminfo * 2", "194\n",
     "VM stopped while it was starting.",
     "The job ended with status 194: the VM crashed. The VirtualBox log copied above tells why"},
    {"virtualbox_refuses_createvm", "idles.sh", "", "fail createvm * not-found", "-2135228415\n",
     "VBOX_E_OBJECT_NOT_FOUND",
     "The job ended with status 0x80BB0001 VBOX_E_OBJECT_NOT_FOUND: VirtualBox refused a "
     "command while kavlor made or started the VM"},
};

class Endings : public SCENARIO, public ::testing::WithParamInterface<Case> {};

TEST_P(Endings, TheLogEndsWithASentenceThatSaysWhatHappened) {
  const Case& c = GetParam();
  ASSERT_TRUE(use_guest(c.guest));
  if (*c.orders) {
    ASSERT_TRUE(give_orders(c.orders));
  }
  if (*c.fault) {
    ASSERT_TRUE(stand_in.configure({c.fault}));
  }
  ASSERT_TRUE(run_job(90));
  EXPECT_EQ(finish_marker().text, c.finish_file) << evidence();
  KAVLOR_LOG log = kavlor_log();
  EXPECT_TRUE(log.has(c.logged)) << log.text();
  EXPECT_TRUE(log.has("Command line: ")) << log.text();
  EXPECT_EQ(closing_line(log).rfind(c.closing, 0), 0u) << closing_line(log);
  EXPECT_FALSE(log.has("failed to enter an online state")) << log.text();
}

INSTANTIATE_TEST_SUITE_P(Run, Endings, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

class ShortJob : public SCENARIO {};

TEST_F(ShortJob, WhatTheGuestLeftReachesTheClientBeforeTheVmGoes) {
  // The guest writes its trickle, its intermediate result and its completion
  // file at once, long before the tenth pass that would relay them.
  ASSERT_TRUE(use_guest("reports_files.sh"));
  job.add("trickle_trigger_file", "trickle_progress").add("intermediate_upload_file", "partial_result");
  ASSERT_EQ(mkdir(dir.in_slot("shared").c_str(), 0700), 0);
  ASSERT_TRUE(write_text(dir.in_shared("release"), ""));
  ASSERT_TRUE(run_job(90));
  EXPECT_EQ(finish_marker().text, "0\n") << evidence();
  EXPECT_EQ(transcript.events("trickle").size(), 1u) << transcript.dump();
  auto uploads = transcript.events("upload");
  ASSERT_EQ(uploads.size(), 1u) << transcript.dump();
  EXPECT_EQ(uploads[0]->fields.number_of("status", -1), 0);
  KAVLOR_LOG log = kavlor_log();
  EXPECT_TRUE(log.has("Intermediate file uploaded. (partial_result)")) << log.text();
  EXPECT_FALSE(log.has("WARNING: The job ends with files")) << log.text();
  EXPECT_LT(log.first("Intermediate file uploaded."), log.first("Deregistering VM.")) << log.text();
  expect_clean_run(true);
}

}  // namespace
}  // namespace e2e
