/*
 * Turns a decision to end or leave a job into an ordered series of calls on the driver's VM,
 * checkpoint and runtime. The unrecoverable path logs, removes the VM unless told not to, writes
 * the checkpoint and then finishes. The temporary path reports, waits, logs and goes through
 * exit_temporarily to leave_temporarily, without stopping or removing the VM itself. The runtime
 * call comes last on both paths, and ENDED tells the caller to go no further.
 */
#include "wrapper/job_endings.h"

#include <sys/stat.h>

#include <vector>

#include "lib/clock.h"
#include "lib/error_string.h"
#include "vbox/vbox_base.h"
#include "lib/wrapper_log.h"
#include "wrapper/wrapper_runtime.h"

namespace {

void log_message(const std::string& message) {
  if (!message.empty()) wrapper_log("\n%s", message.c_str());
}

// The job's media files that the clean-up deletes with the VM: the ISO
// image and its cache disk, or else the disk image; the floppy image.
std::vector<std::string> job_media(const VBOX_BASE& vm) {
  std::vector<std::string> media;
  // With an ISO image the disk image is not listed, even if its name is set.
  if (vm.enable_isocontextualization) {
    media.push_back(vm.iso_image_filename);
    if (vm.enable_cache_disk) media.push_back(vm.cache_disk_filename);
  } else {
    media.push_back(vm.image_filename);
  }
  if (vm.enable_dorsel) media.push_back(vm.floppy_image_filename);
  return media;
}

void report_media_left(const VBOX_BASE& vm) {
  for (const std::string& medium : job_media(vm)) {
    struct stat sb {};
    // lstat does not follow links, so a dangling link under the medium's name still counts as left
    // behind.
    if (medium.empty() || lstat(medium.c_str(), &sb) != 0) continue;
    wrapper_log("ERROR: The medium '%s' of the job could not be removed from VirtualBox and the "
                "slot directory.",
                medium.c_str());
  }
}

}  // namespace

int write_checkpoint_file(WRAPPER_DRIVER& d) {
  const int status = d.checkpoint.write_checkpoint(d.state.elapsed_time, d.state.cpu_time);
  if (status != 0) {
    wrapper_log("ERROR: Cannot write the checkpoint file: %s (%d)", zivra_error_string(status),
                status);
  }
  return status;
}

STEP leave_temporarily(WRAPPER_DRIVER& d, int delay, const char* reason, bool is_notice) {
  const int status = d.runtime.temporary_exit(delay, reason, is_notice);
  if (status == 0) return STEP::ENDED;
  wrapper_log("ERROR: Cannot write the temporary-exit marker: %s (%d); leaving without it, with "
              "the VM and its disk kept, so that the client restarts the job.",
              zivra_error_string(status), status);
  d.runtime.exit_without_marker(0);
  return STEP::ENDED;
}

STEP exit_temporarily(WRAPPER_DRIVER& d, const char* reason) {
  return leave_temporarily(d, TEMPORARY_EXIT_DELAY, reason, false);
}

void remove_vm(WRAPPER_DRIVER& d) {
  d.vm.cleanup();
  // 0 means the VM is still registered, so here it is the failure case; asked before the clean-up
  // it would say nothing.
  if (d.vm.is_registered() == 0) {
    wrapper_log("ERROR: The VM '%s' could not be removed from VirtualBox; it is still "
                "registered.",
                d.vm.vm_base_name.c_str());
  }
  report_media_left(d.vm);
}

void save_or_power_off(WRAPPER_DRIVER& d) {
  if (!d.vm.enable_vm_savestate_usage) {
    d.vm.poweroff();
    return;
  }
  // The order matters: the checkpoint file is written only once the snapshot exists, and the
  // runtime hears of a checkpoint only once both succeeded. The VM is stopped below in either
  // case.
  if (d.vm.create_snapshot(d.state.elapsed_time) == 0 && write_checkpoint_file(d) == 0) {
    d.runtime.checkpoint_completed();
  }
  d.vm.stop();
}

STEP unrecoverable_tail(WRAPPER_DRIVER& d, const TAIL_SETTINGS& settings) {
  log_message(settings.message);
  // The VM's log goes with its folder: it is copied into ours first.
  if (settings.dump_logs) d.vm.dump_hypervisor_logs(true);
  if (settings.skip_cleanup) {
    wrapper_log("NOTE: The VM '%s' and its media are left registered in VirtualBox.",
                d.vm.vm_base_name.c_str());
  } else {
    remove_vm(d);
  }
  // A failed write is only logged; the job still finishes with the given status.
  write_checkpoint_file(d);
  d.runtime.finish(settings.status);
  return STEP::ENDED;
}

STEP temporary_tail(WRAPPER_DRIVER& d, const TAIL_SETTINGS& settings) {
  if (d.vm.vm_pid != 0) {
    d.runtime.report_app_status(d.state.cpu_time, d.state.last_checkpoint_cpu_time,
                                d.state.fraction_done, d.vm.vm_pid, d.state.bytes_sent,
                                d.state.bytes_received);
  }
  d.clock.sleep(5.0);
  log_message(settings.message);
  if (settings.dump_logs) d.vm.dump_hypervisor_logs(true);
  // An empty reason becomes null, which leave_temporarily takes as no reason.
  return exit_temporarily(d, settings.reason.empty() ? nullptr : settings.reason.c_str());
}
