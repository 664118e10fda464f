#include "runtime/control_messages.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lib/proc_info.h"
#include "lib/time_util.h"
#include "lib/xml_parser.h"
#include "runtime/runtime_state.h"

namespace {

// The number right after `tag` in `msg`, as strtod reads it (no digits give
// 0). False when the tag is absent, the value overflows or is not finite.
bool scan_double_after(const char* msg, const char* tag, double& out) {
  const char* p = strstr(msg, tag);
  if (!p) return false;
  errno = 0;
  double value = strtod(p + strlen(tag), nullptr);
  if (errno != 0 || !std::isfinite(value)) return false;
  out = value;
  return true;
}

bool contains(const char* msg, const char* element) { return strstr(msg, element) != nullptr; }

void apply_suspend() {
  if (!runtime.options.act_on_control) {
    zivra_status.suspended = 1;
    return;
  }
  if (runtime.critical_depth) {
    runtime.deferred_suspend = true;
    return;
  }
  zivra_status.suspended = 1;
  runtime.deferred_suspend = false;
  suspend_activities(false);
}

void apply_resume() {
  if (runtime.options.act_on_control) {
    if (zivra_status.suspended && runtime.options.control_descendants) {
      suspend_or_resume_descendants(true);
    }
    if (!zivra_status.suspended && runtime.deferred_suspend) {
      runtime.deferred_suspend = false;
    }
  }
  zivra_status.suspended = 0;
}

// Quit and abort are never withdrawn: once seen, every later control message
// repeats them, so an exit deferred by a critical section is not lost.
TIMER_ACTION apply_exit_request(relaxed_atomic<int>& request, int exit_status) {
  request = 1;
  if (runtime.options.act_on_control && runtime.critical_depth == 0) {
    hand_exit_to_worker(exit_status);
    return TIMER_ACTION::EXIT;
  }
  return TIMER_ACTION::GO_ON;
}

}  // namespace

void apply_heartbeat_message(const char* msg) {
  zivra_status.network_suspended = 0;
  if (contains(msg, "<heartbeat/>")) {
    runtime.heartbeat_deadline_tick = runtime.tick_count + HEARTBEAT_GIVEUP_TICKS;
  }
  double value;
  if (scan_double_after(msg, "<wss>", value)) zivra_status.wss = value;
  if (scan_double_after(msg, "<max_wss>", value)) zivra_status.max_wss = value;
  bool suspend_network;
  if (scan_bool(msg, "suspend_network", suspend_network)) {
    zivra_status.network_suspended = suspend_network ? 1 : 0;
  }
}

TIMER_ACTION apply_control_message(const char* msg) {
  if (contains(msg, "<suspend/>")) apply_suspend();
  if (contains(msg, "<resume/>")) apply_resume();
  if (zivra_status.quit_request || contains(msg, "<quit/>")) {
    if (apply_exit_request(zivra_status.quit_request, 0) == TIMER_ACTION::EXIT) {
      return TIMER_ACTION::EXIT;
    }
  }
  if (zivra_status.abort_request || contains(msg, "<abort/>")) {
    if (apply_exit_request(zivra_status.abort_request, EXIT_ABORTED_BY_CLIENT) ==
        TIMER_ACTION::EXIT) {
      return TIMER_ACTION::EXIT;
    }
  }
  if (contains(msg, "<reread_app_info/>")) zivra_status.reread_app_info = 1;
  if (contains(msg, "<network_available/>")) runtime.network_available = true;
  return TIMER_ACTION::GO_ON;
}

void suspend_activities(bool wait) {
  if (runtime.options.control_descendants) suspend_or_resume_descendants(false);
  if (!wait) return;
  while (zivra_status.suspended) zivra_sleep(1.0);
}

void hand_exit_to_worker(int status) {
  // The worker ends from its signal handler, where the process table cannot
  // be read safely: the descendants are signalled from here.
  if (runtime.options.control_descendants) kill_descendants();
  runtime.timer_exit_status = status;
  runtime.timer_exit_pending.store(true, std::memory_order_release);
}
