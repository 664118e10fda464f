/*
 * Keeps one process-wide pointer that selects the clock; unset, the real one serves.
 */
#include "vbox/vm_clock.h"

namespace vboxmanage {

namespace {

CLOCK* replacement = nullptr;

}  // namespace

CLOCK& vm_clock() { return replacement ? *replacement : real_clock(); }

void set_vm_clock(CLOCK* clock) { replacement = clock; }

}  // namespace vboxmanage
