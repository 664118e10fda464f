#include "runtime/timer_thread.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <time.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "lib/process_util.h"
#include "lib/time_util.h"
#include "runtime/runtime_log.h"
#include "runtime/runtime_state.h"
#include "runtime/status_messages.h"
#include "runtime/trickle.h"
#include "runtime/exit_paths.h"
#include "runtime/graphics_status.h"
#include "lib/wake_path.h"

namespace {

constexpr double TICK_SECONDS = 0.1;
constexpr long TICK_NANOSECONDS = 100000000L;

KAVLOR_WAKE_PATH void read_client_channels() {
  SHMEM_REGION* shm = runtime.client_shm;
  char msg[SHMEM_MSG_SIZE];
  if (runtime.options.watch_heartbeat && shm->heartbeat.receive(msg)) {
    apply_heartbeat_message(msg);
  }
  if (runtime.watch_trickle_down && shm->trickle_down.receive(msg)) {
    handle_trickle_down_message(msg);
  }
}

// In a separate worker: what the relay passed on.
KAVLOR_WAKE_PATH void take_relayed_requests() {
  RELAYED_REQUESTS* relayed = runtime.relayed;
  if (!relayed) return;
  if (relayed->reread_app_info.exchange(0)) zivra_status.reread_app_info = 1;
  if (relayed->network_available.exchange(0)) runtime.network_available = true;
}

KAVLOR_WAKE_PATH TIMER_ACTION read_control_channel() {
  char msg[SHMEM_MSG_SIZE];
  if (!runtime.options.handle_control_messages) return TIMER_ACTION::GO_ON;
  if (!runtime.client_shm->control_request.receive(msg)) return TIMER_ACTION::GO_ON;
  std::lock_guard<std::mutex> hold(runtime.control_mutex);
  return apply_control_message(msg);
}

void count_down_to_checkpoint() {
  if (runtime.checkpoint_due) return;
  runtime.seconds_to_checkpoint = runtime.seconds_to_checkpoint - 1;
  if (runtime.seconds_to_checkpoint <= 0) runtime.checkpoint_due = true;
}

TIMER_ACTION watch_client() {
  if (!runtime.options.watch_heartbeat || !client_gone()) return TIMER_ACTION::GO_ON;
  runtime_log(" timer handler: client dead, exiting\n");
  // Under control_mutex, as a closing critical section changes its depth.
  std::lock_guard<std::mutex> hold(runtime.control_mutex);
  if (runtime.options.act_on_control && runtime.critical_depth == 0) {
    hand_exit_to_worker(0);
    return TIMER_ACTION::EXIT;
  }
  zivra_status.no_heartbeat = 1;
  return TIMER_ACTION::GO_ON;
}

void send_own_status_message() {
  runtime.current_cpu_time = runtime.worker_cpu_time + runtime.initial_cpu_time;
  send_timer_status_message(runtime.current_cpu_time, runtime.checkpoint_cpu_time);
}

TIMER_ACTION once_a_second() {
  count_down_to_checkpoint();
  if (watch_client() == TIMER_ACTION::EXIT) return TIMER_ACTION::EXIT;
  if (runtime.options.send_status_messages && !zivra_status.suspended) {
    send_own_status_message();
  }
  send_trickle_up_notice();
  void (*callback)() = runtime.timer_callback.load();
  if (callback) callback();
  send_graphics_notices();
  return TIMER_ACTION::GO_ON;
}

KAVLOR_WAKE_PATH void advance_one_tick(struct timespec& t) {
  t.tv_nsec += TICK_NANOSECONDS;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_nsec -= 1000000000L;
    t.tv_sec += 1;
  }
}

KAVLOR_WAKE_PATH void* timer_thread_main(void*) {
  // SIGALRM belongs to the worker: it samples the worker's CPU use there.
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &mask, nullptr);
  struct timespec deadline = monotonic_point(monotonic_time() + TICK_SECONDS);
  bool on_alarm_schedule = false;
  for (;;) {
    zivra_sleep_until(deadline);
    if (timer_tick() == TIMER_ACTION::EXIT) return nullptr;
    // A tick reads no clock: each wake-up of this thread is paid for in the
    // pages it touches. The deadline is set against the clock and the
    // interval timer until it is on the timer's schedule, and then once a
    // second, should the thread have fallen behind.
    if (on_alarm_schedule && runtime.tick_count % TICKS_PER_SECOND != 0) {
      advance_one_tick(deadline);
      continue;
    }
    const double origin = runtime.alarm_origin;
    const double next = next_tick_deadline(monotonic_seconds_of(deadline), monotonic_time(), origin);
    deadline = monotonic_point(next);
    on_alarm_schedule = origin > 0;
  }
}

