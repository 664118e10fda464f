// The supervision of the application: start, the loop of ticks, the bounds
// (timeout, interruption) and the restarts.
#include "tools/zivra-client/session.h"

#include <unistd.h>

#include <cmath>

#include "lib/error_string.h"
#include "tools/zivra-client/slot.h"

// The options, application, clock, transcript and display are held by reference, so they must
// outlive the session.
CLIENT_SESSION::CLIENT_SESSION(const CLIENT_OPTIONS& opts, APP_RUNNER& app, CLIENT_CLOCK& clock,
                               TRANSCRIPT& transcript, STATUS_DISPLAY& display,
                               const volatile sig_atomic_t* stop)
    : opts_(opts), app_(app), clock_(clock), transcript_(transcript), display_(display),
      stop_(stop) {}

// Seconds since run() began, the scale shared by schedule times, the timeout and transcript lines.
// It goes on across restarts and the waits between them.
double CLIENT_SESSION::elapsed() { return clock_.now() - start_time_; }

// The transcript keeps the count of protocol errors; copying it after each line keeps totals_
// current, so record_summary can read it before writing its own line.
void CLIENT_SESSION::record(const char* event, const JSON_FIELDS& fields) {
  transcript_.record(elapsed(), run_, event, fields);
  totals_.protocol_errors = transcript_.protocol_errors();
}

void CLIENT_SESSION::protocol_error(const std::string& where, const std::string& text,
                                    const std::string& reason) {
  record("protocol_error", JSON_FIELDS().text("channel", where).text("text", text)
                               .text("reason", reason));
}

OUTCOME CLIENT_SESSION::run() {
  // Set before anything is recorded, since record() stamps each line with elapsed().
  start_time_ = clock_.now();
  if (prepare_init_data()) return OUTCOME_SETUP_ERROR;
  OUTCOME outcome = OUTCOME_SETUP_ERROR;
  for (;;) {
    if (start_app()) break;
    APP_EXIT exit;
    RUN_END end = supervise(exit);
    // The region goes after each run, however it ended, so that the next start_app() creates its
    // own.
    region_.remove();
    if (end != RUN_APP_ENDED) {
      outcome = end == RUN_TIMEOUT ? OUTCOME_TIMEOUT : OUTCOME_INTERRUPTED;
      break;
    }
    double delay = 0;
    if (!decide(exit, outcome, delay)) break;
    // On false, tick_bounds() has already put the reason into end, which is why it can be turned
    // into an outcome here.
    if (!wait_for_restart(delay, end)) {
      outcome = end == RUN_TIMEOUT ? OUTCOME_TIMEOUT : OUTCOME_INTERRUPTED;
      break;
    }
  }
  totals_.elapsed = elapsed();
  state_ = outcome_name(outcome);
  update_display();
  display_.finish();
  return outcome;
}

// Settings are applied over the template, so they win where both give a value. The result stays in
// aid_ for the whole session: later rereads and checkpoints change it, and each start writes it
// out again.
int CLIENT_SESSION::prepare_init_data() {
  std::string error;
  int retval = base_init_data(opts_.init_data_template, aid_, error);
  if (!retval) retval = apply_settings(aid_, opts_.settings, error);
  if (retval) {
    record("error", JSON_FIELDS().text("reason", error));
    return retval;
  }
  aid_.shm_key = opts_.shm_key;
  // In this mode the application gets a process id and send_heartbeat() stays silent; otherwise
  // the id is 0 and heartbeats are sent.
  aid_.client_pid = opts_.client_pid_mode ? static_cast<int32_t>(getpid()) : 0;
  // Run time given by the template counts as already spent, so checkpoint times build on it.
  earlier_runs_time_ = aid_.starting_elapsed_time;
  return 0;
}

// A fresh region and init data for every start, as the client does; the
// marker files of an earlier run go first.
int CLIENT_SESSION::start_app() {
  // Counted first, so that even the error lines of a failed start carry this run's number; the
  // first run is 1.
  run_++;
  clear_markers(opts_.slot_dir);
  int retval = write_slot_init_data(opts_.slot_dir, aid_);
  if (retval) {
    record("error", JSON_FIELDS().text("reason", std::string("can't write init_data.xml: ") +
                                                     zivra_error_string(retval)));
    return retval;
  }
  // The region must exist before the application starts, as the application attaches to it.
  retval = region_.create(opts_.slot_dir, opts_.shm_key);
  if (retval) {
    record("error", JSON_FIELDS().text("reason", std::string("can't create the region: ") +
                                                     zivra_error_string(retval)));
    return retval;
  }
  retval = app_.start(opts_.command, opts_.slot_dir, opts_.app_output);
  if (retval) {
    record("error", JSON_FIELDS().text("reason", "can't start " + opts_.command[0]));
    // run() leaves its loop on a failed start without removing the region, so it has to be done
    // here.
    region_.remove();
    return retval;
  }
  std::string command = "[";
  for (size_t i = 0; i < opts_.command.size(); i++) {
    command += (i ? "," : "") + json_string(opts_.command[i]);
  }
  record("start", JSON_FIELDS().raw("command", command + "]").integer("pid", app_.pid())
                      .text("region", opts_.shm_key == -1 ? "mmap" : "sysv")
                      .integer("shm_key", opts_.shm_key));
  run_started_ = elapsed();
  // Messages still queued for the ended process must not reach the new one. next_entry_ is left
  // alone, so the schedule goes on and no entry is carried out twice.
  control_queue_.clear();
  trickle_down_queue_.clear();
  heartbeat_queue_.clear();
  // Far enough in the past that a heartbeat is due on the first tick.
  last_heartbeat_ = -1e9;
  state_ = "running";
  // Has to follow the clearing of the queues, which would drop the message it may add to
  // heartbeat_queue_.
  if (network_off_) send_network_state();
  return 0;
}

