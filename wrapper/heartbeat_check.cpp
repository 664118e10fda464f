#include "wrapper/heartbeat_check.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "vbox/vbox_base.h"
#include "lib/wrapper_log.h"
#include "wrapper/closing_sentence.h"
#include "wrapper/guest_files.h"
#include "wrapper/job_endings.h"
#include "wrapper/wrapper_runtime.h"

namespace {

bool heartbeat_due(const WRAPPER_DRIVER& d) {
  const double wait =
      d.state.first_heartbeat_check ? FIRST_HEARTBEAT_GRACE : d.vm.minimum_heartbeat_interval;
  return d.state.elapsed_time >= d.state.last_heartbeat_check_time + wait;
}

// True when the heartbeat file has moved on since the last check.
bool heartbeat_fresh(WRAPPER_DRIVER& d) {
  SUPERVISION_STATE& s = d.state;
  // Never through a link: one to a host file that something else keeps
  // touching would keep a dead guest alive.
  struct stat sb {};
  if (lstat(shared_path(d.vm.heartbeat_filename).c_str(), &sb) != 0) {
    const int error = errno;
    wrapper_log("VM Heartbeat file specified, but missing.");
    wrapper_log("VM Heartbeat file specified, but missing file system status. (errno = '%d')",
                error);
    return false;
  }
  if (!S_ISREG(sb.st_mode)) {
    wrapper_log("VM Heartbeat file specified, but missing.");
    return false;
  }
  const int32_t mtime = static_cast<int32_t>(sb.st_mtime);
  // Wrapping: a time stamp of the 32-bit minimum must not overflow.
  if (s.first_heartbeat_check) {
    s.last_heartbeat_mtime = static_cast<int32_t>(static_cast<uint32_t>(mtime) - 1u);
  }
  if (mtime <= s.last_heartbeat_mtime) {
    wrapper_log("VM Heartbeat file specified, but missing heartbeat.");
    return false;
  }
  s.last_heartbeat_mtime = mtime;
  s.last_heartbeat_check_time = s.elapsed_time;
  return true;
}

}  // namespace

STEP check_guest_heartbeat(WRAPPER_DRIVER& d) {
  if (d.vm.heartbeat_filename.empty() || !heartbeat_due(d)) return STEP::NEXT;
  if (!heartbeat_fresh(d)) {
    note_ending("the guest's heartbeat file '" + d.vm.heartbeat_filename +
                    "' was missing or not touched in time",
                "The project can check that its guest touches the file more often than every " +
                    std::to_string(static_cast<long long>(d.vm.minimum_heartbeat_interval)) +
                    " s");
    d.vm.reset_vm_process_priority();
    remove_vm(d);
    d.runtime.finish(EXIT_ABORTED_BY_CLIENT);
    return STEP::ENDED;
  }
  d.state.first_heartbeat_check = false;
  return STEP::NEXT;
}
