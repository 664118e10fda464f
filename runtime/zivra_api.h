// The application runtime: the application's side of the ZIVRA client
// protocol. One runtime per process; every function here is called from the
// worker thread (the thread that called zivra_init_options) unless it says
// otherwise. Runtime messages go to standard error, each starting with the
// prefix of zivra_log_prefix().
#ifndef KAVLOR_RUNTIME_ZIVRA_API_H
#define KAVLOR_RUNTIME_ZIVRA_API_H

#include <string>

#include "runtime/relaxed_atomic.h"

// What the runtime does for the application. Each flag: 0 = off, nonzero = on.
struct ZIVRA_OPTIONS {
  int spare_flag;               // carried, never consulted; callers set 0
  int holds_slot_lock;          // lock "zivra_lockfile"; write "zivra_finish_called"
  int watch_heartbeat;          // watch the client's heartbeat and process
  int handle_control_messages;  // read suspend/resume/quit/abort/... messages
  int send_status_messages;     // the timer thread sends a status message each second
  int act_on_control;           // the runtime itself suspends and exits; else it only records
  int separate_worker;          // fork: the parent relays control messages to a worker child
  int control_descendants;      // also stop, continue and kill descendant processes
};

// The client's requests as last seen. Written by the timer thread (the
// application clears reread_app_info); the fields read and assign like plain
// numbers and every access is atomic, so the worker may read them without a
// lock. A read may be one tick (0.1 s) old.
struct ZIVRA_STATUS {
  relaxed_atomic<int> no_heartbeat;     // the client is gone
  relaxed_atomic<int> suspended;        // suspend asked and not yet resumed
  relaxed_atomic<int> quit_request;     // quit asked (never withdrawn)
  relaxed_atomic<int> reread_app_info;  // reread init_data.xml; cleared by the application
  relaxed_atomic<int> abort_request;    // abort asked (never withdrawn)
  relaxed_atomic<double> wss;           // working-set size from the heartbeat
  relaxed_atomic<double> max_wss;       // maximum working-set size from the heartbeat
  relaxed_atomic<int> network_suspended;  // the client has suspended network use
};

// The process-wide status record.
extern ZIVRA_STATUS zivra_status;

// ---- Start-up and the ways out ----

// Starts the runtime with a copy of `opt`: diagnostics if not yet set up, the
// slot lock (one wait of 35 s, then a temporary exit with delay 600), the init
// data, the client's shared region (standalone if either is missing), the
// timer thread, the worker's SIGALRM handler and the 0.1 s interval timer.
// Returns 0 or an error: the diagnostics' error, the error number of a failed
// thread creation, or the result of a failed sigaction or setitimer. Call
// once, before any other runtime function.
// With `separate_worker` the calling process becomes a relay that never
// returns, and only the forked worker child comes back here.
int zivra_init_options(const ZIVRA_OPTIONS* opt);

// zivra_init_options with holds_slot_lock, watch_heartbeat,
// handle_control_messages, send_status_messages and act_on_control on;
// first sets up diagnostics (flags 0x227) unless done, returning their error.
int zivra_init();

// zivra_init_options with every flag on except spare_flag and
// control_descendants.
int zivra_init_separate_worker();

// True when there is no client: nothing is sent or received.
bool zivra_is_standalone();

// zivra_finish_message(status, nullptr, false).
[[noreturn]] void zivra_finish(int status);

// Ends the job: lets the timer thread send a last status message (2 s), then,
// with holds_slot_lock, writes "zivra_finish_called" (the status line; with a
// message, the message line and a line "notice" or empty), and exits.
[[noreturn]] void zivra_finish_message(int status, const char* msg, bool is_notice);

// Asks the client to restart the job after `delay` seconds: writes
// "zivra_temporary_exit" (the delay line; with a reason, the reason line and,
// if is_notice, "notice") and exits with status 0. Returns only when the file
// cannot be created: ERR_FOPEN.
int zivra_temporary_exit(int delay, const char* reason, bool is_notice);

// A line the common exit path writes last to standard error, as a wrapper
// log line, so that the log ends with it; "" (the start) writes none.
void zivra_set_closing_note(const std::string& text);

// The common exit path: writes the closing note, releases the slot lock, kills descendants if asked,
// finishes diagnostics, flushes the streams and exits with `status`.
[[noreturn]] void zivra_exit(int status);

// Writes the runtime's message prefix ("HH:MM:SS (pid):") into `buf` (always
// terminated, at most `len` bytes) and returns `buf`.
char* zivra_log_prefix(char* buf, int len);

