// VBOX_BASE: construction, the command runner's members, the log readers and
// dumps, the detectors and the small operations.
#include "vbox/vbox_base.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <utility>

#include "floppy/floppy_io.h"
#include "lib/error_numbers.h"
#include "vbox/vm_log_follower.h"

namespace {
// Bytes read from the end of each of the four logs, which bounds the size of a dump.
const unsigned int DUMP_TAIL_SIZE = 8192;
}  // namespace

// The strings and the floppy channel start empty through their own constructors; the plain members
// have no default and must be listed here, in the order of their declaration.
VBOX_BASE::VBOX_BASE()
    : current_cpu_time(0.0),
      suspended(false),
      network_suspended(false),
      online(false),
      saving(false),
      restoring(false),
      crashed(false),
      start_confirmed(false),
      register_only(false),
      remote_desktop_port(0),
      headless(true),
      vm_pid(0) {}

// Defined here because the header only forward-declares the channel's class, and deleting it
// through the unique_ptr needs the full type.
VBOX_BASE::~VBOX_BASE() { floppy_channel.reset(); }

int VBOX_BASE::vbm_popen(const VBM_COMMAND& command, std::string& output, const char* item,
                         bool log_error, bool retry_failures, bool log_trace) {
  return command_runner_.popen(command, output, item, log_error, retry_failures, log_trace);
}

int VBOX_BASE::vbm_popen_raw(const VBM_COMMAND& command, std::string& output) {
  return command_runner_.popen_raw(command, output);
}

void VBOX_BASE::vbm_trace(const VBM_COMMAND& command, const std::string& output, int status) {
  command_runner_.trace(command, output, status);
}

void VBOX_BASE::vbm_replay(const VBM_COMMAND& command) { command_runner_.replay(command); }

void VBOX_BASE::set_command_seam(VBM_PROCESS& process, VBM_SLEEPER& sleeper) {
  command_runner_.set_seam(process, sleeper);
}

void VBOX_BASE::set_give_up_check(std::function<bool()> check) {
  command_runner_.set_give_up_check(std::move(check));
}

bool VBOX_BASE::virtualbox_not_answering() const {
  return command_runner_.virtualbox_not_answering();
}

// The last argument of read_vbox_log is the result for a missing file: 0 here, so an absent log
// counts as success with nothing read.
int VBOX_BASE::get_system_log(std::string& log, bool tail_only, unsigned int buffer_size) {
  return read_vbox_log(virtualbox_home_directory + "/VBoxSVC.log", log, tail_only, buffer_size,
                       0);
}

// The path is built from vm_base_name, not from vm_name, which is the name that commands address.
int VBOX_BASE::get_vm_log(std::string& log, bool tail_only, unsigned int buffer_size) {
  return read_vbox_log(vm_log_path(vm_base_name), log, tail_only, buffer_size, 0);
}

// The relative path is resolved against the current directory, so this must run in the slot
// directory to find the trace.
int VBOX_BASE::get_trace_log(std::string& log, bool tail_only, unsigned int buffer_size) {
  return read_vbox_log("vbox_trace.txt", log, tail_only, buffer_size, ERR_NOT_FOUND);
}

int VBOX_BASE::get_startup_log(std::string& log, bool tail_only, unsigned int buffer_size) {
  return read_vbox_log(vm_base_name + "/Logs/VBoxStartup.log", log, tail_only, buffer_size, 0);
}

// Results of the readers are ignored: a log that is missing leaves its string empty and the others
// are still dumped. All four tails are read even when include_logs is false, as the flag is
// applied only when the text is put together.
void VBOX_BASE::dump_hypervisor_logs(bool include_logs) {
  std::string system_log, vm_log, startup_log, trace_log;
  get_system_log(system_log, true, DUMP_TAIL_SIZE);
  get_vm_log(vm_log, true, DUMP_TAIL_SIZE);
  get_startup_log(startup_log, true, DUMP_TAIL_SIZE);
  get_trace_log(trace_log, true, DUMP_TAIL_SIZE);
  // Starts at 0, the value for which no exit code is printed, in case the call below does not set
  // one.
  uint32_t exit_code = 0;
  get_vm_exit_code(exit_code);
  std::string text =
      hypervisor_log_dump(include_logs, system_log, vm_log, startup_log, trace_log, exit_code);
  // Written with fputs because log text may hold percent signs, which a printf format would
  // interpret.
  fputs(text.c_str(), stderr);
  fflush(stderr);
}

