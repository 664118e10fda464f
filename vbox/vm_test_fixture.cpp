#include "vbox/vm_test_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "lib/testing/test_files.h"
#include "runtime/zivra_api.h"
#include "vbox/vm_poll.h"

namespace vm_testing {

const char* const VM_NAME = "zivra_ab12cd34ef56ab78";

const char* const NOT_FOUND_OUTPUT =
    "VBoxManage: error: Could not find a registered machine named 'zivra_ab12cd34ef56ab78'\n"
    "VBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001), component "
    "VirtualBoxWrap, interface IVirtualBox, callee nsISupports\n"
    "VBoxManage: error: Context: \"FindMachine(Bstr(VMNameOrUuid).raw(), machine.asOutParam())\" "
    "at line 2834 of file VBoxManageInfo.cpp\n";

SLEEPING_CHILD::SLEEPING_CHILD()
    : FORKED_CHILD([]() -> int {
        for (;;) pause();
      }) {
  if (!started()) ADD_FAILURE() << "fork failed";
}

bool SLEEPING_CHILD::reap_killed() {
  int status = 0;
  return wait(status, 10) && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

VM_TEST::VM_TEST() {
  vm.set_command_seam(vbm, retry_waits);
  vbm.otherwise([this](const std::vector<std::string>& arguments) {
    vbox_testing::FAKE_REPLY reply;
    if (vbox_testing::arguments_begin_with(arguments, {"showvminfo"})) {
      reply.output = registered ? "name=\"" + std::string(VM_NAME) + "\"\nVMState=\"" + vm_state +
                                      "\"\nVMStateChangeTime=\"2024-05-01T10:00:00.000000000\"\n"
                                : NOT_FOUND_OUTPUT;
      reply.exit_status = registered ? 0 : 1;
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

VM_TEST::~VM_TEST() {
  zivra_status.no_heartbeat = 0;
  zivra_status.quit_request = 0;
  vboxmanage::forget_reported_vm_state();
}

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

void VM_TEST::write_vm_log(const std::string& text) {
  write_test_file(std::string(VM_NAME) + "/Logs/VBox.log", text);
}

}  // namespace vm_testing
