#include "fuzz/vm_log_fuzz_input.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_vm.h"
#include "vbox/host_checks.h"
#include "vbox/vbox_logs.h"
#include "vbox/vm_poll.h"

namespace {

// The sizes the controller reads VBox.log with.
constexpr unsigned int DETECTOR_TAIL = 8192;
constexpr unsigned int GUEST_TAIL = 16384;

REWRITTEN_FILE& vm_log_file() {
  static REWRITTEN_FILE* const file = [] {
    const std::string folder = std::string(FUZZ_VM_NAME) + "/Logs";
    mkdir(FUZZ_VM_NAME, 0700);
    mkdir(folder.c_str(), 0700);
    return new REWRITTEN_FILE(vm_log_path(FUZZ_VM_NAME));
  }();
  return *file;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The poll reads both tails with one read; each must be what the log reader
// gives for its size.
void fuzz_poll_tails(FUZZ_VM& f, const std::string& text) {
  f.answer("VMState=\"running\"\n");
  f.vm.vm_log_tail = "\n(unset)\n";
  f.vm.last_guest_log_time = GUEST_LOG_TIME();
  LOG_CAPTURE log;
  fuzz_check(f.vm.poll(false) == 0, "a poll of a running VM failed");
  fuzz_check(f.vm.vm_log_tail == log_tail(text, DETECTOR_TAIL), "the poll's tail is not the log's");
  std::string tail;
  fuzz_check(read_vbox_log(vm_log_file().path(), tail, true, DETECTOR_TAIL, 1) == 0 &&
                 tail == f.vm.vm_log_tail,
             "the log reader's tail differs from the poll's");
  std::string whole;
  fuzz_check(read_vbox_log(vm_log_file().path(), whole, false, 0, 1) == 0 && whole == text,
             "the whole log not read as written");
  GUEST_LOG_TIME last;
  for (const std::string& entry : new_guest_log_entries(log_tail(text, GUEST_TAIL), last)) {
    fuzz_check(contains(log.text(), entry.c_str()), "a guest message not copied", entry);
  }
}

// Each message is copied once: a second read of the same log finds nothing
// new, and the time stamp only moves on.
void fuzz_guest_messages(const std::string& text) {
  GUEST_LOG_TIME last;
  GUEST_LOG_TIME before = last;
  const std::vector<std::string> entries = new_guest_log_entries(text, last);
  fuzz_check(!(last < before), "the last time stamp went back");
  for (const std::string& entry : entries) {
    fuzz_check(entry.compare(0, 10, "Guest Log:") == 0 && !contains(entry, "\n"),
               "not one guest message", entry);
  }
  fuzz_check(entries.empty() == (last == before), "copied messages without moving the time");
  GUEST_LOG_TIME again = last;
  fuzz_check(new_guest_log_entries(text, again).empty() && again == last,
             "a guest message copied twice");
  GUEST_LOG_TIME stamp;
  GUEST_LOG_TIME unchanged;
  if (!parse_guest_log_time(text, stamp)) {
    fuzz_check(stamp == unchanged, "an unread time stamp changed the time");
  }
}

// The detectors look for texts: what a tail shows, the whole log shows.
void fuzz_detectors(FUZZ_VM& f, const std::string& text) {
  bool (*const detectors[])(const std::string&) = {
      vm_log_shows_vtx_disabled,      vm_log_shows_vtx_in_use,
      vm_log_shows_vtx_missing,       vm_log_shows_power_up_failure,
      vm_log_shows_host_out_of_memory, vm_log_shows_guest_out_of_memory};
  std::string tail;
  std::string guest_tail;
  fuzz_check(read_vm_log_tails(vm_log_file().path(), tail, guest_tail), "the log is missing");
  for (auto detector : detectors) {
    if (detector(tail)) fuzz_check(detector(text), "a failure in the tail only");
  }
  f.vm.vm_log_tail = tail;
  f.vm.log_shows_vtx_disabled();
  f.vm.log_shows_vtx_in_use();
  f.vm.log_shows_vtx_missing();
  f.vm.log_shows_power_up_failure();
  f.vm.log_shows_host_out_of_memory();
  f.vm.log_shows_guest_out_of_memory();
}

void fuzz_process_id(FUZZ_VM& f, const std::string& text) {
  f.answer("");
  if (f.vm.get_vm_process_id() != 0) {
    fuzz_check(f.vm.vm_pid == 0, "a process id set where none was read");
    return;
  }
  fuzz_check(f.vm.vm_pid > 0, "a process id that names no single process");
  fuzz_check(contains(text, "Process ID: "), "a process id without its line");
  f.vm.vm_pid = 0;
}

void fuzz_log_dump(FUZZ_VM& f, const std::string& text) {
  f.answer("");
  LOG_CAPTURE log;
  f.vm.dump_hypervisor_logs(true);
  f.vm.dump_guest_log_entries();
  std::string tail;
  read_vbox_log(vm_log_file().path(), tail, true, DETECTOR_TAIL, 0);
  fuzz_check(contains(log.text(), "\n    VM Execution Log:\n\n" + std::string(tail.c_str())),
             "the dump lost the VM log's tail");
  (void)text;
}

}  // namespace

void fuzz_vm_log_input(const uint8_t* data, size_t size) {
  const FUZZ_INPUT input = split_selector(data, size, 5);
  FUZZ_VM& f = fuzz_vm();
  vm_log_file().rewrite(input.text);
  switch (input.selector) {
    case 0: fuzz_poll_tails(f, input.text); break;
    case 1: fuzz_guest_messages(input.text); break;
    case 2: fuzz_detectors(f, input.text); break;
    case 3: fuzz_process_id(f, input.text); break;
    default: fuzz_log_dump(f, input.text); break;
  }
  remove_trace_files();
}
