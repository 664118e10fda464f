#include "vbox/vm_process_proc.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/testing/forked_child.h"
#include "lib/testing/temp_dir.h"
#include "lib/testing/test_files.h"
#include "lib/testing/wait_until.h"
#include "vbox/testing/test_support.h"

namespace {

using vboxmanage::is_vm_process;
using vboxmanage::PROC_ROOT;
using vboxmanage::set_threads_priority;
using vbox_testing::thread_nice_values;

// A literal with its embedded NULs, as /proc/<pid>/cmdline holds it.
template <size_t N>
std::string nul_separated(const char (&text)[N]) {
  return std::string(text, N - 1);
}

// A process table of one process with the given command line.
void fake_process(const std::string& root, int pid, const std::string& cmdline) {
  const std::string dir = root + "/" + std::to_string(pid);
  mkdir(dir.c_str(), 0755);
  write_test_file(dir + "/cmdline", cmdline);
}

TEST(VmProcess, OnlyAProcessNamingTheVmIsIt) {
  TEMP_DIR proc;
  fake_process(proc.path(), 100,
               nul_separated("VBoxHeadless\0--comment\0zivra_ab\0--startvm\0"
                             "4afd6d6d-9cee-4efe-89a6-b752644711f0\0--vrde\0config\0"));
  fake_process(proc.path(), 101, nul_separated("sleep\0" "1000\0"));
  fake_process(proc.path(), 102, nul_separated("VirtualBoxVM\0--comment\0zivra_abc\0"));
  fake_process(proc.path(), 103, "");  // a zombie shows an empty command line
  struct Case {
    int pid;
    const char* vm;
    bool expected;
  } cases[] = {
      {100, "zivra_ab", true},
      {100, "4afd6d6d-9cee-4efe-89a6-b752644711f0", true},
      {100, "config", false},  // not a VM operand
      {101, "zivra_ab", false},  // the id went to another program
      {102, "zivra_ab", false},  // another VM whose name begins alike
      {103, "zivra_ab", false},
      {104, "zivra_ab", false},  // gone
      {0, "zivra_ab", false},
      {-1, "zivra_ab", false},
      {100, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pid) + " " + c.vm);
    EXPECT_EQ(c.expected, is_vm_process(proc.path().c_str(), c.pid, c.vm));
  }
}

TEST(VmProcess, ThisProcessIsReadFromTheRealTable) {
  EXPECT_FALSE(is_vm_process(PROC_ROOT, static_cast<int32_t>(getpid()), "zivra_ab"));
}

// A process like a VM process: a main thread and three more (the guest's
// CPUs among them) that wait; on a byte from the parent, one of them starts
// yet another thread, which writes its own nice value back.
int many_threaded_child(int command_fd, int answer_fd) {
  std::mutex mutex;
  std::condition_variable wake;
  bool go = false;
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&, i] {
      std::unique_lock<std::mutex> lock(mutex);
      wake.wait(lock, [&] { return go; });
      if (i != 0) return;
      std::thread later([&] {
        const int nice = getpriority(PRIO_PROCESS, 0);
        const ssize_t written = write(answer_fd, &nice, sizeof nice);
        (void)written;
      });
      later.join();
    });
  }
  char byte;
  const ssize_t got = read(command_fd, &byte, 1);
  {
    std::lock_guard<std::mutex> lock(mutex);
    go = true;
  }
  wake.notify_all();
  for (std::thread& t : threads) t.join();
  return got == 1 ? 0 : 1;
}

TEST(VmProcess, EveryThreadIsLoweredAndThreadsCreatedLaterInheritIt) {
  int command[2], answer[2];
  ASSERT_EQ(0, pipe(command));
  ASSERT_EQ(0, pipe(answer));
  FORKED_CHILD child([&] { return many_threaded_child(command[0], answer[1]); });
  ASSERT_TRUE(child.started());
  const int pid = child.pid();
  ASSERT_TRUE(wait_until([&] { return thread_nice_values(pid).size() == 4; }, 10, 0.01));

  // Above the test's own value, which may be raised by nice.
  errno = 0;
  const int lowered = getpriority(PRIO_PROCESS, 0) < 15 ? 15 : 19;
  ASSERT_EQ(0, set_threads_priority(PROC_ROOT, pid, lowered));
  EXPECT_EQ(std::vector<int>(4, lowered), thread_nice_values(pid));
  ASSERT_EQ(1, write(command[1], "x", 1));
  int later_nice = -100;
  ASSERT_EQ(static_cast<ssize_t>(sizeof later_nice), read(answer[0], &later_nice, sizeof later_nice));
  EXPECT_EQ(lowered, later_nice);
  EXPECT_EQ(0, child.exit_code());
  for (int fd : {command[0], command[1], answer[0], answer[1]}) close(fd);
}

TEST(VmProcess, AProcessThatIsGoneFails) {
  FORKED_CHILD child([] { return 0; });
  ASSERT_EQ(0, child.exit_code());
  EXPECT_EQ(-1, set_threads_priority(PROC_ROOT, child.pid(), 10));
}

}  // namespace
