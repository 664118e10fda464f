#include "wrapper/supervision.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "lib/clock.h"
#include "lib/error_numbers.h"
#include "lib/error_string.h"
#include "lib/time_util.h"
#include "lib/file_util.h"
#include "lib/prefs.h"
#include "vbox/command_runner.h"
#include "vbox/vbox_base.h"
#include "lib/wrapper_log.h"
#include "wrapper/closing_sentence.h"
#include "wrapper/guest_files.h"
#include "wrapper/guest_relay.h"
#include "wrapper/guest_triggers.h"
#include "wrapper/heartbeat_check.h"
#include "wrapper/job_endings.h"
#include "wrapper/near_miss_names.h"
#include "wrapper/preferences.h"
#include "wrapper/wrapper_runtime.h"

namespace {

enum class SUSPENSION { RUNNING, SUSPENDED, ENDED };

// The longest wait at a completion for the client to take the guest's last
// trickles and answer its uploads.
constexpr double FINAL_RELAY_SECONDS = 20;
// The interval of the runtime's SIGALRM timer.
constexpr double ALARM_INTERVAL = 0.1;

std::string first_line(const std::string& text) {
  const size_t end = text.find_first_of("\r\n");
  return end == std::string::npos ? text : text.substr(0, end);
}

void report_progress(WRAPPER_DRIVER& d);

// The cause of a completion, for the closing sentence.
void note_completion(const std::string& name, int status, const std::string& message) {
  std::string why = "the guest wrote its completion file '" + name + "'";
  if (status == ERR_BAD_FORMAT) {
    note_ending(why + " without a number on its first line",
                "The project can fix its guest: the first line of the file is the status");
    return;
  }
  if (!message.empty()) why += " (\"" + first_line(message) + "\")";
  note_ending(why, status == 0 ? "" : "The project can tell what its guest's status means");
}

STEP exit_unmanageable(WRAPPER_DRIVER& d) { return exit_temporarily(d, UNMANAGEABLE_REASON); }

STEP finish(WRAPPER_DRIVER& d, int status) {
  d.runtime.finish(status);
  return STEP::ENDED;
}

STEP poll_vm(WRAPPER_DRIVER& d) {
  if (d.vm.poll(true) == 0) return STEP::NEXT;
  // The poll was given up (or failed) while the client wants the job ended:
  // the quit and abort steps end it as the client asked.
  if (client_wants_job_ended(d.runtime.status())) return STEP::NEXT;
  wrapper_log("ERROR: Kavlor lost communication with VirtualBox, rescheduling task for a later "
              "time.");
  note_ending("VirtualBox stopped answering while the job ran",
              "If it happens again, the volunteer can check that VirtualBox works (VBoxManage "
              "list vms)");
  d.vm.reset_vm_process_priority();
  d.vm.poweroff();
  return exit_unmanageable(d);
}

void write_graphics_status(WRAPPER_DRIVER& d) {
  if (!d.vm.enable_graphics_support) return;
  d.runtime.write_graphics_status(d.state.cpu_time, d.state.elapsed_time,
                                  d.state.fraction_done);
}

STEP follow_quit(WRAPPER_DRIVER& d) {
  ZIVRA_STATUS& status = d.runtime.status();
  if (!status.no_heartbeat && !status.quit_request) return STEP::NEXT;
  note_ending(status.quit_request ? "the client asked kavlor to quit"
                                  : "the client's heartbeat stopped",
              "Nothing needs doing: the job goes on from its last checkpoint");
  d.vm.reset_vm_process_priority();
  save_or_power_off(d);
  return exit_temporarily(d, nullptr);
}

STEP follow_abort(WRAPPER_DRIVER& d) {
  if (!d.runtime.status().abort_request) return STEP::NEXT;
  note_ending("the client asked kavlor to abort the job", "Nothing needs doing");
  d.vm.reset_vm_process_priority();
  // The VM's log goes with its folder: it is copied into ours first.
  d.vm.dump_hypervisor_logs(true);
  remove_vm(d);
  return finish(d, EXIT_ABORTED_BY_CLIENT);
}

// What the guest left when it says it is done reaches the client before the
// VM goes: its last trickles and uploads, its progress and the VM's CPU time.
// The client takes one trickle at a time and answers uploads within a
// second or two; the wait for it is bounded (and skipped without a client).
void relay_before_the_end(WRAPPER_DRIVER& d) {
  d.state.cpu_time = d.vm.get_vm_cpu_time() + d.state.starting_cpu_time;
  const double deadline = d.clock.now() + FINAL_RELAY_SECONDS;
  for (;;) {
    report_trickle_triggers(d.vm, d.runtime);
    report_intermediate_uploads(d.vm, d.runtime);
    if (undelivered_guest_files(d.vm).empty() || d.runtime.is_standalone()) break;
    if (d.clock.now() >= deadline) break;
    d.clock.sleep(1.0);
  }
  report_progress(d);
  warn_of_undelivered_guest_files(d.vm);
}

// The completion file is there and complete: read, relayed, the VM removed,
// the job finished with the guest's status.
STEP end_with_completion_file(WRAPPER_DRIVER& d) {
  const std::string& name = d.vm.completion_trigger_file;
  wrapper_log("VM Completion File Detected.");
  int status = 0;
  bool notice = false;
  std::string message;
  if (!is_regular_in_shared(name)) {
    status = ERR_READ;
    wrapper_log("ERROR: The completion file '%s' cannot be read (not a regular file, or gone); "
                "the job cannot count as a success.",
                shared_path(name).c_str());
    note_ending("the guest left something that is not a file as its completion file '" + name +
                    "'",
                "The project can fix its guest: the completion file is a plain file");
  } else if (!read_trigger_file(name, status, notice, message)) {
    status = ERR_BAD_FORMAT;
    wrapper_log("ERROR: The completion file gives no status; the job ends with %d (%s).",
                status, zivra_error_string(status));
  }
  if (!message.empty()) wrapper_log("VM Completion Message: %s.", message.c_str());
  if (d.vm.online) relay_before_the_end(d);
  if (status != ERR_READ) note_completion(name, status, message);
  d.vm.reset_vm_process_priority();
  remove_vm(d);
  if (notice) {
    d.runtime.finish_message(status, message.c_str(), true);
  } else {
    d.runtime.finish(status);
  }
  return STEP::ENDED;
}

// A trigger is acted on once it looks as it did at the last pass: the guest
// has finished writing it.
STEP check_completion_trigger(WRAPPER_DRIVER& d) {
  if (!unchanged_since_last_look(d.vm.completion_trigger_file, d.state.completion_look)) {
    return STEP::NEXT;
  }
  return end_with_completion_file(d);
}

// A snapshot and the checkpoint file on the way out; a failed snapshot keeps
// the earlier checkpoint and the exit goes on.
void checkpoint_before_exit(WRAPPER_DRIVER& d) {
  if (d.vm.create_snapshot(d.state.elapsed_time) != 0) return;
  if (write_checkpoint_file(d) == 0) d.runtime.checkpoint_completed();
}

STEP check_temporary_exit_trigger(WRAPPER_DRIVER& d) {
  const std::string& name = d.vm.temporary_exit_trigger_file;
  FILE_LOOK& look = d.state.temporary_exit_look;
  if (!unchanged_since_last_look(name, look)) return STEP::NEXT;
  if (honoured_before(look)) {
    // Logged once: the trigger stays as it is.
    if (!d.state.honoured_trigger_noted) {
      d.state.honoured_trigger_noted = true;
      wrapper_log("NOTE: The temporary-exit trigger '%s' was honoured before and could not be "
                  "removed; it is ignored.",
                  shared_path(name).c_str());
    }
    return STEP::NEXT;
  }
  wrapper_log("VM Temporary Exit File Detected.");
  int asked = 0;
  bool notice = false;
  std::string message;
  read_trigger_file(name, asked, notice, message);
  if (!message.empty()) wrapper_log("VM Temporary Exit Message: %s.", message.c_str());
  d.state.temporary_exit_delay = guest_temporary_exit_delay(asked);
  note_ending("the guest asked for it with its file '" + name + "'",
              "Nothing needs doing: the job goes on from its last checkpoint");
  remove_temporary_exit_trigger(name, look);
  d.vm.reset_vm_process_priority();
  checkpoint_before_exit(d);
  d.vm.poweroff();
  return leave_temporarily(d, d.state.temporary_exit_delay, notice ? message.c_str() : nullptr,
                           notice);
}

void note_premature_stop(WRAPPER_DRIVER& d, uint32_t exit_code) {
  char code[32];
  snprintf(code, sizeof(code), "%u", exit_code);
  const std::string exit_text = exit_code != 0 ? std::string(" (exit code ") + code + ")" : "";
  if (d.vm.crashed) {
    note_ending("the VM crashed" + exit_text,
                "The VirtualBox log copied above tells why; if it happens again, the project "
                "can check its disk image and guest");
  } else {
    note_ending("the VM stopped before the job's duration had passed" + exit_text,
                "The project can check why its guest powered off early");
  }
}

// A VM that is saved was not saved by the guest (every save of the wrapper
// ends the run); a powered-off one was the guest's own doing only when
// VirtualBox logged the guest's shut-down.
bool stopped_by_the_guest(VBOX_BASE& vm) {
  return vm.vm_state != "saved" && vm.log_shows_guest_shutdown();
}

// Someone else stopped the VM (another VirtualBox user, the GUI, the host's
// shut-down scripts): the guest's work is not over, so the VM and its disk
// are kept for the restart.
STEP end_stopped_from_outside(WRAPPER_DRIVER& d) {
  wrapper_log("NOTE: The VM was stopped from outside the job (state '%s') without the guest "
              "shutting down; it is kept, and the job will be resumed later.",
              d.vm.vm_state.c_str());
  note_ending("the VM was " + std::string(d.vm.vm_state == "saved" ? "saved" : "powered off") +
                  " by another program, not by its guest",
              "Nothing needs doing: the job goes on later from where it stood");
  d.vm.reset_vm_process_priority();
  return exit_temporarily(d, STOPPED_FROM_OUTSIDE_REASON);
}

STEP end_stopped_vm(WRAPPER_DRIVER& d) {
  if (d.vm.log_shows_host_out_of_memory()) {
    wrapper_log("NOTE: VirtualBox has failed to allocate enough memory to continue.");
    wrapper_log("  This might be a temporary problem and so this job will be rescheduled for "
                "another time.");
    note_ending("VirtualBox could not get enough of the host's memory",
                "Nothing needs doing unless this happens again; then the volunteer can free "
                "memory or run fewer jobs at once");
    d.vm.reset_vm_process_priority();
    d.vm.poweroff();
    return exit_temporarily(d, "VM Hypervisor was unable to allocate enough memory.");
  }
  if (!d.vm.crashed && !stopped_by_the_guest(d.vm)) return end_stopped_from_outside(d);
  if (d.vm.crashed || d.vm.job_duration > d.state.elapsed_time) {
    wrapper_log("VM Premature Shutdown Detected.");
    // The VM's log, which tells why it stopped, goes with its folder: it is
    // copied into ours before the clean-up.
    d.vm.dump_hypervisor_logs(true);
    remove_vm(d);
    uint32_t exit_code = 0;
    d.vm.get_vm_exit_code(exit_code);
    note_premature_stop(d, exit_code);
    return finish(d, exit_code != 0 ? static_cast<int>(exit_code) : EXIT_ABORTED_BY_CLIENT);
  }
  remove_vm(d);
  wrapper_log("Virtual machine exited.");
  warn_of_undelivered_guest_files(d.vm);
  note_ending("the guest powered its VM off");
  d.vm.dump_hypervisor_logs(false);
  return finish(d, 0);
}

STEP end_of_stopped_vm_here(WRAPPER_DRIVER& d);

STEP check_vm_state(WRAPPER_DRIVER& d) {
  // A completion file the guest wrote before it stopped decides: the guest
  // can no longer change it.
  if (!d.vm.online) return end_of_stopped_vm_here(d);
  if (!d.vm.log_shows_guest_out_of_memory()) return STEP::NEXT;
  wrapper_log("ERROR: VM reports there is not enough memory to finish the task.");
  note_ending("the guest ran out of memory",
              "The project can give its VM more memory (memory_size_mb in its job file)");
  d.vm.reset_vm_process_priority();
  d.vm.dump_hypervisor_logs(true);
  remove_vm(d);
  return finish(d, EXIT_OUT_OF_MEMORY);
}

// A pause or resume that failed (after the command's retries) leaves the VM
// computing while the client believes it suspended, or paused for good: the
// run ends, with the VM's state saved where the job allows it, so that the
// volunteer gets the machine back and the job comes back later.
SUSPENSION end_uncontrollable(WRAPPER_DRIVER& d, const char* verb, int status) {
  wrapper_log("ERROR: VM task failed to %s, rescheduling task for a later time.", verb);
  note_ending("VirtualBox could not " + std::string(verb) + " the VM (" + status_text(status) +
              ")");
  d.vm.reset_vm_process_priority();
  if (d.vm.enable_vm_savestate_usage && d.vm.suspended) {
    // Paused for good: its state is saved as it stands (a snapshot would
    // pause it again); the restart goes back to the last checkpoint.
    d.vm.stop();
  } else {
    save_or_power_off(d);
  }
  exit_unmanageable(d);
  return SUSPENSION::ENDED;
}

SUSPENSION follow_suspension(WRAPPER_DRIVER& d) {
  if (d.runtime.status().suspended) {
    if (d.vm.suspended) return SUSPENSION::SUSPENDED;
    const int status = d.vm.pause();
    if (status != 0) return end_uncontrollable(d, "pause", status);
    return SUSPENSION::SUSPENDED;
  }
  if (!d.vm.suspended) return SUSPENSION::RUNNING;
  const int status = d.vm.resume();
  if (status != 0) return end_uncontrollable(d, "resume", status);
  return SUSPENSION::RUNNING;
}

void update_cpu_time_and_relay(WRAPPER_DRIVER& d) {
  if (d.state.pass_count % CPU_TIME_PASSES != 0) return;
  d.state.cpu_time = d.vm.get_vm_cpu_time() + d.state.starting_cpu_time;
  report_trickle_triggers(d.vm, d.runtime);
  report_intermediate_uploads(d.vm, d.runtime);
  if (d.vm.enable_shared_directory) warn_of_near_miss_names(d.vm, d.state.near_miss);
}

void report_progress(WRAPPER_DRIVER& d) {
  SUPERVISION_STATE& s = d.state;
  if (d.vm.job_duration != 0) {
    s.fraction_done = s.elapsed_time / d.vm.job_duration;
  } else if (!d.vm.fraction_done_filename.empty()) {
    double fraction = 0;
    s.fraction_done = read_fraction_done_file(d.vm.fraction_done_filename, fraction) ? fraction
                                                                                     : 0.001;
  }
  if (s.fraction_done > 1) s.fraction_done = 1;
  d.runtime.report_app_status_simple(s.cpu_time, s.last_checkpoint_cpu_time, s.fraction_done);
}

void log_status_report(WRAPPER_DRIVER& d) {
  SUPERVISION_STATE& s = d.state;
  if (s.elapsed_time - s.last_status_report_time < STATUS_REPORT_INTERVAL) return;
  s.last_status_report_time = s.elapsed_time;
  if (d.vm.job_duration != 0) {
    wrapper_log("Status Report: Job Duration: '%f'", d.vm.job_duration);
  }
  if (s.elapsed_time != 0) wrapper_log("Status Report: Elapsed Time: '%f'", s.elapsed_time);
  wrapper_log("Status Report: CPU Time: '%f'", s.cpu_time);
  if (d.init_data.global_prefs.daily_xfer_limit_mb != 0) {
    wrapper_log("Status Report: Network Bytes Sent (Total): '%f'", s.bytes_sent);
    wrapper_log("Status Report: Network Bytes Received (Total): '%f'", s.bytes_received);
  }
  d.vm.on_status_report();
}

STEP take_checkpoint(WRAPPER_DRIVER& d) {
  SUPERVISION_STATE& s = d.state;
  if (!d.runtime.time_to_checkpoint()) return STEP::NEXT;
  const bool interval_passed = s.elapsed_time >= s.last_checkpoint_elapsed_time +
                                                     s.checkpoint_interval + s.checkpoint_offset;
  if (!interval_passed && !d.vm.disable_automatic_checkpoints) return STEP::NEXT;
  if (s.checkpoint_offset > 0) s.checkpoint_offset = 0;
  const int status = d.vm.create_snapshot(s.elapsed_time);
  if (status != 0) {
    wrapper_log("ERROR: Checkpoint maintenance failed, rescheduling task for a later time. (%d)",
                status);
    note_ending("VirtualBox could not take a snapshot for a checkpoint (" + status_text(status) +
                ")");
    d.vm.poweroff();
    return exit_unmanageable(d);
  }
  // A checkpoint file that could not be written is no checkpoint: the client
  // is not told of one, and the next try waits for the interval.
  const bool written = write_checkpoint_file(d) == 0;
  s.last_checkpoint_elapsed_time = s.elapsed_time;
  if (written) {
    s.last_checkpoint_cpu_time = s.cpu_time;
    d.runtime.checkpoint_completed();
  }
  return STEP::NEXT;
}

void send_trickle(WRAPPER_DRIVER& d) {
  if (d.state.trickle_period == 0) return;
  send_elapsed_trickle(d.state.elapsed_time, d.state.trickle_period, d.state.last_trickle_time,
                       d.runtime);
}

// A double from the init data or the job as an int for the log line.
int log_int(double value) {
  if (!(value > -2147483648.0) || value >= 2147483648.0) return 0;
  return static_cast<int>(value);
}

void apply_new_preferences(WRAPPER_DRIVER& d) {
  ZIVRA_STATUS& status = d.runtime.status();
  if (!status.reread_app_info) return;
  status.reread_app_info = 0;
  wrapper_log("Preference change detected");
  d.runtime.reload_init_data(d.init_data);
  apply_preferences(d.vm, d.init_data.global_prefs);
  d.state.checkpoint_interval =
      checkpoint_interval_for(d.init_data.checkpoint_period, d.vm.minimum_checkpoint_interval);
  wrapper_log("Setting checkpoint interval to %d seconds. (Higher value of (Preference: %d "
              "seconds) or (Vbox_job.xml: %d seconds))",
              log_int(d.state.checkpoint_interval), log_int(d.init_data.checkpoint_period),
              log_int(d.vm.minimum_checkpoint_interval));
}

STEP end_timed_job(WRAPPER_DRIVER& d) {
  if (d.vm.job_duration == 0 || !(d.state.elapsed_time > d.vm.job_duration)) return STEP::NEXT;
  warn_of_undelivered_guest_files(d.vm);
  note_ending("the job's duration of " + std::to_string(static_cast<long long>(d.vm.job_duration)) +
              " s has passed");
  remove_vm(d);
  if (d.vm.enable_tesk_dataformat) {
    FILE* f = fopen("output", "we");
    if (f) {
      fputs("Work Unit completed!\n", f);
      fclose(f);
    }
  }
  return finish(d, 0);
}

// Steps of the pass that run only while the client has not suspended the job.
STEP run_unsuspended_steps(WRAPPER_DRIVER& d) {
  update_cpu_time_and_relay(d);
  report_progress(d);
  log_status_report(d);
  if (take_checkpoint(d) == STEP::ENDED) return STEP::ENDED;
  send_trickle(d);
  apply_new_preferences(d);
  return end_timed_job(d);
}

void follow_network_suspension(WRAPPER_DRIVER& d) {
  if (!d.vm.enable_network) return;
  const bool client_off = d.runtime.status().network_suspended != 0;
  if (client_off && !d.vm.network_suspended) d.vm.set_network_access(false);
  if (!client_off && d.vm.network_suspended) d.vm.set_network_access(true);
}

void poll_network_counters(WRAPPER_DRIVER& d) {
  SUPERVISION_STATE& s = d.state;
  if (d.init_data.global_prefs.daily_xfer_limit_mb == 0 || !d.vm.enable_network ||
      d.vm.suspended) {
    return;
  }
  s.network_poll_countdown -= 1;
  if (s.network_poll_countdown > 0) return;
  s.network_poll_countdown = NETWORK_POLL_PASSES;
  double bytes = 0;
  if (d.vm.get_vm_network_bytes_sent(bytes) == 0 && bytes != s.bytes_sent) {
    s.bytes_sent = bytes;
    s.network_report_pending = true;
  }
  if (d.vm.get_vm_network_bytes_received(bytes) == 0 && bytes != s.bytes_received) {
    s.bytes_received = bytes;
    s.network_report_pending = true;
  }
}

void report_network(WRAPPER_DRIVER& d) {
  SUPERVISION_STATE& s = d.state;
  if (!s.network_report_pending) return;
  if (d.runtime.report_app_status(s.cpu_time, s.last_checkpoint_cpu_time, s.fraction_done,
                                  d.vm.vm_pid, s.bytes_sent, s.bytes_received) == 0) {
    s.network_report_pending = false;
  }
}

// The rest of the second, ended on the nearest of the runtime's SIGALRMs:
// the one wake-up then ends the sleep and samples the CPU time, where a
// deadline of its own would wake the process once more. The first pass ends
// up to 50 ms early or late; from then on every pass starts on a SIGALRM
// and lasts a second.
double rest_on_alarm_schedule(WRAPPER_DRIVER& d, double now, double rest) {
  const double origin = d.runtime.alarm_origin();
  if (!(origin > 0)) return rest;
  double end = nearest_on_schedule(now + rest, origin, ALARM_INTERVAL);
  if (end <= now) end += ALARM_INTERVAL;
  return end - now;
}

// A pass of up to a second counts one second; a longer pass its length, up
// to 60 s; beyond that (the host slept, the clock jumped) one second.
void pace_pass(WRAPPER_DRIVER& d, double pass_start) {
  const double now = d.clock.now();
  double length = now - pass_start;
  if (length < 0 || length > 60) length = 0;
  const double rest = 1 - length;
  if (rest > 0) d.clock.sleep(rest_on_alarm_schedule(d, now, rest));
  if (d.runtime.status().suspended || d.vm.suspended) return;
  d.state.elapsed_time += rest > 0 ? 1 : length;
}

STEP end_of_stopped_vm_here(WRAPPER_DRIVER& d) {
  if (look_in_shared(d.vm.completion_trigger_file).seen) return end_with_completion_file(d);
  return end_stopped_vm(d);
}

}  // namespace

