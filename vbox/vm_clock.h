// The clock and the sleep of the controller's own waits (a VM process id
// showing up, a VM stopping, the pause after clean-up), as a seam so tests
// can run them on simulated time.
#ifndef KAVLOR_VBOX_VM_CLOCK_H
#define KAVLOR_VBOX_VM_CLOCK_H

namespace vboxmanage {

class VM_CLOCK {
 public:
  virtual ~VM_CLOCK() = default;
  // Wall-clock time in seconds.
  virtual double now() = 0;
  // Sleeps for a fractional number of seconds.
  virtual void sleep(double seconds) = 0;
};

// The clock in use: the real one (dtime, zivra_sleep) unless replaced.
VM_CLOCK& vm_clock();

// Replaces the clock in use; null restores the real one. The clock must
// outlive its use.
void set_vm_clock(VM_CLOCK* clock);

}  // namespace vboxmanage

#endif  // KAVLOR_VBOX_VM_CLOCK_H
