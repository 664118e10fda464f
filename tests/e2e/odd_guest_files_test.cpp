// The guest's completion file as a careless or hostile guest leaves it:
// written in two steps (kavlor waits until it stops changing and reads the
// whole of it), or something that is not a file (a directory, a FIFO, a link
// to a host file saying 0): never a success. And files above their bounds.
#include "tests/e2e/scenario.h"

namespace e2e {
namespace {

struct Case {
  const char* name;
  const char* orders;
  const char* finish_file;
  const char* logged;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case CASES[] = {
    {"two_writes", "KIND=two_writes\n", "3\nwritten in two steps\n\nnotice\n",
     "VM Completion Message: written in two steps"},
    {"directory", "KIND=directory\n", "-102\n", "ERROR: The completion file 'shared/done' cannot be read"},
    {"fifo", "KIND=fifo\n", "-102\n", "ERROR: The completion file 'shared/done' cannot be read"},
    {"link", "KIND=link\n", "-102\n", "ERROR: The completion file 'shared/done' cannot be read"},
};

class OddCompletionFile : public SCENARIO, public ::testing::WithParamInterface<Case> {};

TEST_P(OddCompletionFile, IsReadWholeOrIsNoSuccess) {
  const Case& c = GetParam();
  ASSERT_TRUE(use_guest("odd_completion.sh"));
  ASSERT_TRUE(give_orders(c.orders));
  ASSERT_TRUE(write_text(dir.in_slot("host_status"), "0\n"));
  ASSERT_TRUE(run_job(60));

  EXPECT_EQ(finish_marker().text, c.finish_file) << evidence();
  EXPECT_EQ(read_text(dir.in_slot("host_status")), "0\n");
  KAVLOR_LOG log = kavlor_log();
  EXPECT_TRUE(log.has(c.logged)) << log.text();
  expect_clean_run(true);
}

// A guest's files beyond their bounds are refused with one line each and
// never read into memory whole: a trickle of 1 GB is removed unsent, a
// completion message of 8 KiB is not passed on (the status still counts).
class OversizedGuestFiles : public SCENARIO {};

TEST_F(OversizedGuestFiles, AreRefusedNeverReadWhole) {
  ASSERT_TRUE(use_guest("oversized_files.sh"));
  job.add("trickle_trigger_file", "big_trickle");
  ASSERT_TRUE(run_job(90));

  EXPECT_EQ(finish_marker().text, "0\n\nnotice\n") << evidence();
  EXPECT_TRUE(transcript.events("trickle").empty());
  EXPECT_FALSE(file_exists(dir.in_shared("big_trickle")));
  KAVLOR_LOG log = kavlor_log();
  EXPECT_EQ(log.count("ERROR: The trickle file 'big_trickle' is larger than 65536 bytes; it is not sent."), 1)
      << log.text();
  EXPECT_EQ(log.count("ERROR: The message of 'shared/done' is longer than 4096 bytes; it is not passed on."), 1)
      << log.text();
  expect_clean_run(true);
}

INSTANTIATE_TEST_SUITE_P(Guest, OddCompletionFile, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace e2e
