// The runtime's process-wide state, shared by its files. Not part of the
// public interface: the application uses runtime/zivra_api.h.
//
// Two threads touch this state: the worker (which also runs the SIGALRM
// handler) and the timer thread. Words either thread writes while the other
// may read are relaxed_atomic; the few hand-overs that carry other data with
// them (an exit status, a text) use release/acquire or a mutex, as noted.
#ifndef KAVLOR_RUNTIME_RUNTIME_STATE_H
#define KAVLOR_RUNTIME_RUNTIME_STATE_H

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "lib/file_lock.h"
#include "runtime/relaxed_atomic.h"
#include "runtime/shmem.h"
#include "runtime/zivra_api.h"

// Ticks of the timer thread per second, and the heartbeat allowance.
constexpr int TICKS_PER_SECOND = 10;
constexpr int HEARTBEAT_GIVEUP_TICKS = 300;
// Ticks between probes of the client's process.
constexpr int CLIENT_PROBE_TICKS = 100;
// Checkpoint period when neither the user nor the application gives one.
constexpr int DEFAULT_CHECKPOINT_PERIOD = 300;
// Exit status for a job the client aborted.
constexpr int EXIT_ABORTED_BY_CLIENT = 194;
// Size of the URL and address texts.
constexpr int GRAPHICS_TEXT_SIZE = 256;

// What the runtime keeps of the client's init data. Copied from it at
// start-up on the worker thread, before the timer thread exists, so the timer
// thread can read it without racing a later reload of init_data.xml.
struct INIT_DATA_SNAPSHOT {
  int client_pid = 0;
  double fraction_done_start = 0;
  double fraction_done_end = 1;
  double wu_cpu_time = 0;
};

// One upload result read from a "zivra_ufs_" file.
struct UPLOAD_STATUS {
  std::string name;
  int status;
};

// Requests a separate worker's relay passes on to its worker, in memory the
// two processes share; the worker's timer thread takes each (and clears it)
// into its own status. Lock-free atomics work across processes.
struct RELAYED_REQUESTS {
  std::atomic<int> reread_app_info{0};
  std::atomic<int> network_available{0};
};

struct RUNTIME_STATE {
  // Set during start-up before the timer thread starts; read-only after.
  ZIVRA_OPTIONS options = {};
  bool standalone = false;
  SHMEM_REGION* client_shm = nullptr;  // null: nothing attached
  INIT_DATA_SNAPSHOT init_data;
  double initial_cpu_time = 0;
  // In a separate worker and its relay: the requests passed on; else null.
  RELAYED_REQUESTS* relayed = nullptr;

  relaxed_atomic<double> fraction_done = -1;
  relaxed_atomic<bool> finish_requested = false;
  relaxed_atomic<bool> timer_stopped = false;

  relaxed_atomic<int> tick_count = 0;
  relaxed_atomic<int> running_tick_count = 0;
  // monotonic_time() when the worker's interval timer was armed, 0 before:
  // its SIGALRMs fall on this plus whole multiples of 0.1 s.
  relaxed_atomic<double> alarm_origin = 0;
  relaxed_atomic<int> heartbeat_deadline_tick = 0;

  relaxed_atomic<bool> checkpoint_due = false;
  relaxed_atomic<int> seconds_to_checkpoint = DEFAULT_CHECKPOINT_PERIOD;
  relaxed_atomic<int> checkpoint_period_floor = 0;
  relaxed_atomic<int> critical_depth = 0;
  relaxed_atomic<bool> deferred_suspend = false;  // changed under control_mutex

  relaxed_atomic<double> current_cpu_time = 0;
  relaxed_atomic<double> checkpoint_cpu_time = 0;
  relaxed_atomic<double> bytes_sent = 0;
  relaxed_atomic<double> bytes_received = 0;
  relaxed_atomic<bool> want_network = false;
  relaxed_atomic<bool> network_available = true;
  // User plus system CPU seconds of the process at the last SIGALRM.
  relaxed_atomic<double> worker_cpu_time = 0;

  // The texts are guarded by graphics_mutex, so a worker that sets a new URL
  // never races the timer thread sending the old one.
  std::mutex graphics_mutex;
  char web_graphics_url[GRAPHICS_TEXT_SIZE] = "";
  char remote_desktop_addr[GRAPHICS_TEXT_SIZE] = "";
  bool web_graphics_url_pending = false;
  bool remote_desktop_addr_pending = false;

  std::atomic<void (*)()> timer_callback{nullptr};

  // Exit handed from the timer thread to the worker: the status is written
  // before the flag is published (release) and read after it (acquire).
  relaxed_atomic<int> timer_exit_status = 0;
  std::atomic<bool> timer_exit_pending{false};

  std::mutex control_mutex;

  relaxed_atomic<bool> have_new_trickle_up = false;
  relaxed_atomic<bool> have_new_upload_file = false;
  relaxed_atomic<bool> watch_trickle_down = false;
  relaxed_atomic<bool> have_trickle_down = true;
  // Appended by the timer thread, searched by the worker: guarded.
  std::mutex upload_status_mutex;
  std::vector<UPLOAD_STATUS> upload_statuses;
};

// The one runtime of the process. Never destroyed: the process ends through
// exit() while the timer thread may still be running, so nothing it uses may
// be torn down by exit handlers.
extern RUNTIME_STATE& runtime;

// The slot lock; kept apart from RUNTIME_STATE because it owns a descriptor.
extern FILE_LOCK slot_lock;

// Puts every field of `runtime` and zivra_status back to its start value
// (neither thread may be using them). Start-up begins from these values;
// tests call it between cases that drive the runtime's steps directly.
void reset_runtime_state();

#endif  // KAVLOR_RUNTIME_RUNTIME_STATE_H
