/*
 * Runs one reader of VBoxManage's output on fuzzed text and aborts when its result contradicts
 * that text. The entry point at the end sets the shared exit status, loads the fuzz VM with the
 * text as its answer and calls one check function. Both must be in place first, because the
 * commands and the checks depend on them. The check functions compare results with the raw text
 * mainly by plain searches, so what they expect does not come from the reader itself. Results
 * often start from a sentinel, which reveals a reader that reports failure yet writes its output,
 * or reports success without writing it.
 */
#include "fuzz/vboxmanage_fuzz_input.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_vm.h"
#include "vbox/command_runner.h"
#include "vbox/host_checks.h"
#include "vbox/snapshot_list.h"
#include "vbox/vm_poll.h"
#include "vbox/vm_state.h"

namespace {

// A value no reader can give: they cut their values at the line's end.
const char* const UNSET = "\n(unset)\n";

// The exit status VBoxManage gives with the output of this run.
int exit_status = 0;

// The status is worked out from the output and the exit status together, so it must be given the
// same text that the VM was loaded with.
bool ok_status(const std::string& output) { return vbm_status_of_run(output, exit_status) == 0; }

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool is_stripped_line(const std::string& value) {
  // The empty test has to come first, since front() and back() need at least one character. UNSET
  // holds newlines, so a result that was never set fails here too.
  return !value.empty() && !contains(value, "\n") &&
         !isspace(static_cast<unsigned char>(value.front())) &&
         !isspace(static_cast<unsigned char>(value.back()));
}

void fuzz_state_poll(FUZZ_VM& f, const std::string& text) {
  LOG_CAPTURE log;
  const int result = f.vm.poll(true);
  const vboxmanage::VBOX_VM& vm = f.vm;
  const bool any_flag = vm.online || vm.suspended || vm.saving || vm.restoring || vm.crashed;
  if (result != 0) {
    // The flags are read after the call, so one still standing from before the poll fails this
    // check as well.
    fuzz_check(!any_flag, "a failed poll set a state flag");
    return;
  }
  fuzz_check(ok_status(text) && contains(text, "VMState=\""), "a poll succeeded without a state");
  const std::string& state = vboxmanage::reported_vm_state();
  // The closing quote is part of the search, so a state cut short, such as "runn" from
  // VMState="running", is not accepted.
  fuzz_check(contains(text, "VMState=\"" + state + "\""), "the state is not the output's", state);
  vboxmanage::VM_STATE_FLAGS flags;
  const bool known = vboxmanage::vm_state_flags(state, flags);
  // A known state stands for at least one flag; any other is reported.
  fuzz_check(known == any_flag, "a known state without a flag, or flags for an unknown one", state);
  if (!known) {
    // The log shows text up to a NUL byte.
    fuzz_check(contains(log.text(), "It is in '" + std::string(state.c_str()) + "'"),
               "an unknown state not reported", state);
  }
}

void fuzz_host_info(FUZZ_VM& f, const std::string& text) {
  std::string message = UNSET;
  LOG_CAPTURE log;
  // A host that is not ready promises nothing here, so only the positive answer is checked.
  if (!f.vm.is_system_ready(message)) return;
  // Ready: the command succeeded and listed the processors, or answered in
  // another language (which it says).
  fuzz_check(ok_status(text) && (contains(text, "Processor count:") ||
                                 contains(log.text(), "in a language other than English")),
             "a host ready without a count");
  fuzz_check(message == UNSET, "a ready host with a failure message", message);
}

void fuzz_extpacks(FUZZ_VM& f, const std::string& text) {
  if (!f.vm.is_extpack_installed()) return;
  fuzz_check(ok_status(text) && contains(text, "VBoxVRDP"), "an extension pack without its module");
}

void fuzz_bridged_interfaces(FUZZ_VM& f, const std::string& text) {
  std::string first = UNSET;
  if (first_bridged_interface(text, first)) {
    // The newline test also catches a reader that returns true but leaves UNSET in place. An empty
    // name passes here, unlike in the check of the default interface below.
    fuzz_check(contains(text, first) && !contains(first, "\n"), "an interface not read", first);
  } else {
    fuzz_check(first == UNSET, "an interface set where none was found", first);
  }
  std::string iface = UNSET;
  LOG_CAPTURE log;
  if (f.vm.get_default_network_interface(iface) != 0) return;
  fuzz_check(is_stripped_line(iface) && contains(text, iface), "an interface name not read",
             iface);
}

void fuzz_system_properties(FUZZ_VM& f, const std::string& text) {
  std::string iso = UNSET;
  LOG_CAPTURE log;
  if (f.vm.get_guest_additions(iso) != 0) return;
  fuzz_check(is_stripped_line(iso) && contains(text, iso), "an image path not read", iso);
}

void fuzz_snapshot_list(const std::string& text) {
  const std::vector<std::string> stale = vboxmanage::stale_snapshot_uuids(text, false);
  const std::vector<std::string> all = vboxmanage::stale_snapshot_uuids(text, true);
  fuzz_check(stale.size() <= all.size(), "the current snapshot added a stale one");
  // Each snapshot needs a "(UUID: " marker of its own, so a text with two markers can give at most
  // two snapshots.
  fuzz_check(all.size() <= count_occurrences(text, "(UUID: "), "more snapshots than UUIDs");
  for (const std::string& uuid : all) {
    fuzz_check(!contains(uuid, ")") && !contains(uuid, "\n") && contains(text, "(UUID: " + uuid),
               "a snapshot UUID not read from its line", uuid);
  }
}

// Accepts three numbers joined by two dots, each optionally led by minus signs. "7.0.12" and
// "7.0.-1" pass; "7.0" has one dot too few, "7..1" has a dot with no digit before it, and "7.0."
// ends without a digit.
bool is_version_number(const std::string& v) {
  int dots = 0;
  bool digit_before = false;
  for (char c : v) {
    if (c == '.') {
      if (!digit_before) return false;
      dots++;
      digit_before = false;
    } else if (isdigit(static_cast<unsigned char>(c)) || (c == '-' && !digit_before)) {
      digit_before = c != '-';
    } else {
      return false;
    }
  }
  return dots == 2 && digit_before;
}

void fuzz_version(FUZZ_VM& f) {
  std::string version = UNSET;
  std::string display = UNSET;
  LOG_CAPTURE log;
  if (f.vm.get_version_information(version, display) != 0) {
    // Both strings must still hold the sentinel, so a failure after only one of them was filled in
    // is caught too.
    fuzz_check(version == UNSET && display == UNSET, "a failed version check set the version");
    return;
  }
  fuzz_check(version == "Unknown" || is_version_number(version), "not a version", version);
  fuzz_check(display == "VirtualBox VboxManage Interface (Version: " + version + ")",
             "the display does not show the version", display);
}

void fuzz_disk_info(FUZZ_VM& f, const std::string& text) {
  std::string uuid = UNSET;
  if (vboxmanage::find_uuid(text, uuid)) {
    fuzz_check(!contains(uuid, ")") && contains(text, "(UUID: " + uuid), "a UUID not read", uuid);
  } else {
    fuzz_check(uuid == UNSET, "a UUID set where none was found", uuid);
  }
  LOG_CAPTURE log;
  if (f.vm.is_hdd_registered()) {
    // The error names are searched for besides the status, so a disk may not count as registered
    // when the text names one of them, even with exit status 0.
    fuzz_check(ok_status(text) && !contains(text, "VBOX_E_FILE_ERROR") &&
                   !contains(text, "VBOX_E_OBJECT_NOT_FOUND"),
               "a disk registered despite its error");
  }
  // The stale VM is removed under the UUID the output names, every later
  // command answered with the same text.
  f.vm.deregister_stale_vm();
}

// Escaped, the text is a format that prints itself.
void check_percent_escape(const std::string& text) {
  // snprintf stops at a NUL byte, so such a text could never print in full and the comparison
  // would fail for no fault of the escaping.
  if (contains(text, std::string(1, '\0'))) return;
  std::string format = text;
  escape_percent(format);
  std::vector<char> printed(text.size() + 1);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  // No arguments are passed, so each percent sign must be doubled: "50%" has to become "50%%" to
  // print as "50%". The buffer has room for the text and its NUL, and longer output is cut to fit.
  snprintf(printed.data(), printed.size(), format.c_str());
#pragma GCC diagnostic pop
  fuzz_check(text == printed.data(), "escaped text does not print itself", format);
}

void fuzz_command_runner(FUZZ_VM& f, const std::string& text) {
  check_percent_escape(text);
  VBM_RUNNER runner(f.process, f.sleeper);
  std::string output;
  LOG_CAPTURE log;
  const int status = runner.popen(VBM_COMMAND("showvminfo ").quoted(FUZZ_VM_NAME), output,
                                  "fuzz check", true, true, false);
  fuzz_check(status == vbm_status_of_run(text, exit_status), "the status is not the output's");
  // The limits on attempts and waiting are for this one popen call, so both counters must start at
  // zero and no other command may run before it.
  fuzz_check(f.process.runs >= 1 && f.process.runs <= 6, "not 1 to 6 attempts");
  fuzz_check(f.sleeper.total <= 31.0, "waits beyond 31 s");
  // After a failure the output may carry more behind the command's text, so only its beginning is
  // compared; a success must match exactly.
  fuzz_check(output.compare(0, text.size(), text) == 0, "the output lost the command's text");
  if (status == 0) {
    fuzz_check(f.process.runs == 1 && output == text, "a success retried or changed");
  } else {
    fuzz_check(contains(log.text(), "Error in fuzz check for VM: " + std::to_string(status)),
               "a failure without its report");
  }
}

void fuzz_statistics(FUZZ_VM& f) {
  LOG_CAPTURE log;
  // Starting at -1 makes a call that reports success without storing a count fail the check.
  double sent = -1;
  if (f.vm.get_vm_network_bytes_sent(sent) == 0) {
    fuzz_check(std::isfinite(sent) && sent >= 0, "bytes sent not a count", std::to_string(sent));
  }
  double received = -1;
  if (f.vm.get_vm_network_bytes_received(received) == 0) {
    fuzz_check(std::isfinite(received) && received >= 0, "bytes received not a count",
               std::to_string(received));
  }
}

}  // namespace

void fuzz_vboxmanage_input(const uint8_t* data, size_t size) {
  const FUZZ_INPUT input = split_selector(data, size, 10);
  // Dividing by 10 drops the digit that picks the reader. Byte 17 gives reader 7 with exit status
  // 1, and byte 27 gives reader 7 with exit status 0. An empty input has no first byte to read, so
  // it takes 0.
  exit_status = size > 0 ? data[0] / 10 % 2 : 0;
  FUZZ_VM& f = fuzz_vm();
  f.answer(input.text, exit_status);
  switch (input.selector) {
    case 0: fuzz_state_poll(f, input.text); break;
    case 1: fuzz_host_info(f, input.text); break;
    case 2: fuzz_extpacks(f, input.text); break;
    case 3: fuzz_bridged_interfaces(f, input.text); break;
    case 4: fuzz_system_properties(f, input.text); break;
    case 5: fuzz_snapshot_list(input.text); break;
    case 6: fuzz_version(f); break;
    case 7: fuzz_disk_info(f, input.text); break;
    case 8: fuzz_command_runner(f, input.text); break;
    default: fuzz_statistics(f); break;
  }
  // The check functions return early in many places, so the cleanup stands here, where all of them
  // come back.
  remove_trace_files();
}
