// The fixture of every end-to-end scenario: a scenario directory, the
// VBoxManage stand-in's home in it, a job file, a scripted guest as the
// job's disk image, and the client stand-in running the real kavlor. After
// the run the fixture reads the transcript and offers the checks.
#ifndef KAVLOR_TESTS_E2E_SCENARIO_H
#define KAVLOR_TESTS_E2E_SCENARIO_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/checks.h"
#include "tests/e2e/client_run.h"
#include "tests/e2e/job_file.h"
#include "tests/e2e/scenario_dir.h"
#include "tests/e2e/stand_in.h"
#include "tests/e2e/transcript.h"

namespace e2e {

// The values of one status message of the transcript.
struct STATUS {
  double time = 0;  // seconds since the client started
  int run = 0;
  double current_cpu_time = 0;
  double checkpoint_cpu_time = 0;
  bool has_fraction = false;
  double fraction_done = 0;
  int other_pid = 0;
};

class SCENARIO : public ::testing::Test {
 protected:
  SCENARIO_DIR dir;
  STAND_IN stand_in{dir.vbox_home()};
  JOB_FILE job = JOB_FILE::standard();
  CLIENT_SETUP client;
  CLIENT_RUN run;
  TRANSCRIPT transcript;

  // Copies tests/guests/<name> into the slot as the job's disk image.
  bool use_guest(const std::string& name);
  // Writes the guest's orders, "guest.env", into the slot (the job copies it
  // into the shared directory).
  bool give_orders(const std::string& shell_assignments);
  // Writes the job file and starts the client. False (with a failure
  // recorded) when that is not possible.
  bool launch();
  // Waits for the client to end (at most `limit` seconds) and reads the
  // transcript. False, with the scenario's evidence recorded, otherwise.
  bool finish(double limit);
  // launch() and finish() together, for a job that runs on its own.
  bool run_job(double limit) { return launch() && finish(limit); }

  // "zivra_" and 16 digits of the MD5 of the result name.
  std::string vm_name() const;
  // The VM's log in the slot (the VM's folder is in the slot directory).
  std::string vm_log() const;
  MARKER finish_marker() const { return read_marker(dir.in_slot("zivra_finish_called")); }
  MARKER temporary_exit_marker() const { return read_marker(dir.in_slot("zivra_temporary_exit")); }
  KAVLOR_LOG kavlor_log() const { return KAVLOR_LOG(dir.slot()); }
  // VBoxManage command lines kavlor ran ("vbox_replay.txt") whose words
  // include all of `words`, e.g. {"controlvm", "pause"}.
  int commands_run(const std::vector<std::string>& words) const;
  // Reads the transcript as it stands while the client still runs.
  bool reload_transcript();
  // The lines of "guest_starts" that idles.sh appends at each start.
  std::vector<std::string> guest_starts() const;
  // For a job of idles.sh restarted once: waits until the second run's guest
  // has started and reported, releases it, and waits for the client's end
  // (finish()). False, with the evidence recorded, when either wait fails.
  bool release_second_run_and_finish();

  // Status messages of one run (0: all runs), in order.
  std::vector<STATUS> statuses(int run_number = 0) const;
  // A restarted run's reports go on from its checkpoint: its first progress
  // report stands at the checkpoint's `elapsed` seconds of `duration` (up to
  // two passes later), and none of its CPU times falls below the
  // checkpoint's `cpu`, which each carries as the checkpoint CPU time.
  // (The process-id report at start-up carries no progress yet, and the
  // first pass's report may find the channel still full: it is dropped.)
  void expect_run_goes_on_from_checkpoint(int run_number, double elapsed, double cpu,
                                          double duration) const;
  // The summary line's outcome and exit status ("" and -1 without one).
  std::string outcome() const;
  int reported_exit_status() const;
  // Protocol errors the client recorded, one raw line each.
  std::string protocol_errors() const;

  // Everything a failure needs to be understood: the client's output, the
  // transcript, kavlor's log and trace.
  std::string evidence() const;

  // Common checks after a run: no protocol error, no sanitizer finding, the
  // stand-in clean (no leftovers when `job_over`).
  void expect_clean_run(bool job_over) const;

  // Ends every kavlor the client started that still runs (a scenario that
  // stopped early), so no wrapper outlives its scenario directory.
  void TearDown() override;
};

}  // namespace e2e

#endif
