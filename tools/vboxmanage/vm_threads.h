// The threads a VM process runs beside its main one, as VirtualBox's do: one
// "EMT-<n>" per virtual CPU (where a real VM computes the guest), then device
// and service threads, as many in all as the settings' `vm-threads` asks.
// They wait until the VM process ends: what the host sees of them (their
// number, their names, the priority each one has) is what they are for.
#ifndef KAVLOR_TOOLS_VBOXMANAGE_VM_THREADS_H
#define KAVLOR_TOOLS_VBOXMANAGE_VM_THREADS_H

#include <pthread.h>

#include <string>
#include <vector>

namespace vboxsim {

// The name of the thread at `index` of a VM with `cpus` virtual CPUs, at most
// 15 characters (the kernel's limit).
std::string vm_thread_name(int index, int cpus);

class VM_THREADS {
 public:
  // Starts `count` threads; fewer when the system runs out of them.
  VM_THREADS(int count, int cpus);
  // Ends and joins them.
  ~VM_THREADS();
  VM_THREADS(const VM_THREADS&) = delete;
  VM_THREADS& operator=(const VM_THREADS&) = delete;

  int started() const { return static_cast<int>(threads_.size()); }

 private:
  static void* wait_for_the_end(void* self);

  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t ended_ = PTHREAD_COND_INITIALIZER;
  bool stop_ = false;
  std::vector<pthread_t> threads_;
};

}  // namespace vboxsim

#endif
