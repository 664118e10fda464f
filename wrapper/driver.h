// The driver's objects for the whole run: the controller, the runtime and
// the clock it works through, its own copy of the init data, the checkpoint
// record, the command line and the supervision values.
#ifndef KAVLOR_WRAPPER_DRIVER_H
#define KAVLOR_WRAPPER_DRIVER_H

#include <cstdint>
#include <set>
#include <string>

#include "job/vbox_checkpoint.h"
#include "lib/init_data.h"
#include "wrapper/command_line.h"
#include "wrapper/guest_files.h"
#include "wrapper/near_miss_names.h"

class VBOX_BASE;
class CLOCK;
class WRAPPER_RUNTIME;

// Seconds the client waits before it restarts a job that exited
// temporarily, unless the guest asks for another delay.
constexpr int TEMPORARY_EXIT_DELAY = 86400;

// Exit statuses of the job that are not error codes.
constexpr int EXIT_ABORTED_BY_CLIENT = 194;   // aborted, or the guest stopped its heartbeat
constexpr int EXIT_TIME_LIMIT_EXCEEDED = 197; // the restored job is already past its duration
constexpr int EXIT_OUT_OF_MEMORY = 205;       // the guest ran out of memory

// What follows a step that may end the job: the next step, or nothing,
// because the job has been handed back to the runtime.
enum class STEP { NEXT, ENDED };

// The values the supervision loop keeps; seeded by the start-up from the
// checkpoint.
struct SUPERVISION_STATE {
  double elapsed_time = 0;                // s, advances only while running
  double cpu_time = 0;                    // s, starting_cpu_time + the VM's CPU time
  double starting_cpu_time = 0;           // s, CPU time of earlier runs
  double last_checkpoint_elapsed_time = 0;
  double last_checkpoint_cpu_time = 0;
  double checkpoint_interval = 0;         // s, set by the preference step
  double checkpoint_offset = 0;           // s, delays the first checkpoint of this run
  double fraction_done = 0;
  double bytes_sent = 0;
  double bytes_received = 0;
  double network_poll_countdown = 600;    // passes to the next network-counter poll
  bool network_report_pending = false;
  double last_status_report_time = 0;
  double last_heartbeat_check_time = 0;
  int32_t last_heartbeat_mtime = 0;
  bool first_heartbeat_check = true;
  int pass_count = 0;
  int temporary_exit_delay = TEMPORARY_EXIT_DELAY;
  double trickle_period = 0;
  double last_trickle_time = 0;           // elapsed time of the last elapsed-time trickle
  // The last looks at the guest's triggers: a trigger is acted on once it
  // looks the same at two passes in a row (the guest has finished writing).
  FILE_LOOK completion_look;
  FILE_LOOK temporary_exit_look;
  bool honoured_trigger_noted = false;    // the ignored, unremovable trigger was logged
  NEAR_MISS_WATCH near_miss;              // the looks at "shared" for misspelt names
};

struct WRAPPER_DRIVER {
  WRAPPER_DRIVER(VBOX_BASE& controller, WRAPPER_RUNTIME& rt, CLOCK& clk)
      : vm(controller), runtime(rt), clock(clk) {}

  VBOX_BASE& vm;
  WRAPPER_RUNTIME& runtime;
  CLOCK& clock;
  APP_INIT_DATA init_data;
  VBOX_CHECKPOINT checkpoint;
  COMMAND_LINE command_line;
  SUPERVISION_STATE state;
  // The output of the last VBoxManage command that failed, when the product
  // records it (null otherwise); it explains a VM that did not start. The
  // start-up empties it before `run`.
  std::string* failed_command_output = nullptr;
  // VBox.log as it was before `run`: a log that is still that one was not
  // written by this run's VM and explains none of its failures.
  FILE_LOOK vm_log_before_run;
};

#endif  // KAVLOR_WRAPPER_DRIVER_H
