// Pieces shared by the controller's operations: the VM operand of a command
// and the slot facts every log line and path names.
#ifndef KAVLOR_VBOX_VM_COMMAND_H
#define KAVLOR_VBOX_VM_COMMAND_H

#include <string>

#include "vbox/command_runner.h"

class VBOX_BASE;

namespace vboxmanage {

// `verb` "`vm`" and a blank: the start of every command on one VM, as in
// modifyvm "zivra_ab" --memory 2048 .
VBM_COMMAND vm_command(const char* verb, const std::string& vm);

// startvm "`vm`", with " --type headless" when headless: how the VM is
// started (also shown by kavlor-check's plan).
VBM_COMMAND start_vm_command(const std::string& vm, bool headless);

// The slot number of the client's init data.
int slot_number();

// The slot directory (the current directory); empty when it cannot be read.
std::string slot_directory(VBOX_BASE& vm);

}  // namespace vboxmanage

#endif  // KAVLOR_VBOX_VM_COMMAND_H
