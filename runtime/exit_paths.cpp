// The ways out of the runtime: finishing, a temporary exit, and the common
// exit path, with the marker files they leave for the client.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string>

#include "lib/atomic_file.h"
#include "lib/diagnostics.h"
#include "lib/error_numbers.h"
#include "lib/proc_info.h"
#include "lib/time_util.h"
#include "lib/wrapper_log.h"
#include "runtime/exit_paths.h"
#include "runtime/runtime_log.h"
#include "runtime/runtime_state.h"
#include "runtime/startup.h"

namespace {

// Kept for the exit path; written only by the worker thread.
std::string& closing_note() {
  static std::string note;
  return note;
}

// The time the timer thread is given to send its last status message.
constexpr double FINISH_GRACE_SECONDS = 2;

// The client reads the marker files the moment the process has gone: each is
// written whole or not at all.
int write_marker(const char* name, const std::string& text) {
  return replace_file(name, text, posix_file_ops());
}

// The finish marker. One that cannot be written is logged and skipped: the
// job still ends with its status.
void write_finish_file(int status, const char* msg, bool is_notice) {
  std::string text = std::to_string(status) + "\n";
  if (msg) text += std::string(msg) + "\n" + (is_notice ? "notice" : "") + "\n";
  int retval = write_marker("zivra_finish_called", text);
  if (retval) runtime_log(" Can't write zivra_finish_called (%d)\n", retval);
}

void release_slot_lock() {
  if (!runtime.options.holds_slot_lock || !slot_lock.locked) return;
  int retval = slot_lock.unlock(LOCKFILE_NAME);
  if (retval) {
    runtime_log(" Can't unlock lockfile (%d)\n", retval);
    perror("file unlock failed");
  }
}

}  // namespace

void zivra_finish(int status) { zivra_finish_message(status, nullptr, false); }

void zivra_finish_message(int status, const char* msg, bool is_notice) {
  runtime.fraction_done = 1.0;
  runtime_log(" called zivra_finish(%d)\n", status);
  runtime.finish_requested = true;
  zivra_sleep(FINISH_GRACE_SECONDS);
  runtime.timer_stopped = true;
  if (runtime.options.holds_slot_lock) write_finish_file(status, msg, is_notice);
  zivra_exit(status);
}

int zivra_temporary_exit(int delay, const char* reason, bool is_notice) {
  std::string text = std::to_string(delay) + "\n";
  if (reason) {
    text += std::string(reason) + "\n";
    if (is_notice) text += "notice\n";
  }
  int retval = write_marker("zivra_temporary_exit", text);
  if (retval) {
    // Without the marker the client would take the exit for the job's end:
    // the caller goes on and decides.
    runtime_log(" Can't write zivra_temporary_exit (%d)\n", retval);
    return ERR_FOPEN;
  }
  zivra_exit(0);
}

void exit_from_signal_handler(int status) {
  // As FILE_LOCK::unlock: the name goes while the lock is still held, so
  // that a waiting instance never locks a file about to be deleted.
  if (runtime.options.holds_slot_lock && slot_lock.locked) {
    unlink(LOCKFILE_NAME);
    close(slot_lock.fd);
  }
  _exit(status);
}

void zivra_set_closing_note(const std::string& text) { closing_note() = text; }

void zivra_exit(int status) {
  if (!closing_note().empty()) wrapper_log("%s", closing_note().c_str());
  release_slot_lock();
  if (runtime.options.control_descendants) kill_descendants();
  zivra_finish_diagnostics();
  fflush(nullptr);
  set_signal_exit_code(status);
  exit(status);
}