KAVLOR_WAKE_PATH void carry_out_handed_exit() {
  if (runtime.timer_exit_pending.load(std::memory_order_acquire)) {
    exit_from_signal_handler(runtime.timer_exit_status);
  }
}

// One second of the hold, with the one sleep a signal handler may use.
void hold_for_a_second() {
  struct timespec second = {1, 0};
  nanosleep(&second, nullptr);
}

// Runs on the worker wherever SIGALRM caught it, so it does only what a
// signal handler may: system calls and lock-free words. It may hold the
// worker for as long as the client keeps the job suspended; the timer thread
// therefore never waits for anything the worker could be holding (see
// runtime_log and SIGALRM_BLOCKED).
KAVLOR_WAKE_PATH void worker_alarm_handler(int) {
  int saved_errno = errno;
  runtime.worker_cpu_time = sample_process_cpu_time();
  carry_out_handed_exit();
  if (!runtime.options.act_on_control) {
    errno = saved_errno;
    return;
  }
  while (zivra_status.suspended) {
    if (runtime.critical_depth) break;
    hold_for_a_second();
    // SIGALRM is blocked while this handler holds the worker: a quit, an
    // abort or a vanished client handed over meanwhile is carried out here,
    // or the process would stay suspended for ever.
    carry_out_handed_exit();
  }
  errno = saved_errno;
}

}  // namespace

double next_tick_deadline(double previous, double now, double alarm_origin) {
  if (!(alarm_origin > 0)) return now + TICK_SECONDS;
  double next = next_on_schedule(now, alarm_origin, TICK_SECONDS);
  if (previous > 0 && next - previous < TICK_SECONDS / 2) next += TICK_SECONDS;
  return next;
}

double zivra_alarm_origin() { return runtime.alarm_origin; }

KAVLOR_WAKE_PATH TIMER_ACTION timer_tick() {
  if (runtime.timer_stopped) return TIMER_ACTION::GO_ON;
  if (runtime.finish_requested) {
    if (runtime.options.send_status_messages) send_own_status_message();
    runtime.timer_stopped = true;
    return TIMER_ACTION::GO_ON;
  }
  runtime.tick_count = runtime.tick_count + 1;
  if (!zivra_status.suspended) runtime.running_tick_count = runtime.running_tick_count + 1;
  take_relayed_requests();
  if (runtime.client_shm) {
    read_client_channels();
    if (read_control_channel() == TIMER_ACTION::EXIT) return TIMER_ACTION::EXIT;
  }
  if (runtime.tick_count % TICKS_PER_SECOND != 0) return TIMER_ACTION::GO_ON;
  return once_a_second();
}

bool client_gone() {
  int client_pid = runtime.init_data.client_pid;
  if (client_pid) {
    if (runtime.tick_count % CLIENT_PROBE_TICKS != 0) return false;
    if (process_exists(client_pid)) return false;
    runtime_log(" ZIVRA client no longer exists - exiting\n");
    return true;
  }
  if (runtime.tick_count <= runtime.heartbeat_deadline_tick) return false;
  runtime_log(" No heartbeat from client for 30 sec - exiting\n");
  return true;
}

KAVLOR_WAKE_PATH double sample_process_cpu_time() {
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return runtime.worker_cpu_time;
  return static_cast<double>(usage.ru_utime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec) / 1e6 +
         static_cast<double>(usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
}

int start_timer_thread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, TIMER_THREAD_STACK_SIZE);
  pthread_t thread;
  int retval = pthread_create(&thread, &attr, timer_thread_main, nullptr);
  pthread_attr_destroy(&attr);
  if (retval) {
    runtime_log(" start_timer_thread(): pthread_create(): %d", retval);
    return retval;
  }
  pthread_detach(thread);
  return 0;
}

int start_worker_alarm() {
  struct sigaction sa = {};
  sa.sa_handler = worker_alarm_handler;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  int retval = sigaction(SIGALRM, &sa, nullptr);
  if (retval) {
    perror("zivra start_timer_thread() sigaction");
    return retval;
  }
  struct itimerval value = {};
  value.it_value.tv_usec = 100000;
  value.it_interval.tv_usec = 100000;
  const double armed = monotonic_time();
  retval = setitimer(ITIMER_REAL, &value, nullptr);
  if (retval) {
    perror("zivra start_timer_thread() setitimer");
    return retval;
  }
  runtime.alarm_origin = armed;
  return 0;
}

void zivra_register_timer_callback(void (*callback)()) { runtime.timer_callback = callback; }
