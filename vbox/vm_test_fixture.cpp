/*
 * Sets up a VBOX_VM whose commands go to a fake process, and answers showvminfo from the fixture's
 * members and the calls recorded so far. A test changes those members or adds reply rules, runs
 * the controller, and reads back the traced command lines. The client status and the remembered VM
 * state outlive a single test, so they are reset both before and after each one.
 */
#include "vbox/vm_test_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "lib/testing/test_files.h"
#include "runtime/zivra_api.h"
#include "vbox/vm_poll.h"

namespace vm_testing {

const char* const VM_NAME = "zivra_ab12cd34ef56ab78";

const char* const FILE_ERROR_OUTPUT =
    "VBoxManage: error: Could not find file for the medium (VERR_FILE_NOT_FOUND)\n"
    "VBoxManage: error: Details: code VBOX_E_FILE_ERROR (0x80bb0004), component MediumWrap, "
    "interface IMedium, callee nsISupports\n";

// The machine name is spelled out here and has to be kept equal to VM_NAME by hand.
const char* const NOT_FOUND_OUTPUT =
    "VBoxManage: error: Could not find a registered machine named 'zivra_ab12cd34ef56ab78'\n"
    "VBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001), component "
    "VirtualBoxWrap, interface IVirtualBox, callee nsISupports\n"
    "VBoxManage: error: Context: \"FindMachine(Bstr(VMNameOrUuid).raw(), machine.asOutParam())\" "
    "at line 2834 of file VBoxManageInfo.cpp\n";

SLEEPING_CHILD::SLEEPING_CHILD() : VM_PROCESS_CHILD(VM_NAME) {}

// WTERMSIG has a meaning only when WIFSIGNALED holds, so the order of the tests matters. A
// timeout, a normal exit or another signal gives false.
bool SLEEPING_CHILD::reap_killed() {
  int status = 0;
  return wait(status, 10) && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

VM_TEST::VM_TEST() {
  vm.set_command_seam(vbm, retry_waits);
  // The handler captures the fixture and reads its members at each call, so a test can change
  // vm_state or registered after construction and the next showvminfo shows it. Other commands
  // without a rule get a default FAKE_REPLY.
  vbm.otherwise([this](const std::vector<std::string>& arguments) {
    vbox_testing::FAKE_REPLY reply;
    if (vbox_testing::arguments_begin_with(arguments, {"showvminfo"})) {
      // createvm registers the VM.
      const bool known = registered || vbm.count({"createvm"}) > 0;
      reply.output = known ? "name=\"" + std::string(VM_NAME) + "\"\nVMState=\"" + vm_state +
                                 "\"\nVMStateChangeTime=\"2024-05-01T10:00:00.000000000\"\n" +
                                 (has_parts() ? parts() : "")
                           : NOT_FOUND_OUTPUT;
      reply.exit_status = known ? 0 : 1;
    }
    return reply;
  });
  vm.vm_base_name = VM_NAME;
  vm.vm_name = VM_NAME;
  vm.vm_cpu_count = "2";
  vm.image_filename = "vm_image.vdi";
  vm.virtualbox_version = "7.0.12";
  runtime_init_data.slot = 3;
  runtime_init_data.major_version = 7;
  runtime_init_data.minor_version = 4;
  runtime_init_data.release = 0;
  runtime_init_data.vm_extensions_disabled = false;
  strcpy(runtime_init_data.host_info.p_features, "fpu vme de pse msr pae vmx sse2");
  zivra_status.no_heartbeat = 0;
  zivra_status.quit_request = 0;
  vboxmanage::forget_reported_vm_state();
}

// Clears what the test may have set, so that later tests in the same process do not inherit a quit
// request or a remembered state.
VM_TEST::~VM_TEST() {
  zivra_status.no_heartbeat = 0;
  zivra_status.quit_request = 0;
  vboxmanage::forget_reported_vm_state();
}

// Splits the trace at newlines; text after the last newline is dropped. A line without the prefix
// is kept whole.
std::vector<std::string> VM_TEST::commands() const {
  const std::string prefix = "VBoxManage -q ";
  std::vector<std::string> lines;
  const std::string text = read_test_file("vbox_replay.txt");
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    std::string line = text.substr(start, end - start);
    if (line.compare(0, prefix.size(), prefix) == 0) line.erase(0, prefix.size());
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Walks the calls from the newest back, so the latest relevant one decides: createvm followed by a
// removal gives false, a removal followed by createvm gives true.
bool VM_TEST::has_parts() const {
  const std::vector<std::vector<std::string>>& calls = vbm.calls();
  for (auto call = calls.rbegin(); call != calls.rend(); ++call) {
    if (vbox_testing::arguments_begin_with(*call, {"createvm"})) return true;
    // Removing another controller, such as the floppy one, does not count. The prefix test comes
    // first and ensures that back() is not called on an empty list.
    const bool removal = vbox_testing::arguments_begin_with(*call, {"storagectl"}) &&
                         call->back() == "--remove" &&
                         std::find(call->begin(), call->end(), "Hard Disk Controller") != call->end();
    if (removal) return false;
  }
  return whole;
}

// Follows the VM's current settings, so flags a test switches on show up in the next reply.
std::string VM_TEST::parts() const {
  std::string lines = "\"Hard Disk Controller-0-0\"=\"" + slot() + "/" + vm.image_filename + "\"\n";
  if (vm.enable_dorsel) {
    lines += "\"Floppy Controller-0-0\"=\"" + slot() + "/" + vm.floppy_image_filename + "\"\n";
  }
  int folder = 0;
  // Iterates over the addresses of the two flags, so the pointer itself tells which folder name to
  // write. Only enabled folders take a number: with scratch alone enabled, it becomes mapping 1,
  // not 2.
  for (const bool* has : {&vm.enable_shared_directory, &vm.enable_scratch_directory}) {
    if (!*has) continue;
    lines += "SharedFolderNameMachineMapping" + std::to_string(++folder) + "=\"" +
             (has == &vm.enable_shared_directory ? "shared" : "scratch") + "\"\n";
  }
  return lines;
}

void VM_TEST::write_vm_log(const std::string& text) {
  write_test_file(std::string(VM_NAME) + "/Logs/VBox.log", text);
}

}  // namespace vm_testing