// Write-locks "<dir>/lockfile" without waiting, through one process-wide lock
// created on first use. 0, ERR_OPEN, or ERR_ALREADY_RUNNING when another
// process holds it.
int lock_directory(const char* dir);

// ---- Status and progress ----

// Copies zivra_status into `out`; 0.
int zivra_get_status(ZIVRA_STATUS* out);

// Sends one status message now with the values as given. 0 when sent or
// standalone; ERR_WRITE when the status channel is still full (the message is
// dropped). other_pid and the byte counts are left out when 0.
int zivra_report_app_status(double cpu_time, double checkpoint_cpu_time,
                            double fraction_done, int other_pid,
                            double bytes_sent, double bytes_received);
int zivra_report_app_status_simple(double cpu_time, double checkpoint_cpu_time,
                                   double fraction_done);

// The progress the timer thread reports (mapped onto the init data's range);
// negative means none. zivra_fraction_done returns 0.
int zivra_fraction_done(double f);
double zivra_get_fraction_done();

// Network traffic reported by the timer thread's status messages.
void zivra_network_usage(double sent, double received);

// CPU seconds of this job including earlier runs, as last computed; 0.
int zivra_wu_cpu_time(double* out);

// Seconds the runtime has run while not suspended.
double zivra_elapsed_time();

// monotonic_time() when the worker's 0.1 s interval timer was armed, 0
// before: its SIGALRMs fall on this plus whole multiples of 0.1 s. A sleep of
// the worker that ends on one of those moments costs no wake-up of its own.
double zivra_alarm_origin();

// ---- Checkpoints and critical sections ----

// True once the checkpoint countdown has run out; then also enters a critical
// section, which zivra_checkpoint_completed leaves.
bool zivra_time_to_checkpoint();

// Records a checkpoint: resets the CPU-time marks and the countdown to the
// effective period (the user's period, at least the floor, 300 s if 0),
// leaves the critical section; 0.
int zivra_checkpoint_completed();

// Sets the floor of the checkpoint period and raises a shorter countdown to
// it; 0.
int zivra_set_min_checkpoint_period(int seconds);

// Critical sections nest. Under act_on_control, suspends, quits, aborts and a
// vanished client that arrive inside one take effect when the outermost ends.
void zivra_begin_critical_section();
void zivra_end_critical_section();

// ---- Network ----

void zivra_need_network();   // asks the client for the network
int zivra_network_poll();    // 0 when the network is available, else 1
void zivra_network_done();   // the network is no longer wanted

// ---- Other ----

// A function the timer thread calls once a second (on the timer thread).
void zivra_register_timer_callback(void (*callback)());

// Tells the client where the job's web application / remote desktop is; sent
// as soon as the graphics channel is free. Nothing when standalone.
void zivra_set_web_graphics_url(const char* url);
void zivra_set_remote_desktop_addr(const char* addr);

// ---- Trickles, uploads, graphics status ----

// Writes "trickle_up.xml" (the variety line, then `text` as is), replacing an
// earlier one, and announces it to the client. 0, ERR_FOPEN or ERR_WRITE.
int zivra_send_trickle_up(const char* variety, const char* text);

// Asks the client to upload the slot-directory file `name`; 0 or ERR_FOPEN.
int zivra_upload_file(const std::string& name);

// The status the client reported for the upload of `name` (exact name), or
// ERR_NOT_FOUND while none has arrived.
int zivra_upload_status(const std::string& name);

// Copies the name of one trickle-down file of the slot directory into `buf`
// (at most `len` bytes) and returns true; false when there is none.
bool zivra_receive_trickle_down(char* buf, int len);

// Writes "graphics_status.xml" with the time, the three values and the
// client's requests; 0 (a file that cannot be created is skipped).
int zivra_write_graphics_status(double cpu_time, double elapsed_time, double fraction_done);

// Reads "graphics_status.xml" into the five outputs (zeroed first).
// 0, ERR_FOPEN, or ERR_XML_PARSE.
int zivra_parse_graphics_status(double* updated_time, double* cpu_time,
                                double* elapsed_time, double* fraction_done,
                                ZIVRA_STATUS* status);

// ---- Named shared memory (for an application's own companion programs) ----

// Writes "zivra_<name>_<slot>" into `out` (slot from the init data, 0 if
// unavailable); `out` must hold the name plus 20 bytes.
void zivra_shmem_file_name(const char* name, char* out);
// Maps the named file (whole length); null on failure.
void* zivra_attach_named_shmem(const char* name);
// Creates or lengthens the named file to `size`, maps it, mode 0660; null on
// failure.
void* zivra_create_named_shmem(const char* name, int size);

#endif  // KAVLOR_RUNTIME_ZIVRA_API_H