CLIENT_SESSION::RUN_END CLIENT_SESSION::supervise(APP_EXIT& exit) {
  RUN_END end = RUN_APP_ENDED;
  for (;;) {
    if (!tick_bounds(end)) {
      end_app_now();
      break;
    }
    // Due entries come before send_pending(), so a message they queue can leave in the same tick
    // if its channel is free.
    run_due_entries();
    take_messages();
    send_pending();
    send_heartbeat();
    update_display();
    if (app_.poll(exit)) {
      // What the application sent just before it ended is still there.
      take_messages();
      record_exit(exit);
      break;
    }
    clock_.sleep(TICK);
  }
  // Reached from both ways out of the loop. The time spent waiting for a restart lies outside
  // run_started_ and this point, so it isn't counted as run time.
  earlier_runs_time_ += elapsed() - run_started_;
  return end;
}

// False when the session must end now: the total run time is over or the
// client was asked to stop.
bool CLIENT_SESSION::tick_bounds(RUN_END& end) {
  // Tested before the timeout, so a session that meets both bounds in one tick ends as
  // interrupted.
  if (stop_ && *stop_) {
    end = RUN_INTERRUPTED;
    record("interrupted");
    return false;
  }
  // A timeout of zero or less sets no limit.
  if (opts_.timeout > 0 && elapsed() >= opts_.timeout) {
    end = RUN_TIMEOUT;
    record("timeout", JSON_FIELDS().number("limit", opts_.timeout));
    return false;
  }
  return true;
}

// Kills the application with everything in its process group and waits for
// it (a killed process goes at once; the bound guards against a stuck one).
void CLIENT_SESSION::end_app_now() {
  app_.kill_app(true);
  APP_EXIT exit;
  // 500 polls of 0.01 s give about 5 seconds; if the end isn't seen by then, no exit line is
  // recorded.
  for (int i = 0; i < 500; i++) {
    if (app_.poll(exit)) {
      record_exit(exit);
      return;
    }
    clock_.sleep(0.01);
  }
}

bool CLIENT_SESSION::wait_for_restart(double delay, RUN_END& end) {
  state_ = "waiting";
  double until = elapsed() + delay;
  // The bounds hold during the wait too. With a delay of 0 the loop is skipped and they are next
  // tested on the first tick of the new run.
  while (elapsed() < until) {
    if (!tick_bounds(end)) return false;
    update_display();
    clock_.sleep(TICK);
  }
  // decide() compares this count with max_restarts, so a wait that is cut short uses up no
  // restart.
  totals_.restarts++;
  record("restart", JSON_FIELDS().number("delay", delay)
                        .number("wu_cpu_time", aid_.wu_cpu_time)
                        .number("starting_elapsed_time", aid_.starting_elapsed_time));
  return true;
}

void CLIENT_SESSION::update_display() {
  STATUS_VIEW view;
  view.state = state_;
  view.has_fraction = totals_.has_fraction;
  view.fraction = totals_.fraction_done;
  view.elapsed = elapsed();
  view.has_cpu = totals_.has_status;
  view.cpu = totals_.cpu_time;
  view.checkpoints = totals_.checkpoints;
  display_.update(view);
}

void CLIENT_SESSION::record_summary(OUTCOME outcome, int exit_status) {
  const SESSION_TOTALS& t = totals_;
  JSON_FIELDS f;
  // The run time is rounded to milliseconds: 12.34567 becomes 12346 / 1000, or 12.346.
  f.text("outcome", outcome_name(outcome)).integer("exit_status", exit_status)
      .number("elapsed", std::round(t.elapsed * 1000) / 1000);
  // Null tells a value that was never reported from a real 0.
  if (t.has_status) f.number("cpu_time", t.cpu_time);
  else f.raw("cpu_time", "null");
  if (t.has_fraction) f.number("fraction_done", t.fraction_done);
  else f.raw("fraction_done", "null");
  f.integer("checkpoints", t.checkpoints).integer("status_messages", t.status_messages)
      .integer("trickles", t.trickles).integer("uploads", t.uploads)
      .integer("restarts", t.restarts).integer("protocol_errors", t.protocol_errors);
  record("summary", f);
}
