#include "fuzz/vm_log_fuzz_input.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_vm.h"
#include "vbox/host_checks.h"
#include "vbox/vbox_logs.h"
#include "vbox/vm_log_follower.h"
#include "vbox/vm_poll.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The controller's VBox.log, made once with its folders.
const std::string& vm_log() {
  static const std::string path = [] {
    const std::string folder = std::string(FUZZ_VM_NAME) + "/Logs";
    mkdir(FUZZ_VM_NAME, 0700);
    mkdir(folder.c_str(), 0700);
    return vm_log_path(FUZZ_VM_NAME);
  }();
  return path;
}

// VirtualBox starts a new VBox.log for each run of the VM: another file.
void replace_vm_log(const std::string& text) {
  const std::string next = vm_log() + ".next";
  FILE* f = fopen(next.c_str(), "we");
  if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0 ||
      rename(next.c_str(), vm_log().c_str()) != 0) {
    fuzz_fail("cannot write VBox.log");
  }
}

// A new log: the poll's tail is the tail reader's, and the guest messages it
// copies are those of the copier's tail.
void fuzz_poll(FUZZ_VM& f, const std::string& text) {
  replace_vm_log(text);
  f.answer("VMState=\"running\"\n");
  f.vm.set_vm_log_tail("\n(unset)\n");
  f.vm.last_guest_log_time = GUEST_LOG_TIME();
  LOG_CAPTURE log;
  fuzz_check(f.vm.poll(false) == 0, "a poll of a running VM failed");
  fuzz_check(f.vm.vm_log_tail() == log_tail(text, VM_LOG_DETECTOR_TAIL_SIZE),
             "the poll's tail is not the log's");
  std::string tail;
  fuzz_check(read_vbox_log(vm_log(), tail, true, VM_LOG_DETECTOR_TAIL_SIZE, 1) == 0 &&
                 tail == f.vm.vm_log_tail(),
             "the log reader's tail differs from the poll's");
  std::string whole;
  fuzz_check(read_vbox_log(vm_log(), whole, false, 0, 1) == 0 && whole == text,
             "the whole log not read as written");
  GUEST_LOG_TIME last;
  for (const std::string& entry :
       new_guest_log_entries(log_tail(text, VM_LOG_GUEST_TAIL_SIZE), last)) {
    fuzz_check(contains(log.text(), entry.c_str()), "a guest message not copied", entry);
  }
}

size_t longest_line(const std::string& text) {
  size_t longest = 0;
  size_t start = 0;
  for (size_t end = text.find('\n'); ; end = text.find('\n', start)) {
    const size_t stop = end == std::string::npos ? text.size() : end;
    if (stop - start > longest) longest = stop - start;
    if (end == std::string::npos) return longest;
    start = end + 1;
  }
}

// The complete lines of text: up to and including its last newline.
std::string complete_lines(const std::string& text) {
  const size_t last = text.rfind('\n');
  return last == std::string::npos ? "" : text.substr(0, last + 1);
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The log grows between polls. After each step the tail is the tail reader's
// for the whole file; the lines given are complete lines that end where the
// file's complete lines end; and when no step after the first adds more than
// the copier's tail and no line is that long, the lines of all the steps
// join up into the end of the file's complete lines.
void fuzz_follower(const std::string& input) {
  static REWRITTEN_FILE* const file = new REWRITTEN_FILE("followed.log");
  const size_t n = input.size() < 2 ? 0 : input.size() - 2;
  const std::string text = input.size() < 2 ? "" : input.substr(2);
  const size_t first = n * static_cast<unsigned char>(input.size() > 0 ? input[0] : 0) / 255;
  const size_t second =
      first + (n - first) * static_cast<unsigned char>(input.size() > 1 ? input[1] : 0) / 255;
  const size_t cuts[] = {first, second, n};
  file->rewrite("");
  VM_LOG_FOLLOWER follower;
  std::string joined;
  bool joinable = longest_line(text) < VM_LOG_DETECTOR_TAIL_SIZE;
  size_t written = 0;
  for (size_t cut : cuts) {
    if (written > 0 && cut - written > VM_LOG_GUEST_TAIL_SIZE) joinable = false;
    file->append(text.substr(written, cut - written));
    written = cut;
    const std::string so_far = text.substr(0, written);
    fuzz_check(follower.follow(file->path()), "the followed log is missing");
    fuzz_check(follower.detector_tail() == log_tail(so_far, VM_LOG_DETECTOR_TAIL_SIZE),
               "the followed tail is not the tail reader's", std::string(follower.detector_tail()));
    fuzz_check(follower.tail_holds_guest_out_of_memory() ==
                   vm_log_shows_guest_out_of_memory(follower.detector_tail()),
               "the followed report of the guest's memory is not its tail's");
    const std::string& lines = follower.new_lines();
    fuzz_check(lines.empty() || (lines.back() == '\n' && ends_with(complete_lines(so_far), lines)),
               "new lines that are not the file's last complete lines", lines);
    joined += lines;
  }
  if (joinable) {
    fuzz_check(ends_with(complete_lines(text), joined), "lines lost between polls", joined);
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

// The detectors look for texts: what the tail shows, the whole log shows.
void fuzz_detectors(FUZZ_VM& f, const std::string& text) {
  bool (*const detectors[])(std::string_view) = {
      vm_log_shows_vtx_disabled,      vm_log_shows_vtx_in_use,
      vm_log_shows_vtx_missing,       vm_log_shows_power_up_failure,
      vm_log_shows_host_out_of_memory, vm_log_shows_guest_out_of_memory};
  const std::string tail = log_tail(text, VM_LOG_DETECTOR_TAIL_SIZE);
  for (auto detector : detectors) {
    if (detector(tail)) fuzz_check(detector(text), "a failure in the tail only");
  }
  f.vm.set_vm_log_tail(tail);
  f.vm.log_shows_vtx_disabled();
  f.vm.log_shows_vtx_in_use();
  f.vm.log_shows_vtx_missing();
  f.vm.log_shows_power_up_failure();
  f.vm.log_shows_host_out_of_memory();
  f.vm.log_shows_guest_out_of_memory();
}

void fuzz_process_id(FUZZ_VM& f, const std::string& text) {
  replace_vm_log(text);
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
  replace_vm_log(text);
  f.answer("");
  LOG_CAPTURE log;
  f.vm.dump_hypervisor_logs(true);
  f.vm.dump_guest_log_entries();
  std::string tail;
  read_vbox_log(vm_log(), tail, true, VM_LOG_DETECTOR_TAIL_SIZE, 0);
  fuzz_check(contains(log.text(), "\n    VM Execution Log:\n\n" + std::string(tail.c_str())),
             "the dump lost the VM log's tail");
}

}  // namespace

void fuzz_vm_log_input(const uint8_t* data, size_t size) {
  const FUZZ_INPUT input = split_selector(data, size, 6);
  FUZZ_VM& f = fuzz_vm();
  vm_log();
  switch (input.selector) {
    case 0: fuzz_poll(f, input.text); break;
    case 1: fuzz_follower(input.text); break;
    case 2: fuzz_guest_messages(input.text); break;
    case 3: fuzz_detectors(f, input.text); break;
    case 4: fuzz_process_id(f, input.text); break;
    default: fuzz_log_dump(f, input.text); break;
  }
  remove_trace_files();
}
