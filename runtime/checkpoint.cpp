#include "runtime/checkpoint.h"

#include <climits>
#include <mutex>

#include "lib/init_data.h"
#include "runtime/alarm_blocked.h"
#include "runtime/control_messages.h"
#include "runtime/runtime_state.h"

int effective_checkpoint_period() {
  double period = runtime_init_data.checkpoint_period;
  // The init data may hold any number: NaN and negative values count as 0,
  // huge ones as the longest period an int holds.
  int seconds = 0;
  if (period >= static_cast<double>(INT_MAX)) {
    seconds = INT_MAX;
  } else if (period > 0) {
    seconds = static_cast<int>(period);
  }
  if (seconds < runtime.checkpoint_period_floor) seconds = runtime.checkpoint_period_floor;
  return seconds == 0 ? DEFAULT_CHECKPOINT_PERIOD : seconds;
}

bool zivra_time_to_checkpoint() {
  if (!runtime.checkpoint_due) return false;
  zivra_begin_critical_section();
  return true;
}

int zivra_checkpoint_completed() {
  double cpu_time = runtime.worker_cpu_time + runtime_init_data.wu_cpu_time;
  runtime.current_cpu_time = cpu_time;
  runtime.checkpoint_cpu_time = cpu_time;
  runtime.seconds_to_checkpoint = effective_checkpoint_period();
  zivra_end_critical_section();
  runtime.checkpoint_due = false;
  return 0;
}

int zivra_set_min_checkpoint_period(int seconds) {
  runtime.checkpoint_period_floor = seconds;
  if (runtime.seconds_to_checkpoint < seconds) runtime.seconds_to_checkpoint = seconds;
  return 0;
}

void zivra_begin_critical_section() { runtime.critical_depth = runtime.critical_depth + 1; }

void zivra_end_critical_section() {
  int exit_status = -1;
  bool suspend = false;
  {
    // The depth changes under control_mutex, as the timer thread reads it
    // when it applies a quit or an abort: either the thread sees the section
    // closed and hands the exit over, or this sees the request and exits.
    SIGALRM_BLOCKED not_held_with_the_lock;
    std::lock_guard<std::mutex> hold(runtime.control_mutex);
    if (runtime.critical_depth > 0) runtime.critical_depth = runtime.critical_depth - 1;
    if (runtime.critical_depth != 0 || !runtime.options.act_on_control) return;
    if (zivra_status.no_heartbeat || zivra_status.quit_request) {
      exit_status = 0;
    } else if (zivra_status.abort_request) {
      exit_status = EXIT_ABORTED_BY_CLIENT;
    } else if (runtime.deferred_suspend) {
      runtime.deferred_suspend = false;
      zivra_status.suspended = 1;
      suspend = true;
    }
  }
  if (exit_status >= 0) zivra_exit(exit_status);
  if (suspend) suspend_activities(true);
}