// Searches only the last VM_LOG_GUEST_TAIL_SIZE bytes of the log. last_guest_log_time carries over
// from call to call, which is what keeps a line still in the tail from being copied again.
void VBOX_BASE::dump_guest_log_entries() {
  std::string log;
  get_vm_log(log, true, VM_LOG_GUEST_TAIL_SIZE);
  copy_guest_log_entries(log, last_guest_log_time);
}

// Returns a view, not a copy, into the follower's tail or the string set by hand; a caller that
// keeps the text past the next change must copy it.
std::string_view VBOX_BASE::vm_log_tail() const {
  return polled_log_ ? polled_log_->detector_tail() : std::string_view(vm_log_tail_by_hand_);
}

void VBOX_BASE::set_vm_log_tail(std::string tail) {
  // While this pointer is set, it wins over the text set by hand, so it must be dropped for the
  // new tail to be seen.
  polled_log_ = nullptr;
  vm_log_tail_by_hand_ = std::move(tail);
}

// Keeps only the address of the follower, so later polls show up in the detectors without another
// call.
void VBOX_BASE::read_log_tail_from(const VM_LOG_FOLLOWER& log) {
  polled_log_ = &log;
  vm_log_tail_by_hand_.clear();
}

// The detectors share vm_log_tail(), so they work alike on a polled tail and on one set by hand.
bool VBOX_BASE::log_shows_vtx_disabled() { return vm_log_shows_vtx_disabled(vm_log_tail()); }
bool VBOX_BASE::log_shows_vtx_in_use() { return vm_log_shows_vtx_in_use(vm_log_tail()); }
bool VBOX_BASE::log_shows_vtx_missing() { return vm_log_shows_vtx_missing(vm_log_tail()); }
bool VBOX_BASE::log_shows_power_up_failure() {
  return vm_log_shows_power_up_failure(vm_log_tail());
}
bool VBOX_BASE::log_shows_host_out_of_memory() {
  return vm_log_shows_host_out_of_memory(vm_log_tail());
}
// Asked at every pass: the poll's tail knows it from the bytes each poll
// read, without a scan of the whole tail.
bool VBOX_BASE::log_shows_guest_out_of_memory() {
  if (polled_log_) return polled_log_->tail_holds_guest_out_of_memory();
  return vm_log_shows_guest_out_of_memory(vm_log_tail_by_hand_);
}
bool VBOX_BASE::log_shows_guest_shutdown() { return vm_log_shows_guest_shutdown(vm_log_tail()); }

// Any version text that does not give three numbers, such as "Unknown" or an empty one, counts as
// not newer.
bool VBOX_BASE::is_virtualbox_version_newer(int major, int minor, int release) {
  int have_major = 0, have_minor = 0, have_release = 0;
  if (sscanf(virtualbox_version.c_str(), "%d.%d.%d", &have_major, &have_minor, &have_release) !=
      3) {
    return false;
  }
  // The first part that differs decides. For 7.0.10 against 7.0.9 the first two are equal and 10 >
  // 9 gives true, where a text comparison would say the opposite; equal versions give false.
  if (have_major != major) return have_major > major;
  if (have_minor != minor) return have_minor > minor;
  return have_release > release;
}

bool VBOX_BASE::get_slot_directory(std::string& dir) {
  // A path-sized buffer: a client data directory deep enough to put the slot
  // past 256 bytes must not make the slot look missing.
  char buffer[PATH_MAX];
  // getcwd returns null on failure, which becomes the empty string that the return value tests
  // for.
  dir = getcwd(buffer, sizeof(buffer)) ? buffer : "";
  return !dir.empty();
}

int VBOX_BASE::read_floppy(std::string& message) {
  // Both conditions are needed: the job may enable the channel before it has been created, and
  // then message is left as it was.
  if (!enable_dorsel || !floppy_channel) return 1;
  message = floppy_channel->receive();
  return 0;
}

int VBOX_BASE::write_floppy(const std::string& message) {
  if (!enable_dorsel || !floppy_channel) return 1;
  floppy_channel->send(message);
  return 0;
}
