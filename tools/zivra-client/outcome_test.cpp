/*
 * Pins down the names, exit statuses and summary text that the client shows to its callers. The
 * expected values are written out again here, so a changed row in the implementation's table fails
 * a test. The summary tests fill a SESSION_TOTALS by hand and compare either the whole line or its
 * ending.
 */
#include "tools/zivra-client/outcome.h"

#include <gtest/gtest.h>

#include <cstring>

#include <set>

namespace {

TEST(Outcome, EveryOutcomeHasItsOwnNameAndExitStatus) {
  struct Case {
    OUTCOME outcome;
    const char* name;
    int exit_status;
  } cases[] = {
      {OUTCOME_FINISHED, "finished", 0},      {OUTCOME_FAILED, "failed", 1},
      {OUTCOME_TEMPORARY_EXIT, "temporary_exit", 2}, {OUTCOME_EXITED, "exited", 3},
      {OUTCOME_CRASHED, "crashed", 4},        {OUTCOME_TIMEOUT, "timeout", 5},
      {OUTCOME_SETUP_ERROR, "setup_error", 6}, {OUTCOME_INTERRUPTED, "interrupted", 8},
  };
  // Starts with the two statuses that belong to no outcome, so that an outcome reusing 7 or 64
  // fails the insert below as well.
  std::set<int> statuses = {EXIT_PROTOCOL_ERRORS, EXIT_USAGE};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(c.name, outcome_name(c.outcome));
    EXPECT_EQ(c.exit_status, outcome_exit_status(c.outcome));
    EXPECT_TRUE(statuses.insert(c.exit_status).second) << "exit status used twice";
  }
}

TEST(Outcome, SummaryLineCarriesTheFigures) {
  SESSION_TOTALS t;
  t.elapsed = 12.34;
  // With has_status false the CPU time reads "none", not 0.0 s; 12.34 is rounded to 12.3.
  EXPECT_EQ("zivra-client: timeout, exit status 5, elapsed 12.3 s, cpu none, checkpoints 0, "
            "trickles 0, uploads 0, restarts 0, protocol errors 0",
            summary_line(OUTCOME_TIMEOUT, 5, t));
  t.has_status = true;
  t.cpu_time = 4.56;
  t.checkpoints = 2;
  t.trickles = 1;
  t.uploads = 3;
  t.restarts = 1;
  t.protocol_errors = 4;
  // Finished with status 7 is what a --strict run with protocol errors reports, so the name and
  // the number must not be derived from each other.
  EXPECT_EQ("zivra-client: finished, exit status 7, elapsed 12.3 s, cpu 4.6 s, checkpoints 2, "
            "trickles 1, uploads 3, restarts 1, protocol errors 4",
            summary_line(OUTCOME_FINISHED, 7, t));
}

TEST(Outcome, SummaryLineSaysHowTheApplicationEndedTheJob) {
  struct Case {
    const char* name;
    void (*arrange)(SESSION_TOTALS&);
    const char* ending;
  } cases[] = {
      {"finished with a message",
       [](SESSION_TOTALS& t) {
         t.has_job_status = true;
         t.job_status = 3;
         // The second line must not reach the summary.
         t.job_message = "Result differs\nsecond line\n";
       },
       "; job status 3 \"Result differs\""},
      {"temporary exit with a reason",
       [](SESSION_TOTALS& t) {
         t.has_restart_delay = true;
         t.restart_delay = 600;
         t.restart_reason = "Waiting for the lock.";
       },
       "; restart in 600 s: \"Waiting for the lock.\""},
      {"refused uploads",
       [](SESSION_TOTALS& t) {
         // The status is printed although it is 0, because has_job_status decides; with an empty
         // message no quotes follow it.
         t.has_job_status = true;
         t.refused_uploads = 2;
       },
       "; job status 0; uploads refused 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SESSION_TOTALS t;
    c.arrange(t);
    const std::string line = summary_line(OUTCOME_FINISHED, 0, t);
    // Guards the subtraction below: for a line shorter than the ending, the unsigned start would
    // wrap round and substr would throw.
    ASSERT_GE(line.size(), strlen(c.ending));
    EXPECT_EQ(line.substr(line.size() - strlen(c.ending)), c.ending) << line;
  }
}

}  // namespace
