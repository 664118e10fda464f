/*
 * Defaults the controller's constructor and destructor here, out of line.
 */
#include "vbox/vbox_vm.h"

namespace vboxmanage {

VBOX_VM::VBOX_VM() = default;

VBOX_VM::~VBOX_VM() = default;

}  // namespace vboxmanage
