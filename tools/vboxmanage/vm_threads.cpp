#include "tools/vboxmanage/vm_threads.h"

#include <csignal>

namespace vboxsim {

namespace {

// Idle threads need little stack; 64 threads of the default 8 MiB would
// reserve half a gigabyte of address space, too much for a 32-bit host.
constexpr size_t THREAD_STACK = 64 * 1024;

// Service threads of a VirtualBox VM process, after the EMTs.
const char* const SERVICE_THREADS[] = {"VMMDev", "TimerLR", "PDMNsTx", "ATA-0", "nat",
                                       "VRDE-INPUT", "ShFolders", "PowerMon"};

}  // namespace

std::string vm_thread_name(int index, int cpus) {
  if (index < cpus) return "EMT-" + std::to_string(index);
  const int service = index - cpus;
  const int kinds = static_cast<int>(sizeof SERVICE_THREADS / sizeof SERVICE_THREADS[0]);
  std::string name = SERVICE_THREADS[service % kinds];
  if (service >= kinds) name += "-" + std::to_string(service / kinds);
  return name.substr(0, 15);
}

VM_THREADS::VM_THREADS(int count, int cpus) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, THREAD_STACK);
  // The VM process's signals (requests, termination) stay with its main
  // thread: the new threads start with every signal blocked.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  for (int i = 0; i < count; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, &attr, wait_for_the_end, this) != 0) break;
    pthread_setname_np(thread, vm_thread_name(i, cpus).c_str());
    threads_.push_back(thread);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
}

VM_THREADS::~VM_THREADS() {
  pthread_mutex_lock(&mutex_);
  stop_ = true;
  pthread_cond_broadcast(&ended_);
  pthread_mutex_unlock(&mutex_);
  for (pthread_t thread : threads_) pthread_join(thread, nullptr);
}

void* VM_THREADS::wait_for_the_end(void* self) {
  VM_THREADS& threads = *static_cast<VM_THREADS*>(self);
  pthread_mutex_lock(&threads.mutex_);
  while (!threads.stop_) pthread_cond_wait(&threads.ended_, &threads.mutex_);
  pthread_mutex_unlock(&threads.mutex_);
  return nullptr;
}

}  // namespace vboxsim
