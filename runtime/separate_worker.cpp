// A separate worker: the parent process only relays the client's control
// messages to a forked child, which does the work.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "lib/diagnostics.h"
#include "lib/error_numbers.h"
#include "lib/time_util.h"
#include "runtime/control_messages.h"
#include "runtime/runtime_state.h"
#include "runtime/startup.h"
#include "runtime/timer_thread.h"

namespace {

enum class RELAY { GO_ON, END };

void take_heartbeat() {
  char msg[SHMEM_MSG_SIZE];
  if (runtime.client_shm->heartbeat.receive(msg)) apply_heartbeat_message(msg);
}

// The requests only the worker can follow (it rereads the init data, it uses
// the network) go on to it, whatever else the message holds.
void pass_on_to_worker(const char* msg) {
  if (strstr(msg, "<reread_app_info/>")) runtime.relayed->reread_app_info = 1;
  if (strstr(msg, "<network_available/>")) runtime.relayed->network_available = 1;
}

// Acts on the first element of one control message the relay knows.
RELAY relay_control_message(pid_t child) {
  char msg[SHMEM_MSG_SIZE];
  if (!runtime.client_shm->control_request.receive(msg)) return RELAY::GO_ON;
  pass_on_to_worker(msg);
  if (strstr(msg, "<suspend/>")) {
    kill(child, SIGSTOP);
  } else if (strstr(msg, "<resume/>")) {
    kill(child, SIGCONT);
  } else if (strstr(msg, "<quit/>")) {
    return RELAY::END;
  } else if (strstr(msg, "<abort/>")) {
    kill(child, SIGKILL);
    exit(EXIT_ABORTED_BY_CLIENT);
  }
  return RELAY::GO_ON;
}

// The child's exit status once it has ended. A child ended by a signal did
// not succeed: it reports the status of a fatal signal.
bool child_ended(pid_t child, int& exit_status) {
  int status;
  if (waitpid(child, &status, WNOHANG) != child) return false;
  exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : ZIVRA_SIGNAL_EXIT_CODE;
  return true;
}

[[noreturn]] void relay_to_child(pid_t child) {
  for (;;) {
    zivra_sleep(0.1);
    runtime.tick_count = runtime.tick_count + 1;
    if (runtime.client_shm) {
      take_heartbeat();
      if (relay_control_message(child) == RELAY::END) break;
    }
    if (runtime.options.watch_heartbeat && client_gone()) break;
    int exit_status;
    if (runtime.tick_count % TICKS_PER_SECOND == 0 && child_ended(child, exit_status)) {
      zivra_finish(exit_status);
    }
  }
  kill(child, SIGKILL);
  exit(0);
}

ZIVRA_OPTIONS child_options(const ZIVRA_OPTIONS& opt) {
  ZIVRA_OPTIONS child = opt;
  child.holds_slot_lock = 0;
  child.watch_heartbeat = 0;
  child.handle_control_messages = 0;
  child.separate_worker = 0;
  child.control_descendants = 0;
  return child;
}

}  // namespace

int run_separate_worker(const ZIVRA_OPTIONS& opt) {
  // The worker must not run in a slot another instance holds: the lock, and
  // its wait, come before the fork. The lock stays with the relay (record
  // locks are not inherited), which keeps the slot for both.
  if (opt.holds_slot_lock) {
    runtime.options = opt;
    int retval = start_diagnostics_if_needed();
    if (retval) return retval;
    take_slot_lock();
  }
  void* shared = mmap(nullptr, sizeof(RELAYED_REQUESTS), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return ERR_MALLOC;
  runtime.relayed = new (shared) RELAYED_REQUESTS;
  pid_t child = fork();
  if (child < 0) return ERR_FORK;
  if (child == 0) {
    ZIVRA_OPTIONS worker = child_options(opt);
    return zivra_init_options(&worker);
  }
  ZIVRA_OPTIONS relay = opt;
  relay.send_status_messages = 0;
  int retval = initialize_runtime(relay);
  if (retval) {
    kill(child, SIGKILL);
    return retval;
  }
  relay_to_child(child);
}
