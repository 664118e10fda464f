/*
 * Stands in for the VM controller in tests: each operation appends its text to one shared call log
 * and answers from a field the test sets, or with 0 or false where there is no such field. Some
 * operations also flip the online, suspended or network flags, so the code under test sees the
 * state change it asked for. Hooks run inside poll and run let a test alter the object in
 * mid-call. Afterwards the test reads the log through count and called_before, which match the
 * logged text exactly, argument included.
 */
#include "wrapper/testing/fake_vm.h"

#include <algorithm>
#include <cstdio>

#include "lib/error_numbers.h"

namespace wrapper_testing {

namespace {

// A bool arrives here as 0 or 1, and %.0f rounds to a whole number, so a snapshot at 600.4 seconds
// is logged as "create_snapshot(600)".
std::string with_number(const char* name, double value) {
  char text[128];
  snprintf(text, sizeof(text), "%s(%.0f)", name, value);
  return text;
}

}  // namespace

// A new fake starts as a running VM with a process id, so a test of the supervision needs no start
// call first.
FAKE_VM::FAKE_VM() {
  online = true;
  vm_pid = 4242;
}

// Compares whole entries: count("poll") is 0 when the log holds "poll(1)".
int FAKE_VM::count(const std::string& call) const {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// Searches strictly after the first occurrence of `first`. With the log start, poll(1), start,
// "poll(1)" before "start" holds although a start also came earlier; the same text given twice
// needs two calls.
bool FAKE_VM::called_before(const std::string& first, const std::string& second) const {
  auto f = std::find(calls.begin(), calls.end(), first);
  if (f == calls.end()) return false;
  return std::find(f + 1, calls.end(), second) != calls.end();
}

int FAKE_VM::record(const std::string& call, int status) {
  calls.push_back(call);
  return status;
}

int FAKE_VM::initialize() { return record("initialize", initialize_status); }
int FAKE_VM::create_vm() { return record("create_vm"); }
int FAKE_VM::register_vm() { return record("register_vm"); }
int FAKE_VM::deregister_vm(bool delete_media) {
  return record(with_number("deregister_vm", delete_media));
}
int FAKE_VM::deregister_stale_vm() { return record("deregister_stale_vm"); }

int FAKE_VM::poll(bool log_state) {
  // Logged before the hook runs, so a hook can count the current poll, for example to act on the
  // third one.
  record(with_number("poll", log_state));
  if (on_poll) on_poll(*this);
  // Read after the hook, which can therefore still choose the status of this very poll.
  return poll_status;
}

int FAKE_VM::start() { return record("start"); }

int FAKE_VM::stop() {
  online = false;
  return record("stop");
}

int FAKE_VM::poweroff() {
  online = false;
  return record("poweroff");
}

int FAKE_VM::pause() {
  // The flag moves only when the canned status is success; a scripted failure leaves the VM as it
  // was, though the call is still logged. resume mirrors this.
  if (pause_status == 0) suspended = true;
  return record("pause", pause_status);
}

int FAKE_VM::resume() {
  if (resume_status == 0) suspended = false;
  return record("resume", resume_status);
}

int FAKE_VM::create_snapshot(double elapsed_time) {
  return record(with_number("create_snapshot", elapsed_time), snapshot_status);
}

int FAKE_VM::cleanup_snapshots(bool delete_active) {
  return record(with_number("cleanup_snapshots", delete_active));
}
int FAKE_VM::restore_snapshot() { return record("restore_snapshot"); }

int FAKE_VM::run(bool do_restore_snapshot) {
  record(with_number("run", do_restore_snapshot));
  // As in poll, the hook sees this call in the log and may still change run_status.
  if (on_run) on_run(*this);
  return run_status;
}

void FAKE_VM::cleanup() {
  online = false;
  record("cleanup");
}

void FAKE_VM::dump_hypervisor_logs(bool include_logs) {
  record(with_number("dump_hypervisor_logs", include_logs));
}

void FAKE_VM::on_status_report() { record("on_status_report"); }
void FAKE_VM::dump_guest_log_entries() { record("dump_guest_log_entries"); }
int FAKE_VM::is_registered() { return record("is_registered", registered_status); }

bool FAKE_VM::is_system_ready(std::string& message) {
  record("is_system_ready");
  message = system_ready_message;
  return system_ready;
}

bool FAKE_VM::is_hdd_registered() { return record("is_hdd_registered") != 0; }
bool FAKE_VM::is_extpack_installed() { return record("is_extpack_installed") != 0; }
int FAKE_VM::get_guest_additions(std::string&) { return record("get_guest_additions"); }
int FAKE_VM::get_default_network_interface(std::string&) {
  return record("get_default_network_interface");
}

int FAKE_VM::get_vm_network_bytes_sent(double& bytes) {
  // On a scripted failure the caller's variable keeps its old value, so a test can tell whether
  // the caller checks the status.
  if (network_status == 0) bytes = network_sent;
  return record("get_vm_network_bytes_sent", network_status);
}

int FAKE_VM::get_vm_network_bytes_received(double& bytes) {
  if (network_status == 0) bytes = network_received;
  return record("get_vm_network_bytes_received", network_status);
}

int FAKE_VM::get_vm_process_id() { return record("get_vm_process_id"); }

int FAKE_VM::get_vm_exit_code(uint32_t& exit_code) {
  exit_code = vm_exit_code;
  return record("get_vm_exit_code");
}

double FAKE_VM::get_vm_cpu_time() {
  record("get_vm_cpu_time");
  return vm_cpu_time;
}

int FAKE_VM::set_network_access(bool enabled) {
  // The flag has the opposite sense of the argument: set_network_access(false) sets it to true and
  // is logged as "set_network_access(0)".
  network_suspended = !enabled;
  return record(with_number("set_network_access", enabled));
}

int FAKE_VM::set_cpu_usage(int percentage) {
  return record(with_number("set_cpu_usage", percentage));
}

int FAKE_VM::set_network_usage(int kilobytes) {
  return record(with_number("set_network_usage", kilobytes));
}

int FAKE_VM::write_floppy(const std::string& message) {
  floppy_texts.push_back(message);
  return record("write_floppy");
}

int FAKE_VM::lower_vm_process_priority() { return record("lower_vm_process_priority"); }
int FAKE_VM::reset_vm_process_priority() { return record("reset_vm_process_priority"); }

}  // namespace wrapper_testing
