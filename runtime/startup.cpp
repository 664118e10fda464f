// Start-up of the runtime.
#include "runtime/startup.h"

#include <cstdio>
#include <string>

#include "lib/diagnostics.h"
#include "lib/error_numbers.h"
#include "lib/init_data.h"
#include "lib/time_util.h"
#include "runtime/checkpoint.h"
#include "runtime/client_region.h"
#include "runtime/runtime_log.h"
#include "runtime/runtime_state.h"
#include "runtime/timer_thread.h"

namespace {

// The options of an application that leaves everything to the runtime: the
// slot lock, heartbeat watching, control messages acted on, status sent.
ZIVRA_OPTIONS full_service_options() {
  ZIVRA_OPTIONS opt = {};
  opt.holds_slot_lock = 1;
  opt.watch_heartbeat = 1;
  opt.handle_control_messages = 1;
  opt.send_status_messages = 1;
  opt.act_on_control = 1;
  return opt;
}

void clear_client_requests() {
  zivra_status.no_heartbeat = 0;
  zivra_status.suspended = 0;
  zivra_status.quit_request = 0;
  zivra_status.abort_request = 0;
}

// What the timer thread reads of the init data, taken before it starts.
void keep_init_data() {
  INIT_DATA_SNAPSHOT& kept = runtime.init_data;
  kept.client_pid = runtime_init_data.client_pid;
  kept.fraction_done_start = runtime_init_data.fraction_done_start;
  kept.fraction_done_end = runtime_init_data.fraction_done_end;
  kept.wu_cpu_time = runtime_init_data.wu_cpu_time;
}

void load_init_data_and_region() {
  if (zivra_parse_init_data_file()) {
    runtime.standalone = true;
  } else {
    attach_client_region(runtime_init_data.shm_key);
  }
  keep_init_data();
}

void start_counters() {
  runtime.initial_cpu_time = runtime.init_data.wu_cpu_time;
  runtime.fraction_done = -1;
  runtime.seconds_to_checkpoint = effective_checkpoint_period();
  runtime.checkpoint_cpu_time = runtime.init_data.wu_cpu_time;
  runtime.current_cpu_time = runtime.init_data.wu_cpu_time;
  if (runtime.standalone) runtime.options.watch_heartbeat = 0;
  runtime.heartbeat_deadline_tick = runtime.tick_count + HEARTBEAT_GIVEUP_TICKS;
}

int start_normally(const ZIVRA_OPTIONS& opt) {
  int retval = initialize_runtime(opt);
  if (retval) return retval;
  retval = start_timer_thread();
  if (retval) return retval;
  return start_worker_alarm();
}

}  // namespace

int start_diagnostics_if_needed() {
  if (diagnostics_initialized()) return 0;
  return zivra_init_diagnostics(ZIVRA_DIAG_DEFAULTS);
}

void take_slot_lock() {
  int retval = slot_lock.lock(LOCKFILE_NAME);
  if (retval == 0) return;
  runtime_log(" Can't acquire lockfile (%d) - waiting %ds\n", retval,
              static_cast<int>(SLOT_LOCK_WAIT_SECONDS));
  zivra_sleep(SLOT_LOCK_WAIT_SECONDS);
  retval = slot_lock.lock(LOCKFILE_NAME);
  if (retval == 0) return;
  runtime_log(" Can't acquire lockfile (%d) - exiting\n", retval);
  zivra_temporary_exit(SLOT_LOCK_RETRY_DELAY,
                       "Waiting to acquire slot directory lock.  Another instance may be running.",
                       false);
  // The marker could not be written; going on without the lock would let
  // two instances share the slot.
  zivra_exit(0);
}

int initialize_runtime(const ZIVRA_OPTIONS& opt) {
  runtime.options = opt;
  int retval = start_diagnostics_if_needed();
  if (retval) return retval;
  clear_client_requests();
  keep_local_time_offset();
  // A separate worker's relay took the lock before it forked its worker.
  if (runtime.options.holds_slot_lock && !slot_lock.locked) take_slot_lock();
  load_init_data_and_region();
  start_counters();
  return 0;
}

int zivra_init_options(const ZIVRA_OPTIONS* opt) {
  if (opt->separate_worker) return run_separate_worker(*opt);
  return start_normally(*opt);
}

int zivra_init() {
  int retval = start_diagnostics_if_needed();
  if (retval) return retval;
  ZIVRA_OPTIONS opt = full_service_options();
  return zivra_init_options(&opt);
}

int zivra_init_separate_worker() {
  ZIVRA_OPTIONS opt = full_service_options();
  opt.separate_worker = 1;
  return zivra_init_options(&opt);
}

bool zivra_is_standalone() { return runtime.standalone; }

int lock_directory(const char* dir) {
  // One lock for the whole process, kept until it ends.
  static FILE_LOCK* dir_lock = new FILE_LOCK;
  std::string path = std::string(dir) + "/lockfile";
  int retval = dir_lock->lock(path.c_str());
  return retval == ERR_FCNTL ? ERR_ALREADY_RUNNING : retval;
}
