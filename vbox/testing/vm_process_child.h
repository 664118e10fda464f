// Test helper: a child process that passes for the VM process of a VM — its
// command line names the VM as VirtualBox's own do ("VBoxHeadless --comment
// <vm>") — and blocks until it is killed. The controller signals and renices
// only such a process.
#ifndef KAVLOR_VBOX_TESTING_VM_PROCESS_CHILD_H
#define KAVLOR_VBOX_TESTING_VM_PROCESS_CHILD_H

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "lib/testing/forked_child.h"
#include "lib/testing/wait_until.h"

namespace vbox_testing {

class VM_PROCESS_CHILD : public FORKED_CHILD {
 public:
  // A shell blocked reading a pipe whose write end it holds itself: it never
  // gets an end of file, uses no CPU and starts no process of its own.
  explicit VM_PROCESS_CHILD(const std::string& vm)
      : FORKED_CHILD([vm]() -> int {
          int never[2];
          if (pipe(never) != 0 || dup2(never[0], 0) < 0) return 126;
          execl("/bin/sh", "sh", "-c", "read never", "VBoxHeadless", "--comment", vm.c_str(),
                static_cast<char*>(nullptr));
          return 127;
        }) {
    if (!started()) {
      ADD_FAILURE() << "fork failed";
      return;
    }
    // Until the exec the child still shows the test program's command line.
    const std::string path = "/proc/" + std::to_string(pid()) + "/cmdline";
    const bool named = wait_until([&] { return command_line(path).find(vm) != std::string::npos; },
                                  10, 0.002);
    if (!named) ADD_FAILURE() << "the child never showed the VM's command line";
  }

 private:
  static std::string command_line(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[512];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
  }
};

}  // namespace vbox_testing

#endif  // KAVLOR_VBOX_TESTING_VM_PROCESS_CHILD_H
