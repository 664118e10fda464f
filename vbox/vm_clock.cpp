#include "vbox/vm_clock.h"

#include "lib/time_util.h"

namespace vboxmanage {

namespace {

class REAL_CLOCK : public VM_CLOCK {
 public:
  double now() override { return dtime(); }
  void sleep(double seconds) override { zivra_sleep(seconds); }
};

REAL_CLOCK real_clock;
VM_CLOCK* current_clock = &real_clock;

}  // namespace

VM_CLOCK& vm_clock() { return *current_clock; }

void set_vm_clock(VM_CLOCK* clock) { current_clock = clock ? clock : &real_clock; }

}  // namespace vboxmanage
