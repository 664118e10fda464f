// zivra-client: plays the ZIVRA client for one job. See README.md.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tools/zivra-client/app_process.h"
#include "tools/zivra-client/client_clock.h"
#include "tools/zivra-client/options.h"
#include "tools/zivra-client/outcome.h"
#include "tools/zivra-client/session.h"
#include "tools/zivra-client/status_line.h"
#include "tools/zivra-client/timeline.h"
#include "tools/zivra-client/transcript.h"

namespace {

// Of a type that a signal handler may write. run_session passes its address to the session, so the
// handler needs to do no more than set it.
volatile sig_atomic_t stop_requested = 0;

void on_stop_signal(int) { stop_requested = 1; }

// The handlers are installed without SA_RESTART, so a blocking call can return early with EINTR.
// SIGPIPE is ignored so that writing to a closed pipe gives an error instead of ending the client.
void catch_stop_signals() {
  struct sigaction sa = {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

int run_session(const CLIENT_OPTIONS& opts) {
  TRANSCRIPT transcript;
  // Opened before the session runs, so an unwritable path ends the client before the application
  // is started.
  if (!opts.transcript.empty() && transcript.open(opts.transcript) != 0) {
    fprintf(stderr, "zivra-client: can't write the transcript %s\n", opts.transcript.c_str());
    return outcome_exit_status(OUTCOME_SETUP_ERROR);
  }
  STATUS_DISPLAY display(stderr, opts.status_line, isatty(STDERR_FILENO) == 1);
  REAL_CLOCK clock;
  SPAWNED_APP app;
  CLIENT_SESSION session(opts, app, clock, transcript, display, &stop_requested);
  OUTCOME outcome = session.run();
  int status = outcome_exit_status(outcome);
  // Must come before record_summary, so that the transcript, the printed summary and the exit
  // status agree.
  if (opts.strict && session.totals().protocol_errors > 0) status = EXIT_PROTOCOL_ERRORS;
  session.record_summary(outcome, status);
  // Drawn only after the summary is recorded, as it is read from the transcript. A failure here is
  // reported but leaves the status unchanged.
  if (!opts.timeline.empty() && write_timeline(opts.transcript, opts.slot_dir, opts.timeline) != 0) {
    fprintf(stderr, "zivra-client: can't draw the timeline %s\n", opts.timeline.c_str());
  }
  printf("%s\n", summary_line(outcome, status, session.totals()).c_str());
  fflush(stdout);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  CLIENT_OPTIONS opts;
  std::string error;
  if (parse_client_options(argc, argv, opts, error) != 0) {
    fprintf(stderr, "zivra-client: %s\n(zivra-client --help lists the options)\n", error.c_str());
    return EXIT_USAGE;
  }
  if (opts.help) {
    fputs(usage_text().c_str(), stdout);
    return 0;
  }
  if (opts.version) {
    puts("zivra-client 1.0");
    return 0;
  }
  catch_stop_signals();
  return run_session(opts);
}
