// How a client session ended, the exit status that tells it, and the
// one-line summary printed at the end.
#ifndef KAVLOR_TOOLS_ZIVRA_CLIENT_OUTCOME_H
#define KAVLOR_TOOLS_ZIVRA_CLIENT_OUTCOME_H

#include <string>

enum OUTCOME {
  OUTCOME_FINISHED,        // "zivra_finish_called" with status 0
  OUTCOME_FAILED,          // "zivra_finish_called" with another status
  OUTCOME_TEMPORARY_EXIT,  // "zivra_temporary_exit", no restart left
  OUTCOME_EXITED,          // exited without either marker file
  OUTCOME_CRASHED,         // ended by a signal, no restart left
  OUTCOME_TIMEOUT,         // --timeout reached; the application was killed
  OUTCOME_SETUP_ERROR,     // slot, region or start of the application failed
  OUTCOME_INTERRUPTED,     // SIGINT or SIGTERM to the client
};

// The client's exit statuses besides those of the outcomes.
constexpr int EXIT_PROTOCOL_ERRORS = 7;  // with --strict, whatever the outcome
constexpr int EXIT_USAGE = 64;           // bad command line

// "finished", "failed", "temporary_exit", "exited", "crashed", "timeout",
// "setup_error", "interrupted".
const char* outcome_name(OUTCOME outcome);

// 0 finished, 1 failed, 2 temporary_exit, 3 exited, 4 crashed, 5 timeout,
// 6 setup_error, 8 interrupted.
int outcome_exit_status(OUTCOME outcome);

// The figures of the summary.
struct SESSION_TOTALS {
  double elapsed = 0;    // seconds since the client started
  bool has_status = false;
  double cpu_time = 0;   // current_cpu_time of the last status message
  double fraction_done = 0;
  bool has_fraction = false;
  int checkpoints = 0;   // changes of checkpoint_cpu_time between status messages
  int status_messages = 0;
  int trickles = 0;
  int uploads = 0;
  int restarts = 0;
  int protocol_errors = 0;
  int refused_uploads = 0;       // uploads answered with a status other than 0
  // How the application said the job ended, from its marker file.
  bool has_job_status = false;   // "zivra_finish_called" was read
  int job_status = 0;
  std::string job_message;       // "" when it gave none
  bool has_restart_delay = false; // "zivra_temporary_exit" was read
  int restart_delay = 0;
  std::string restart_reason;    // "" when it gave none
};

// "zivra-client: finished, exit status 0, elapsed 12.3 s, cpu 4.5 s,
// checkpoints 2, trickles 1, uploads 1, restarts 0, protocol errors 0".
std::string summary_line(OUTCOME outcome, int exit_status, const SESSION_TOTALS& totals);

#endif  // KAVLOR_TOOLS_ZIVRA_CLIENT_OUTCOME_H
