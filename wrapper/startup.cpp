/*
 * Takes a job from the launch of the wrapper to a VM that is online, or ends it on the way.
 * start_job calls the helpers above it in a fixed order; one that can end the job returns
 * STEP::ENDED once its ending is made, and start_job then leaves without running the later steps.
 * They share the WRAPPER_DRIVER: the command line and job file settle d.vm, the checkpoint fills
 * d.state, and `run` follows. The job file has to precede the checkpoint, whose ports replace
 * those in d.vm and whose progress depends on the job's duration.
 */
#include "wrapper/startup.h"

#include <sys/stat.h>

#include <string>

#include "lib/clock.h"
#include "lib/error_numbers.h"
#include "lib/error_string.h"
#include "lib/file_util.h"
#include "lib/process_util.h"
#include "vbox/vbox_base.h"
#include "vbox/vbox_logs.h"
#include "lib/wrapper_log.h"
#include "wrapper/checkpoint_offset.h"
#include "wrapper/closing_sentence.h"
#include "wrapper/program_info.h"
#include "wrapper/client_addresses.h"
#include "wrapper/guest_files.h"
#include "wrapper/guest_triggers.h"
#include "wrapper/job_endings.h"
#include "wrapper/start_failures.h"
#include "wrapper/vm_naming.h"
#include "wrapper/wrapper_runtime.h"

