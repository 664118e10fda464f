// The end of a run: how the application ended, its marker files, and what
// the client does next.
#include <algorithm>

#include "lib/file_util.h"
#include "tools/zivra-client/protocol.h"
#include "tools/zivra-client/session.h"
#include "tools/zivra-client/slot.h"

void CLIENT_SESSION::record_exit(const APP_EXIT& exit) {
  JSON_FIELDS f;
  if (exit.signaled) {
    f.raw("status", "null").integer("signal", exit.signal);
  } else {
    f.integer("status", exit.code).raw("signal", "null");
  }
  record("exit", f);
}

// Reads "zivra_finish_called" or "zivra_temporary_exit" and records it.
// False when neither is there (or the one there cannot be read).
bool CLIENT_SESSION::read_markers(const APP_EXIT& exit, bool& finished, int& finish_status,
                                  bool& temporary, int& delay) {
  std::string finish_path = slot_path(opts_.slot_dir, FINISH_FILE);
  std::string temp_path = slot_path(opts_.slot_dir, TEMPORARY_EXIT_FILE);
  std::string finish_text, temp_text, error;
  bool has_finish = read_file_string(finish_path.c_str(), finish_text) == 0;
  bool has_temp = read_file_string(temp_path.c_str(), temp_text) == 0;
  finished = temporary = false;
  if (has_finish && has_temp) {
    protocol_error(TEMPORARY_EXIT_FILE, temp_text, "both zivra_finish_called and "
                                                   "zivra_temporary_exit were written");
  }
  if (has_finish) {
    FINISH_INFO info;
    if (!read_finish_file(finish_text, info, error)) {
      protocol_error(FINISH_FILE, finish_text, error);
      return false;
    }
    JSON_FIELDS f;
    f.integer("status", info.status);
    if (info.has_message) f.text("message", info.message);
    else f.raw("message", "null");
    record("finish", f.boolean("notice", info.notice));
    if (!exit.signaled && exit.code != (info.status & 0xff)) {
      protocol_error(FINISH_FILE, finish_text, "exit status " + std::to_string(exit.code) +
                                                   " differs from the finish status");
    }
    finished = true;
    finish_status = info.status;
    totals_.has_job_status = true;
    totals_.job_status = info.status;
    totals_.job_message = info.has_message ? info.message : "";
    return true;
  }
  if (!has_temp) return false;
  TEMPORARY_EXIT_INFO info;
  if (!read_temporary_exit_file(temp_text, info, error)) {
    protocol_error(TEMPORARY_EXIT_FILE, temp_text, error);
    return false;
  }
  JSON_FIELDS f;
  f.integer("delay", info.delay);
  if (info.has_reason) f.text("reason", info.reason);
  else f.raw("reason", "null");
  record("temporary_exit", f.boolean("notice", info.notice));
  if (exit.signaled || exit.code != 0) {
    protocol_error(TEMPORARY_EXIT_FILE, temp_text, "a temporary exit ends with exit status 0");
  }
  temporary = true;
  delay = info.delay;
  totals_.has_restart_delay = true;
  totals_.restart_delay = info.delay;
  totals_.restart_reason = info.has_reason ? info.reason : "";
  return true;
}

// True when the application is to be started again after `restart_delay`;
// otherwise `outcome` tells how the session ended. A restart takes the CPU
// and run time of the last checkpoint into the init data, as the client
// does.
bool CLIENT_SESSION::decide(const APP_EXIT& exit, OUTCOME& outcome, double& restart_delay) {
  bool finished, temporary;
  int finish_status = 0, delay = 0;
  if (!read_markers(exit, finished, finish_status, temporary, delay)) {
    finished = temporary = false;
  }
  if (finished) {
    outcome = finish_status == 0 ? OUTCOME_FINISHED : OUTCOME_FAILED;
    return false;
  }
  if (!temporary && !exit.signaled) {
    outcome = OUTCOME_EXITED;
    return false;
  }
  outcome = temporary ? OUTCOME_TEMPORARY_EXIT : OUTCOME_CRASHED;
  if (totals_.restarts >= opts_.max_restarts) return false;
  restart_delay = opts_.has_restart_delay ? opts_.restart_delay
                                          : temporary ? std::max(0, delay) : 0;
  if (has_checkpoint_) aid_.wu_cpu_time = last_checkpoint_cpu_;
  if (totals_.checkpoints > 0) aid_.starting_elapsed_time = elapsed_at_checkpoint_;
  return true;
}
