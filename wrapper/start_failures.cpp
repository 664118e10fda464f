/*
 * Picks how a job ends when the VM could not be made or started, and runs the matching tail. A
 * failed run and a failed wait for the online state enter separately, yet both first set aside a
 * VirtualBox that does not answer, then look for an explanation in what it said, and only then
 * fall back on the code or the outcome of the wait. Explanations and codes are rows holding the
 * tail, its texts and its status. While explanations are tested, the VM object's log tail is
 * swapped for a filtered text and put back afterwards.
 */
#include "wrapper/start_failures.h"

#include <string>

#include "lib/error_numbers.h"
#include "vbox/command_runner.h"
#include "vbox/host_checks.h"
#include "vbox/vbox_base.h"
#include "vbox/vbox_logs.h"
#include "vbox/vm_lifecycle.h"
#include "wrapper/closing_sentence.h"
#include "wrapper/job_endings.h"
#include "wrapper/supervision.h"
#include "lib/wrapper_log.h"

namespace {

// Shared by the three rows of run_table whose message speaks of cleaning up the environment.
constexpr const char* CLEANUP_REASON = "VM environment needed to be cleaned up.";

// Selects between unrecoverable_tail, which finishes the job, and temporary_tail, which has the
// client restart it later.
enum class TAIL { UNRECOVERABLE, TEMPORARY };

// One explained ending: the test that recognises it, the tail to take and what to tell the log,
// the client and the closing sentence.
struct START_ROW {
  // A test on the VM object's current log tail. It is null in the rows that end_after_failed_start
  // picks directly; such a row must not go into explained_rows, where the pointer is called
  // unchecked.
  bool (VBOX_BASE::*applies)();
  TAIL tail;
  const char* message;
  // Reaches the client only through the temporary tail; the rows that finish the job leave it
  // empty.
  const char* reason;
  // Used only by the unrecoverable tail, so the temporary rows carry 0.
  int status;
  bool dump_logs;
  const char* why;     // for the closing sentence
  const char* advice;  // "" = the status's own
};

// Unrecoverable although a BIOS setting can cure it: restarting the job would not change the
// setting.
const START_ROW vtx_disabled_row = {
    &VBOX_BASE::log_shows_vtx_disabled, TAIL::UNRECOVERABLE,
    "   NOTE: ZIVRA has detected that your computer's processor supports hardware acceleration "
    "for\n"
    "    virtual machines but the hypervisor failed to successfully launch with this feature "
    "enabled.\n"
    "    This means that the hardware acceleration feature has been disabled in the computer's "
    "BIOS.\n"
    "    Please enable this feature in your computer's BIOS.\n"
    "    Intel calls it 'VT-x'\n"
    "    AMD calls it 'AMD-V'\n"
    "    More information can be found here: https://en.wikipedia.org/wiki/X86_virtualization\n"
    "    Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED\n",
    "", START_FAILURE_STATUS, false,
    "VirtualBox could not start the VM because VT-x/AMD-V is switched off in the BIOS",
    "The volunteer can switch VT-x/AMD-V on in the computer's BIOS settings"};

const START_ROW vtx_missing_row = {
    &VBOX_BASE::log_shows_vtx_missing, TAIL::UNRECOVERABLE,
    "   NOTE: VirtualBox has reported an improperly configured virtual machine. It was "
    "configured to require\n"
    "    hardware acceleration for virtual machines, but your processor does not support the "
    "required feature.\n"
    "    Please report this issue to the project so that it can be addresssed.\n",
    "", START_FAILURE_STATUS, false,
    "the VM needs VT-x/AMD-V, which this processor lacks",
    "The project can choose a 32-bit OS type (os_name without _64) for hosts like this one"};

// Temporary, because the lock lasts only as long as the other hypervisor holds it.
const START_ROW vtx_in_use_row = {
    &VBOX_BASE::log_shows_vtx_in_use, TAIL::TEMPORARY,
    "   NOTE: VirtualBox hypervisor reports that another hypervisor has locked the hardware "
    "acceleration\n"
    "    for virtual machines feature in exclusive mode.\n",
    "Forign VM Hypervisor locked hardware acceleration features.", 0, false,
    "another hypervisor holds VT-x/AMD-V for itself",
    "The volunteer can stop the other hypervisor (KVM, for example) while jobs run"};

const START_ROW host_memory_row = {
    &VBOX_BASE::log_shows_host_out_of_memory, TAIL::TEMPORARY,
    "   NOTE: VirtualBox has failed to allocate enough memory to start the configured virtual "
    "machine.\n"
    "    This might be a temporary problem and so this job will be rescheduled for another "
    "time.\n",
    "VM Hypervisor was unable to allocate enough memory to start VM.", 0, false,
    "VirtualBox could not get enough of the host's memory to start the VM",
    "Nothing needs doing unless this happens again; then the volunteer can free memory or run "
    "fewer jobs at once"};

// The rows that explain a VM by what VirtualBox said, in the order tested.
const START_ROW* const explained_rows[] = {&vtx_disabled_row, &vtx_missing_row,
                                           &vtx_in_use_row, &host_memory_row};

STEP end_by_row(WRAPPER_DRIVER& d, const START_ROW& row) {
  TAIL_SETTINGS settings;
  settings.message = row.message;
  settings.reason = row.reason;
  settings.status = row.status;
  settings.dump_logs = row.dump_logs;
  // Must come before the tail, which ends the job.
  note_ending(row.why, row.advice);
  return row.tail == TAIL::UNRECOVERABLE ? unrecoverable_tail(d, settings)
                                         : temporary_tail(d, settings);
}

const START_ROW* explaining_row(VBOX_BASE& vm) {
  // The first row whose test holds decides, so when a text satisfies two tests the earlier row in
  // explained_rows gives the ending.
  for (const START_ROW* row : explained_rows) {
    if ((vm.*(row->applies))()) return row;
  }
  return nullptr;
}

// True when VBox.log was written by a VM process of this run: it is there
// and is not the file it was before `run` (VirtualBox starts a new one at
// each start of the VM).
bool vm_log_is_this_runs(WRAPPER_DRIVER& d) {
  const FILE_LOOK now = look_at(vm_log_path(d.vm.vm_base_name));
  if (!now.seen) return false;
  const FILE_LOOK& before = d.vm_log_before_run;
  // With no log before the run, one that is there now must be new. Otherwise a different device or
  // inode shows that the file was replaced, whereas the same file with more lines would still
  // count as the old one.
  return !before.seen || now.device != before.device || now.inode != before.inode;
}

// The row that explains what VirtualBox said: the failed command's output
// (when given) and the VM log tail, but only a log of this run: an earlier
// run's log explains nothing of this one. The tail is left as it was.
const START_ROW* explaining_row_of_this_run(WRAPPER_DRIVER& d, const std::string& command_output) {
  // A copy is needed: the tail is overwritten for the tests below and restored from this text.
  const std::string log_tail(d.vm.vm_log_tail());
  const std::string this_runs_log = vm_log_is_this_runs(d) ? log_tail : std::string();
  // The tests read only the VM object's tail, so the command output is placed in front of the log
  // there. If the log is an old one, the output alone is tested; if there is no output either, the
  // text is empty.
  d.vm.set_vm_log_tail(command_output.empty() ? this_runs_log
                                              : command_output + "\n" + this_runs_log);
  const START_ROW* row = explaining_row(d.vm);
  // Restored before returning, whether or not a row was found, so that later readers of the tail
  // get the real log and not the mixture.
  d.vm.set_vm_log_tail(log_tail);
  return row;
}

// The row that explains a failed `run` from the failed command's output and
// the VM log tail, refreshed by a poll.
const START_ROW* explaining_row_after_run(WRAPPER_DRIVER& d) {
  // The poll has to come first, or the tests would see the tail as it stood before the failed
  // start.
  d.vm.poll(false);
  return explaining_row_of_this_run(
      d, d.failed_command_output ? *d.failed_command_output : std::string());
}

// One ending chosen by the code that the failed run returned, with no look at the log.
struct RUN_ROW {
  int code;
  TAIL tail;
  const char* message;
  const char* reason;
  int status;
  // Read by the unrecoverable tail: true leaves the VM and its media registered.
  bool skip_cleanup;
};

// Each code appears once, so the order of these rows does not matter. A code without a row is
// handled as an unrecoverable failure by end_by_run_table.
const RUN_ROW run_table[] = {
    {vboxmanage::VBOX_RUN_CLEANUP_NEEDED, TAIL::TEMPORARY,
     "    ZIVRA will be notified that it needs to clean up the environment.\n"
     "    This is a temporary problem and so this job will be rescheduled for another time.\n",
     CLEANUP_REASON, 0, false},
    {ERR_NOT_EXITED, TAIL::TEMPORARY,
     "   NOTE: VM was already running.\n"
     "    ZIVRA will be notified that it needs to clean up the environment.\n"
     "    This might be a temporary problem and so this job will be rescheduled for another "
     "time.\n",
     CLEANUP_REASON, 0, false},
    {ERR_INVALID_PARAM, TAIL::TEMPORARY, "", "Please upgrade ZIVRA to the latest version.", 0,
     false},
    {VBOX_STATUS_RPC_SERVER_UNAVAILABLE, TAIL::UNRECOVERABLE,
     "    VboxSvc crashed while attempting to restore the current snapshot.  This is a "
     "critical\n"
     "    operation and this job cannot be recovered.\n",
     "", ERR_EXEC, true},
    {VBOX_STATUS_INVALID_OBJECT_STATE, TAIL::TEMPORARY,
     "   NOTE: VM session lock error encountered.\n"
     "    ZIVRA will be notified that it needs to clean up the environment.\n"
     "    This might be a temporary problem and so this job will be rescheduled for another "
     "time.\n",
     CLEANUP_REASON, 0, false},
    // A broken or half-upgraded installation fails every job alike: each
    // waits for the volunteer to repair VirtualBox instead of failing.
    {VBOX_STATUS_SERVER_EXEC_FAILURE, TAIL::TEMPORARY,
     "   NOTE: The VirtualBox service could not be started.\n"
     "    VirtualBox may need to be reinstalled; this job will be rescheduled for another "
     "time.\n",
     SERVICE_CANNOT_START_REASON, 0, false},
};

// VirtualBox stopped answering while the VM was made or started: nothing
// more is asked of it (no clean-up, no poll to explain the failure).
const RUN_ROW no_answer_row = {
    VBM_STATUS_NO_ANSWER, TAIL::TEMPORARY,
    "   NOTE: VirtualBox did not answer.\n"
    "    This might be a temporary problem and so this job will be rescheduled for another "
    "time.\n",
    "VirtualBox did not answer.", 0, true};

// The counterpart of end_by_row for rows chosen by code; dump_logs keeps its default, so these
// endings do not copy the hypervisor logs.
STEP end_by_run_row(WRAPPER_DRIVER& d, const RUN_ROW& row) {
  TAIL_SETTINGS settings;
  settings.message = row.message;
  settings.reason = row.reason;
  settings.status = row.status;
  settings.skip_cleanup = row.skip_cleanup;
  return row.tail == TAIL::UNRECOVERABLE ? unrecoverable_tail(d, settings)
                                         : temporary_tail(d, settings);
}

STEP end_by_run_table(WRAPPER_DRIVER& d, int code) {
  for (const RUN_ROW& row : run_table) {
    // For example, ERR_NOT_EXITED finds its row here and leaves temporarily instead of failing the
    // job.
    if (row.code == code) return end_by_run_row(d, row);
  }
  // Any other code, "--register_only"'s ERR_FOPEN among them.
  if (d.vm.register_only) {
    note_ending("kavlor was asked to register the VM only (--register_only)", "Nothing needs doing");
  } else {
    note_ending("VirtualBox refused a command while kavlor made or started the VM (see the "
                "ERROR lines above)");
  }
  TAIL_SETTINGS settings;
  // The job finishes with the run's own code, so the client sees which failure it was, and the
  // hypervisor logs are copied because no row explains it.
  settings.status = code;
  settings.dump_logs = true;
  return unrecoverable_tail(d, settings);
}

// The only START_ROW that asks for the hypervisor logs: a VM that hangs on the way up leaves no
// other account of itself.
const START_ROW online_timeout_row = {
    nullptr, TAIL::TEMPORARY,
    "   NOTE: VM failed to enter an online state within the timeout period.\n"
    "    This might be a temporary problem and so this job will be rescheduled for another "
    "time.\n",
    "VM Hypervisor failed to enter an online state in a timely fashion.", 0, true,
    "the VM did not start running within 300 s", ""};

const START_ROW no_answer_start_row = {
    nullptr, TAIL::TEMPORARY,
    "   NOTE: VirtualBox did not answer.\n"
    "    This might be a temporary problem and so this job will be rescheduled for another "
    "time.\n",
    "VirtualBox did not answer.", 0, false, "VirtualBox stopped answering while the VM started",
    "If it happens again, the volunteer can check that VirtualBox works (VBoxManage list vms)"};

// The last resort, used when the wait ended neither by a stop, a time-out nor a lack of answer and
// the log explains nothing.
const START_ROW unexplained_row = {nullptr, TAIL::UNRECOVERABLE, "", "", START_FAILURE_STATUS,
                                   false, "the VM stopped while it was starting, and VirtualBox "
                                   "did not say why", ""};

}  // namespace