namespace {

// VirtualBox versions whose text holds one of these cannot run jobs.
const char* const incompatible_versions[] = {"4.2.6", "4.2.18", "4.3.0"};

STEP initialize_controller(WRAPPER_DRIVER& d) {
  if (d.vm.initialize() == 0) return STEP::NEXT;
  wrapper_log("Could not detect VM Hypervisor. Rescheduling execution for a later date.");
  d.vm.dump_hypervisor_logs(true);
  return exit_temporarily(d, "Detection of VM Hypervisor failed.");
}

void read_command_line(WRAPPER_DRIVER& d, int argc, const char* const* argv) {
  parse_command_line(argc, argv, d.command_line, d.vm.register_only);
  d.state.trickle_period = d.command_line.trickle_period;
}

void choose_offset(WRAPPER_DRIVER& d) {
  // Always this name, whatever "--vmimage" selects.
  const int offset = choose_checkpoint_offset("vm_image.vdi");
  d.state.checkpoint_offset = offset;
  wrapper_log("Feature: Checkpoint interval offset (%d seconds)", offset);
}

void log_environment(WRAPPER_DRIVER& d) {
  if (d.state.trickle_period > 0) {
    wrapper_log("Feature: Enabling trickle-ups (Interval: %f)", d.state.trickle_period);
  }
  if (!d.vm.virtualbox_version_display.empty()) {
    wrapper_log("Detected: %s", d.vm.virtualbox_version_display.c_str());
  }
  const std::string app_info = std::string(d.init_data.project_dir) + "/app_info.xml";
  if (zivra_file_exists(app_info.c_str())) wrapper_log("Detected: Anonymous Platform Enabled");
  if (d.init_data.using_sandbox) wrapper_log("Detected: Sandbox Configuration Enabled");
  if (d.init_data.vbox_window || d.runtime.is_standalone()) {
    wrapper_log("Detected: Headless Mode Disabled");
    d.vm.headless = false;
  }
}

STEP check_configuration(WRAPPER_DRIVER& d) {
  // Both settings together are refused, either alone passes. The test looks at vbox_window and not
  // at d.vm.headless, so a standalone run in a sandbox is not stopped here.
  if (!(d.init_data.using_sandbox && d.init_data.vbox_window)) return STEP::NEXT;
  wrapper_log("Invalid configuration detected.");
  wrapper_log("NOTE: ZIVRA cannot be installed as a service and run VirtualBox in headfull mode "
              "at the same time.");
  return exit_temporarily(d, "Incompatible configuration detected.");
}

STEP check_virtualbox_version(WRAPPER_DRIVER& d) {
  bool incompatible = false;
  for (const char* version : incompatible_versions) {
    // A substring match, so "4.2.60" is caught by "4.2.6", while "4.3.10" does not contain "4.3.0"
    // and passes.
    if (d.vm.virtualbox_version.find(version) != std::string::npos) incompatible = true;
  }
  if (!incompatible) return STEP::NEXT;
  wrapper_log("Incompatible version of VirtualBox detected. Please upgrade to a later version.");
  return leave_temporarily(d, TEMPORARY_EXIT_DELAY,
                           "Incompatible version of VirtualBox detected; please upgrade.", true);
}

STEP check_system_ready(WRAPPER_DRIVER& d) {
  std::string message;
  if (d.vm.is_system_ready(message)) return STEP::NEXT;
  wrapper_log("Could not communicate with VM Hypervisor. Rescheduling execution for a later "
              "date.");
  return exit_temporarily(d, message.c_str());
}

STEP read_job_file(WRAPPER_DRIVER& d) {
  const int status = d.vm.parse();
  // An unusable job file finishes the job with the parser's status, where the checks before it
  // only postpone the job.
  if (status != 0) {
    wrapper_log("ERROR: Cannot parse job file: %d", status);
    note_ending(status == ERR_FOPEN ? "the job file vbox_job.xml cannot be opened"
                                    : "the job file vbox_job.xml is not well-formed",
                "The project can check its job with kavlor-check");
    d.runtime.finish(status);
    return STEP::ENDED;
  }
  // Has to come before the names are used, by copy_to_shared and restored_progress among others. A
  // refused name is emptied or dropped from its list, so later steps skip it.
  refuse_unsafe_file_names(d.vm);
  wrapper_log("Detected: Minimum checkpoint interval (%f seconds)",
              d.vm.minimum_checkpoint_interval);
  if (!d.vm.heartbeat_filename.empty()) {
    wrapper_log("Detected: Heatbeat check (file: '%s' every %f seconds)",
                d.vm.heartbeat_filename.c_str(), d.vm.minimum_heartbeat_interval);
  }
  return STEP::NEXT;
}

void prepare_directory(const std::string& path, const char* label) {
  // A directory left by an earlier start is kept with its contents. Neither a file in its place
  // nor a failed mkdir ends the job; both are only logged.
  if (zivra_file_exists(path.c_str())) {
    if (!is_dir(path.c_str())) wrapper_log("ERROR: '%s' exists but is not a directory.", label);
    return;
  }
  const int status = zivra_mkdir(path.c_str());
  if (status != 0) {
    wrapper_log("ERROR: couldn't create %s directory: %s.", label, zivra_error_string(status));
  }
}

void prepare_directories(WRAPPER_DRIVER& d) {
  if (!d.vm.enable_shared_directory) return;
  prepare_directory("shared", "shared");
  prepare_directory(std::string(d.init_data.project_dir) + "/scratch", "scratch");
}

void copy_to_shared(WRAPPER_DRIVER& d) {
  if (!d.vm.enable_shared_directory) return;
  for (const std::string& name : d.vm.copy_to_shared) {
    const std::string target = shared_path(name);
    // Any entry counts, a link too: a copy through a link the guest left
    // there would write wherever the link points.
    struct stat sb {};
    // lstat also sees a link whose target is missing, which stat would report as absent. On a
    // restart the copy from the first start is found here, so the guest's changes to it survive.
    if (lstat(target.c_str(), &sb) == 0) continue;
    if (zivra_copy(name.c_str(), target.c_str()) == 0) {
      wrapper_log("Successfully copied '%s' to the shared directory.", name.c_str());
    } else {
      wrapper_log("Failed to copy '%s' to the shared directory.", name.c_str());
    }
  }
}

void configure_vm(WRAPPER_DRIVER& d) {
  name_vm_and_files(d.vm, d.init_data, d.runtime.is_standalone(),
                    d.command_line.vm_image_number);
  d.vm.vm_cpu_count = vm_cpu_count(d.init_data.ncpus, d.command_line.nthreads);
  apply_memory_size_arg(d.vm, d.command_line.memory_size_arg);
}

// The progress a restarted job stands at, so that the first report does not
// drop it to 0: from the restored elapsed time for a timed job, else from
// the guest's progress file when it is there.
double restored_progress(WRAPPER_DRIVER& d) {
  if (d.vm.job_duration != 0) {
    const double fraction = d.state.elapsed_time / d.vm.job_duration;
    // An elapsed time of 1800 s in a 3600 s job gives 0.5. The cap matters because start_job tests
    // for an exceeded duration only afterwards: 7200 s would otherwise give 2.
    return fraction > 1 ? 1 : fraction;
  }
  double fraction = 0;
  if (!d.vm.fraction_done_filename.empty() &&
      read_fraction_done_file(d.vm.fraction_done_filename, fraction)) {
    return fraction;
  }
  return 0;
}

void restore_checkpoint(WRAPPER_DRIVER& d) {
  read_checkpoint(d.checkpoint);
  // The checkpoint's ports replace whatever the job file gave, also on a fresh start, where they
  // are 0 and a free port may be chosen while the VM is created.
  d.vm.pf_host_port = d.checkpoint.webapi_port;
  d.vm.remote_desktop_port = d.checkpoint.remote_desktop_port;
  SUPERVISION_STATE& s = d.state;
  // All three times start at the restored value, so the intervals for checkpoints and heartbeats
  // count from there and not from 0.
  s.elapsed_time = s.last_checkpoint_elapsed_time = s.last_heartbeat_check_time =
      d.checkpoint.elapsed_time;
  s.cpu_time = s.starting_cpu_time = s.last_checkpoint_cpu_time = d.checkpoint.cpu_time;
  s.fraction_done = restored_progress(d);
}

// The restored job is already past its duration: it is over. Its VM is
// removed and the slot released as at every other end; the exit status is
// 197, without a marker.
void end_time_exceeded(WRAPPER_DRIVER& d) {
  wrapper_log("Detected: The job's elapsed time (%f seconds) is past its duration (%f "
              "seconds).",
              d.state.elapsed_time, d.vm.job_duration);
  // `run` is not reached on this path, so the name the poll and the removal work with is set here.
  d.vm.vm_name = d.vm.vm_base_name;
  d.vm.poll(false);
  remove_vm(d);
  d.runtime.exit_without_marker(EXIT_TIME_LIMIT_EXCEEDED);
}

// init_data.xml is there but unreadable: a live client whose file is broken.
// Running in standalone mode would do the whole job unseen by the client.
STEP check_init_data(WRAPPER_DRIVER& d, int status) {
  struct stat sb {};
  if (status == 0 || lstat("init_data.xml", &sb) != 0) return STEP::NEXT;
  wrapper_log("ERROR: init_data.xml is there but cannot be read or parsed (%d); rescheduling "
              "execution for a later date.",
              status);
  return exit_temporarily(d, "The client's init_data.xml cannot be parsed.");
}

STEP start_vm(WRAPPER_DRIVER& d) {
  // Only what fails within `run` explains its failure.
  if (d.failed_command_output) d.failed_command_output->clear();
  // A look at the log before `run` lets this start's log be told apart from one that an earlier
  // run wrote, which must not explain a failure now.
  d.vm_log_before_run = look_at(vm_log_path(d.vm.vm_base_name));
  // The argument asks for the snapshot to be restored; a restored CPU time above 0 is taken as the
  // sign that the VM has run before.
  const int status = d.vm.run(d.state.cpu_time > 0);
  if (status != 0) return end_after_failed_run(d, status);
  return STEP::NEXT;
}

void report_vm_process(WRAPPER_DRIVER& d) {
  wrapper_log("Reporting VM Process ID to ZIVRA.");
  d.runtime.report_app_status(d.state.cpu_time, d.state.last_checkpoint_cpu_time,
                              d.state.fraction_done, d.vm.vm_pid, d.state.bytes_sent,
                              d.state.bytes_received);
}

// A VM that VirtualBox calls crashed, or whose process has ended, will not
// come online: waiting out the 300 s would only blame the hypervisor.
bool stopped_while_starting(const VBOX_BASE& vm) {
  if (vm.online) return false;
  if (vm.crashed) return true;
  // A missing process counts only once the start is confirmed and a process id is known; before
  // that, id 0 just means there is nothing to look up.
  return vm.start_confirmed && vm.vm_pid != 0 && !process_exists(vm.vm_pid);
}

ONLINE_WAIT wait_for_online(WRAPPER_DRIVER& d) {
  // The first poll is made at once and the deadline itself is included: if polls took no time
  // there would be 301 of them, at 0 to 300 s.
  const double deadline = d.clock.now() + VM_ONLINE_TIMEOUT;
  do {
    // Each poll of a VirtualBox that does not answer lasts its deadline.
    if (d.vm.poll(false) != 0 && d.vm.virtualbox_not_answering()) return ONLINE_WAIT::NO_ANSWER;
    // A VM that is online but still restoring its snapshot is waited for.
    if (d.vm.online && !d.vm.restoring) return ONLINE_WAIT::ONLINE;
    if (stopped_while_starting(d.vm)) return ONLINE_WAIT::STOPPED;
    d.clock.sleep(1.0);
  } while (d.clock.now() <= deadline);
  return ONLINE_WAIT::TIMED_OUT;
}

STEP confirm_online(WRAPPER_DRIVER& d) {
  ONLINE_WAIT wait = wait_for_online(d);
  // Leaves before the poll below, which would have to wait for VirtualBox again.
  if (wait == ONLINE_WAIT::NO_ANSWER) return end_after_failed_start(d, wait);
  d.vm.lower_vm_process_priority();
  d.vm.poll(true);
  // This last poll decides, not the wait: a VM that came online just after the time-out still goes
  // on to supervision.
  if (d.vm.online) return STEP::NEXT;
  if (wait == ONLINE_WAIT::ONLINE) wait = ONLINE_WAIT::GONE;
  return end_after_failed_start(d, wait);
}

void hand_out_addresses(WRAPPER_DRIVER& d) {
  send_guest_credentials(d.init_data, d.vm);
  report_web_application(d.vm, d.runtime);
  report_remote_desktop(d.vm, d.runtime);
}

void write_first_checkpoint(WRAPPER_DRIVER& d) {
  // create_vm may have chosen free ports.
  d.checkpoint.webapi_port = d.vm.pf_host_port;
  d.checkpoint.remote_desktop_port = d.vm.remote_desktop_port;
  // The next start reads these ports back in restore_checkpoint, so a restarted VM keeps its
  // addresses.
  write_checkpoint_file(d);
}

}  // namespace