STEP end_of_stopped_vm(WRAPPER_DRIVER& d) { return end_of_stopped_vm_here(d); }

STEP end_on_completion_file(WRAPPER_DRIVER& d) { return end_with_completion_file(d); }

bool client_wants_job_ended(const ZIVRA_STATUS& status) {
  return status.quit_request || status.abort_request || status.no_heartbeat;
}

void watch_client_while_virtualbox_hangs(WRAPPER_DRIVER& d) {
  WRAPPER_RUNTIME* runtime = &d.runtime;
  d.vm.set_give_up_check([runtime] { return client_wants_job_ended(runtime->status()); });
}

STEP supervision_pass(WRAPPER_DRIVER& d) {
  const double pass_start = d.clock.now();
  d.state.pass_count += 1;
  if (poll_vm(d) == STEP::ENDED) return STEP::ENDED;
  write_graphics_status(d);
  if (follow_quit(d) == STEP::ENDED) return STEP::ENDED;
  if (follow_abort(d) == STEP::ENDED) return STEP::ENDED;
  if (check_guest_heartbeat(d) == STEP::ENDED) return STEP::ENDED;
  if (check_completion_trigger(d) == STEP::ENDED) return STEP::ENDED;
  if (check_temporary_exit_trigger(d) == STEP::ENDED) return STEP::ENDED;
  if (check_vm_state(d) == STEP::ENDED) return STEP::ENDED;
  const SUSPENSION suspension = follow_suspension(d);
  if (suspension == SUSPENSION::ENDED) return STEP::ENDED;
  if (suspension == SUSPENSION::RUNNING && run_unsuspended_steps(d) == STEP::ENDED) {
    return STEP::ENDED;
  }
  follow_network_suspension(d);
  poll_network_counters(d);
  report_network(d);
  pace_pass(d, pass_start);
  return STEP::NEXT;
}

void supervise(WRAPPER_DRIVER& d) {
  while (supervision_pass(d) == STEP::NEXT) {
  }
}