STEP end_after_failed_run(WRAPPER_DRIVER& d, int code) {
  // Tested before anything else, because looking for an explanation polls VirtualBox.
  if (d.vm.virtualbox_not_answering()) return end_by_run_row(d, no_answer_row);
  // Without a start in this run VirtualBox said nothing about one: a log tail
  // left by an earlier run must not explain it.
  const bool start_attempted = code != vboxmanage::VBOX_RUN_CLEANUP_NEEDED && !d.vm.register_only;
  // An explanation found in the output or the log goes before the table: a failed start whose log
  // shows VT-x switched off ends by that row, whatever its code.
  const START_ROW* row = start_attempted ? explaining_row_after_run(d) : nullptr;
  if (row) return end_by_row(d, *row);
  return end_by_run_table(d, code);
}

STEP end_after_failed_start(WRAPPER_DRIVER& d, ONLINE_WAIT wait) {
  // Returns before the log is searched, so a lack of answer is reported as such even if the log
  // would match a row.
  if (wait == ONLINE_WAIT::NO_ANSWER) return end_by_row(d, no_answer_start_row);
  // No command failed in this case, so the output is empty and the log of this run alone can
  // explain the ending.
  const START_ROW* row = explaining_row_of_this_run(d, std::string());
  if (row) return end_by_row(d, *row);
  if (wait == ONLINE_WAIT::STOPPED) {
    wrapper_log("VM stopped while it was starting.");
    // A VM that stopped without a known start failure may have run its course quickly, so it is
    // judged like one that stopped later.
    return end_of_stopped_vm(d);
  }
  return end_by_row(d, wait == ONLINE_WAIT::TIMED_OUT ? online_timeout_row : unexplained_row);
}