START_OUTCOME start_job(WRAPPER_DRIVER& d, int argc, const char* const* argv) {
  wrapper_log("kavlor (%d.%d.%d): starting", KAVLOR_MAJOR_VERSION, KAVLOR_MINOR_VERSION,
              KAVLOR_RELEASE);
  wrapper_log("Command line: %s", command_line_text(argc, argv).c_str());
  const int init_data_status = d.runtime.reload_init_data(d.init_data);
  if (check_init_data(d, init_data_status) == STEP::ENDED) return START_OUTCOME::JOB_ENDED;
  if (initialize_controller(d) == STEP::ENDED) return START_OUTCOME::JOB_ENDED;
  read_command_line(d, argc, argv);
  choose_offset(d);
  log_environment(d);
  if (check_configuration(d) == STEP::ENDED) return START_OUTCOME::JOB_ENDED;
  if (check_virtualbox_version(d) == STEP::ENDED) return START_OUTCOME::JOB_ENDED;
  if (check_system_ready(d) == STEP::ENDED) return START_OUTCOME::JOB_ENDED;
  if (read_job_file(d) == STEP::ENDED) return START_OUTCOME::JOB_ENDED;
  prepare_directories(d);
  copy_to_shared(d);
  configure_vm(d);
  restore_checkpoint(d);
  // Needs the completion file's name from the job file and the VM's name from configure_vm, and
  // has to precede `run`, which would start a finished job again.
  if (honour_completion_left_by_guest(d) == STEP::ENDED) return START_OUTCOME::JOB_ENDED;
  // A duration of 0 means no limit, and a job exactly at its duration still starts.
  if (d.vm.job_duration != 0 && d.state.elapsed_time > d.vm.job_duration) {
    end_time_exceeded(d);
    return START_OUTCOME::TIME_EXCEEDED;
  }
  if (start_vm(d) == STEP::ENDED) return START_OUTCOME::JOB_ENDED;
  report_vm_process(d);
  if (confirm_online(d) == STEP::ENDED) return START_OUTCOME::JOB_ENDED;
  hand_out_addresses(d);
  write_first_checkpoint(d);
  d.runtime.status().reread_app_info = 1;
  return START_OUTCOME::SUPERVISE;
}
