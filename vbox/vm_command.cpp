/*
 * Builds the opening of VM commands and looks up the slot facts used in logs and paths.
 */
#include "vbox/vm_command.h"

#include "lib/init_data.h"
#include "vbox/vbox_base.h"

namespace vboxmanage {

// The closing blank lets a caller append options at once, as in vm_command("modifyvm",
// name).text("--usb off ").
VBM_COMMAND vm_command(const char* verb, const std::string& vm) {
  VBM_COMMAND command;
  command.text(verb).text(" ").quoted(vm).text(" ");
  return command;
}

int slot_number() { return runtime_init_data.slot; }

VBM_COMMAND start_vm_command(const std::string& vm, bool headless) {
  VBM_COMMAND command("startvm ");
  command.quoted(vm);
  if (headless) command.text(" --type headless");
  return command;
}

std::string slot_directory(VBOX_BASE& vm) {
  std::string dir;
  vm.get_slot_directory(dir);
  return dir;
}

}  // namespace vboxmanage
