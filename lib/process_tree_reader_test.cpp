#include "lib/process_tree_reader.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "lib/testing/forked_child.h"
#include "lib/testing/test_files.h"

namespace {

std::vector<int32_t> ids_of(const PROCESS_MAP& pm) {
  std::vector<int32_t> ids;
  for (const auto& entry : pm) ids.push_back(entry.first);
  return ids;
}

// The ids of the tree of pid as a reader with nothing kept open gives them.
std::vector<int32_t> fresh_tree(int32_t pid) {
  PROCESS_MAP pm;
  EXPECT_TRUE(read_process_tree("/proc", getpid(), pid, pm));
  return ids_of(pm);
}

int32_t read_id(int fd) {
  int32_t id = 0;
  while (read(fd, &id, sizeof id) == -1 && errno == EINTR) {
  }
  return id;
}

// A stand-in for the VM process: 40 threads, then on request ('f') a new
// thread that forks a child and stays, or ('x') the end of that child. Each
// request is answered with the child's id on `reports`.
int many_threads_on_request(int commands, int reports) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  for (int i = 0; i < 39; ++i) {
    std::thread([] {
      for (;;) pause();
    }).detach();
  }
  std::atomic<int32_t> child{0};
  auto answer = [&] {
    const int32_t id = child;
    return write(reports, &id, sizeof id) == sizeof id;
  };
  if (!answer()) return 1;
  for (char c; read(commands, &c, 1) == 1;) {
    if (c == 'f') {
      std::thread([&] {
        const pid_t id = fork();
        if (id == 0) {
          prctl(PR_SET_PDEATHSIG, SIGKILL);
          for (;;) pause();
        }
        child = id;
        answer();
        for (;;) pause();
      }).detach();
    } else if (c == 'x') {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      if (!answer()) return 1;
    }
  }
  return 0;
}

TEST(ProcessTreeReader, ReadsAgainFollowTheTreeAsItChanges) {
  if (!test_file_exists("/proc/self/task/" + std::to_string(getpid()) + "/children")) {
    GTEST_SKIP() << "this kernel lists no children";
  }
  TEST_PIPE commands, reports;
  ASSERT_TRUE(commands.ok() && reports.ok());
  FORKED_CHILD vm([&] { return many_threads_on_request(commands.read_fd, reports.write_fd); });
  ASSERT_TRUE(vm.started());
  auto ask = [&](char c) {
    EXPECT_TRUE(commands.put(c));
    return read_id(reports.read_fd);
  };
  ASSERT_EQ(read_id(reports.read_fd), 0) << "the 40 threads are there";
  PROCESS_TREE_READER reader;
  PROCESS_MAP pm;
  ASSERT_TRUE(reader.read(getpid(), vm.pid(), pm));
  EXPECT_EQ(ids_of(pm), std::vector<int32_t>{vm.pid()});
  EXPECT_EQ(reader.open_files(), 2u + 40) << "stat, task directory, one list per thread";

  // A thread that came after the first read forks a child: found at the
  // next walk of the tree, at the latest DISCOVERY_INTERVAL reads on.
  const int32_t child = ask('f');
  ASSERT_GT(child, 0);
  int reads = 0;
  do {
    ASSERT_TRUE(reader.read(getpid(), vm.pid(), pm));
    ++reads;
  } while (pm.size() == 1 && reads < PROCESS_TREE_READER::DISCOVERY_INTERVAL);
  EXPECT_EQ(ids_of(pm), fresh_tree(vm.pid()));
  EXPECT_EQ(ids_of(pm), (std::vector<int32_t>{std::min(vm.pid(), child),
                                              std::max(vm.pid(), child)}));
  EXPECT_EQ(pm[vm.pid()].children, std::vector<int32_t>{child});
  // Between walks the members are read again: the child stays counted.
  ASSERT_TRUE(reader.read(getpid(), vm.pid(), pm));
  EXPECT_EQ(pm.size(), 2u);

  // The child ended: gone from the tree at the next read, its files closed.
  ASSERT_EQ(ask('x'), child);
  ASSERT_TRUE(reader.read(getpid(), vm.pid(), pm));
  EXPECT_EQ(ids_of(pm), std::vector<int32_t>{vm.pid()});
  for (int i = 0; i < PROCESS_TREE_READER::DISCOVERY_INTERVAL; ++i) {
    ASSERT_TRUE(reader.read(getpid(), vm.pid(), pm));
  }
  EXPECT_EQ(ids_of(pm), std::vector<int32_t>{vm.pid()});
  EXPECT_EQ(reader.open_files(), 2u + 41) << "a walk since: the new thread's list is open too";

  // The VM process ended: nothing to walk from.
  vm.end();
  EXPECT_FALSE(reader.read(getpid(), vm.pid(), pm));
  EXPECT_TRUE(pm.empty());
  EXPECT_EQ(reader.open_files(), 0u);
}

}  // namespace
