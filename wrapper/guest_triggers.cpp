#include "wrapper/guest_triggers.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "lib/atomic_file.h"
#include "lib/clock.h"
#include "lib/file_util.h"
#include "lib/wrapper_log.h"
#include "vbox/vbox_base.h"
#include "wrapper/supervision.h"

namespace {

std::string look_text(const FILE_LOOK& look) {
  char text[160];
  snprintf(text, sizeof(text),
           "%" PRIu64 " %" PRIu64 " %" PRId64 " %" PRIu32 " %" PRId64 " %" PRId64 "\n",
           look.device, look.inode, look.size, look.mode, look.mtime_seconds,
           look.mtime_nanoseconds);
  return text;
}

void remember_honoured(const FILE_LOOK& look) {
  const int status = replace_file(HONOURED_TRIGGER_FILE, look_text(look), posix_file_ops());
  if (status != 0) {
    wrapper_log("ERROR: Cannot record the temporary-exit trigger that could not be removed "
                "(%d).",
                status);
  }
}

}  // namespace

int guest_temporary_exit_delay(int asked) {
  if (asked >= MIN_GUEST_TEMPORARY_EXIT_DELAY) return asked;
  wrapper_log("NOTE: The guest asked for a delay of %d seconds; %d seconds are used instead.",
              asked, MIN_GUEST_TEMPORARY_EXIT_DELAY);
  return MIN_GUEST_TEMPORARY_EXIT_DELAY;
}

bool honoured_before(const FILE_LOOK& look) {
  std::string recorded;
  if (read_file_string(HONOURED_TRIGGER_FILE, recorded) != 0) return false;
  return recorded == look_text(look);
}

void remove_temporary_exit_trigger(const std::string& name, const FILE_LOOK& look) {
  const std::string path = shared_path(name);
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return;
  wrapper_log("ERROR: The temporary-exit trigger '%s' cannot be removed (errno = '%d'); it will "
              "not be honoured again.",
              path.c_str(), errno);
  remember_honoured(look);
}

STEP honour_completion_left_by_guest(WRAPPER_DRIVER& d) {
  const std::string& name = d.vm.completion_trigger_file;
  FILE_LOOK look = look_in_shared(name);
  if (!look.seen) return STEP::NEXT;
  for (int waited = 0; waited < COMPLETION_SETTLE_SECONDS; ++waited) {
    d.clock.sleep(1.0);
    if (unchanged_since_last_look(name, look) || !look.seen) break;
  }
  if (!look.seen) return STEP::NEXT;
  wrapper_log("Detected: The guest's completion file from an earlier run; the job ends with it.");
  // The clean-up powers off a VM that still runs, and removes it under its
  // name.
  d.vm.vm_name = d.vm.vm_base_name;
  d.vm.poll(false);
  return end_on_completion_file(d);
}
