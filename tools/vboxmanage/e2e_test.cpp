// The built VBoxManage run as a program: a scripted guest through its life
// cycle, counters, every fault of the settings file, and several callers at
// once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "tools/vboxmanage/machine_state.h"
#include "tools/vboxmanage/store.h"
#include "tools/vboxmanage/test_support.h"

// POSIX leaves this declaration to the program. The spawn function copies these entries into the
// child's environment.
extern char** environ;

namespace vboxsim {
namespace {

// The monotonic clock keeps deadlines and measured waits right when the wall clock is changed
// during a test.
double now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void pause_for(double seconds) {
  // Seconds must stay below 1: the whole value goes into the nanosecond field, which nanosleep
  // accepts only up to 999999999. After a signal the same struct holds the time left, so the loop
  // finishes the wait.
  struct timespec ts = {0, static_cast<long>(seconds * 1e9)};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Polls the condition every 20 ms for at most limit seconds.
bool wait_until(const std::function<bool()>& condition, double limit = 10) {
  double end = now() + limit;
  while (now() < end) {
    if (condition()) return true;
    pause_for(0.02);
  }
  // A last look after the deadline, so a condition that came true during the final pause still
  // counts.
  return condition();
}

pid_t spawn(const std::string& home, const std::vector<std::string>& args, int out_fd, int err_fd) {
  std::string exe = std::string(VBOXMANAGE_DIR) + "/VBoxManage";
  std::vector<std::string> env = {"VBOX_USER_HOME=" + home};
  for (char** e = environ; *e; e++) {
    // The inherited value is left out, so the child finds just one VBOX_USER_HOME, the test's own,
    // and does not touch the settings of the user running the tests.
    if (strncmp(*e, "VBOX_USER_HOME=", 15) != 0) env.push_back(*e);
  }
  pid_t pid = fork();
  if (pid != 0) return pid;
  // The copies made by dup2 do not inherit close-on-exec, so descriptors 1 and 2 survive execve
  // while the original pipe ends close by themselves.
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  std::vector<char*> argv = {const_cast<char*>(exe.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  execve(exe.c_str(), argv.data(), envp.data());
  // Reached only when execve fails. Using _exit keeps the forked copy of the test program from
  // running its exit handlers or flushing buffered output twice; 127 is the shell's code for a
  // command not found.
  _exit(127);
}

// With merged, both streams share one pipe as with "2>&1", in write order.
RESULT run_binary(const std::string& home, const std::vector<std::string>& args, bool merged = false) {
  int out[2], err[2];
  RESULT r;
  // Close-on-exec keeps the pipe ends out of the started program except as its stdout and stderr.
  // A stray copy of a write end would hold back the end of file that the read loop waits for.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return r;
  pid_t pid = spawn(home, args, out[1], merged ? out[1] : err[1]);
  // The parent must drop its own write ends or the reads would never see end of file. With merged,
  // nobody then writes to the second pipe, and it ends at once.
  close(out[1]);
  close(err[1]);
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  // Both pipes are drained together, so a child that fills one while the other is idle cannot
  // block for good. The loop ends when both are closed, so a process left running by startvm must
  // have let go of these streams.
  while (open_fds > 0) {
    if (poll(fds, 2, 1000) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        // A negative descriptor makes poll ignore the entry, so a finished pipe is neither read
        // nor closed again.
        fds[i].fd = -1;
        open_fds--;
        continue;
      }
      // With merged only r.all is filled, and in true write order. Without it, r.all follows the
      // order in which the two pipes were read, which may differ from the order of writing.
      if (!merged) (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      r.all.append(buf, static_cast<size_t>(n));
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal is reported the shell's way: signal 9 gives 137, which cannot be mistaken
  // for the exit codes 0 and 1 that the tests expect.
  r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

std::string file_text(const std::string& path) {
  std::string t;
  read_file(path, t);
  return t;
}

// Descriptor 3 carries lines for the VM's log and descriptor 4 traffic reports. The counter
// resumes from its file, so a test can tell a continued disk from a fresh one. Each value is
// written aside and renamed into place, so a reader never sees a half-written number. One round
// takes a little over 0.05 seconds.
const char* COUNTING_GUEST =
    "#!/bin/sh\n"
    "echo \"restored=$VBOXSIM_RESTORED shared=$VBOXSIM_SHARED_shared\" >&3\n"
    "echo \"$VBOXSIM_RESTORED\" > \"$VBOXSIM_DISK/restored\"\n"
    "i=$(cat \"$VBOXSIM_DISK/count\" 2>/dev/null || echo 0)\n"
    "while true; do\n"
    "  i=$((i+1)); echo $i > \"$VBOXSIM_DISK/count.new\"; mv \"$VBOXSIM_DISK/count.new\" \"$VBOXSIM_DISK/count\"\n"
    "  echo \"rx 1000\" >&4\n"
    "  sleep 0.05\n"
    "done\n";

// Each test gets a new fixture, and so its own home and directory. The helpers drive the VM
// through the real program and read the results from its output or from the files in the VM's
// folder.
class StandIn : public ::testing::Test {
 protected:
  RESULT vbm(const std::vector<std::string>& args, bool merged = false) {
    // The leading -q is skipped by run_vboxmanage but stays in the recorded command line, which is
    // why a test below looks for "-q" in the refusal log.
    std::vector<std::string> full = {"-q"};
    full.insert(full.end(), args.begin(), args.end());
    return run_binary(t.home(), full, merged);
  }
  std::string state() {
    std::string o = vbm({"showvminfo", "vm", "--machinereadable"}).out;
    size_t p = o.find("VMState=\"");
    // The marker VMState=" is 9 characters long, so the text from there to the next quote is the
    // state: VMState="paused" gives paused. Output without the marker, as from a failed call,
    // gives an empty string.
    return p == std::string::npos ? "" : o.substr(p + 9, o.find('"', p + 9) - p - 9);
  }
  // A registered VM "vm" whose disk at port 0 holds the guest program.
  void make_vm(const std::string& guest) {
    // The disk file is the guest itself: a shell script is run, other content leaves the VM idle.
    // The ASSERT lines only leave this helper when they fail; the calling test goes on with a VM
    // that is not fully set up.
    std::string slot = t.dir();
    mkdir((slot + "/shared").c_str(), 0755);
    write_file_atomic(slot + "/disk.vdi", guest);
    ASSERT_EQ(vbm({"createvm", "--name", "vm", "--basefolder", slot, "--ostype", "Linux26", "--register"}).rc, 0);
    ASSERT_EQ(vbm({"storagectl", "vm", "--name", "Hard Disk Controller", "--add", "sata", "--controller",
                   "IntelAHCI", "--hostiocache", "off", "--portcount", "3"}).rc, 0);
    ASSERT_EQ(vbm({"storageattach", "vm", "--storagectl", "Hard Disk Controller", "--port", "0", "--device", "0",
                   "--type", "hdd", "--setuuid", "", "--medium", slot + "/disk.vdi"}).rc, 0);
    ASSERT_EQ(vbm({"sharedfolder", "add", "vm", "--name", "shared", "--hostpath", slot + "/shared"}).rc, 0);
  }
  std::string disk(const std::string& file) { return file_text(t.dir() + "/vm/GuestDisk/" + file); }
  // Empty text yields 0, so polling may begin before the guest has written its first number.
  int count() { return atoi(disk("count").c_str()); }
  std::string vm_log() { return file_text(t.dir() + "/vm/Logs/VBox.log"); }
  long long rx() {
    std::string o = vbm({"debugvm", "vm", "statistics", "--pattern", "/Devices/*/ReceiveBytes"}).out;
    size_t p = o.find("c=\"");
    // Returns -1 when no counter is printed, which keeps a missing counter apart from one that
    // stands at 0. The marker c=" is 3 characters long.
    return p == std::string::npos ? -1 : atoll(o.c_str() + p + 3);
  }
  TEMP_HOME t;
};

TEST_F(StandIn, ScriptedGuestThroughPauseSavestateRestartSnapshotAndRestore) {
  make_vm(COUNTING_GUEST);
  RESULT start = vbm({"startvm", "vm", "--type", "headless"});
  ASSERT_EQ(start.rc, 0) << start.all;
  EXPECT_EQ(start.out, "Waiting for VM \"vm\" to power on...\nVM \"vm\" has been successfully started.\n");
  EXPECT_EQ(state(), "running");
  // More than two rounds show that the guest's loop is running, not merely that the VM was
  // started.
  ASSERT_TRUE(wait_until([&] { return count() > 2; }));
  // The log names the live VM process and carries the guest's line.
  std::string log = vm_log();
  size_t pid_at = log.find("Process ID: ");
  ASSERT_NE(pid_at, std::string::npos);
  // The label "Process ID: " has 12 characters, so the number begins right behind it.
  EXPECT_TRUE(process_alive(atoi(log.c_str() + pid_at + 12)));
  EXPECT_NE(log.find(" VMMDev: Guest Log: restored=0 shared=" + t.dir() + "/shared\n"), std::string::npos);
  // A running VM's session is locked.
  RESULT locked = vbm({"modifyvm", "vm", "--cableconnected1", "off"});
  EXPECT_EQ(locked.rc, 1);
  EXPECT_NE(locked.err.find("(0x80bb0007)"), std::string::npos);
  EXPECT_NE(t.refused_log().find("locked exit=1"), std::string::npos);
  // Pause stops the guest; resume lets it go on.
  ASSERT_EQ(vbm({"controlvm", "vm", "pause"}).rc, 0);
  EXPECT_EQ(state(), "paused");
  // Read once the pause has returned, so the count should stand still. The 0.3 seconds that follow
  // would allow several more rounds if the guest were still running.
  int paused_at = count();
  pause_for(0.3);
  EXPECT_EQ(count(), paused_at);
  RESULT snap = vbm({"snapshot", "vm", "take", "zivra_60"});
  ASSERT_EQ(snap.rc, 0);
  EXPECT_EQ(snap.out.substr(0, 22), "Snapshot taken. UUID: ");
  EXPECT_EQ(state(), "paused");
  ASSERT_EQ(vbm({"controlvm", "vm", "resume"}).rc, 0);
  ASSERT_TRUE(wait_until([&] { return count() > paused_at + 2; }));
  // Savestate, then a start restores: the guest continues from its disk.
  RESULT save = vbm({"controlvm", "vm", "savestate"});
  ASSERT_EQ(save.rc, 0);
  EXPECT_EQ(save.err, "0%...10%...20%...30%...40%...50%...60%...70%...80%...90%...100%\n");
  EXPECT_EQ(state(), "saved");
  int saved_at = count();
  ASSERT_EQ(vbm({"startvm", "vm", "--type", "headless"}).rc, 0);
  // Both parts are needed: the guest must have been told that it was restored, and its count must
  // pass the value at the save, which shows that it went on from its own disk.
  ASSERT_TRUE(wait_until([&] { return disk("restored") == "1\n" && count() > saved_at; }));
  ASSERT_EQ(vbm({"controlvm", "vm", "poweroff"}).rc, 0);
  EXPECT_EQ(state(), "poweroff");
  // Restoring the snapshot puts the disk back: the work after it is lost.
  RESULT restore = vbm({"snapshot", "vm", "restorecurrent"});
  ASSERT_EQ(restore.rc, 0);
  EXPECT_EQ(restore.out.substr(0, 30), "Restoring snapshot 'zivra_60' ");
  // Exact equality can be asked for because the snapshot was taken while the VM was paused, when
  // the count was not moving.
  EXPECT_EQ(count(), paused_at);
  EXPECT_EQ(state(), "saved");  // the snapshot was taken of a running VM
  // The second start moved the first run's log to VBox.log.1, and it was the first run that ended
  // in the savestate.
  EXPECT_NE(file_text(t.dir() + "/vm/Logs/VBox.log.1").find("Console: Machine state changed to 'Saved'"),
            std::string::npos);
}

TEST_F(StandIn, GuestThatEndsPowersTheVmOffAndAnImageIdles) {
  make_vm("#!/bin/sh\necho bye >&3\n");
  ASSERT_EQ(vbm({"startvm", "vm"}).rc, 0);
  ASSERT_TRUE(wait_until([&] { return state() == "poweroff"; }));
  EXPECT_NE(vm_log().find("VMMDev: Guest Log: bye"), std::string::npos);
  // A change is accepted again, which shows that the session lock went away with the guest's end.
  EXPECT_EQ(vbm({"modifyvm", "vm", "--memory", "256"}).rc, 0);
  // The same disk path now holds something that is not a script. The VM must keep running with no
  // guest program, where the script before it ended the VM by finishing.
  write_file_atomic(t.dir() + "/disk.vdi", "binary image, not a script");
  ASSERT_EQ(vbm({"startvm", "vm"}).rc, 0);
  pause_for(0.2);
  EXPECT_EQ(state(), "running");
  EXPECT_EQ(vbm({"controlvm", "vm", "poweroff"}).rc, 0);
}

TEST_F(StandIn, CountersGrowWhileTheCableIsConnected) {
  // The guest below reports only tx, so the growth seen in rx does not come from its own reports
  // but goes with this rate.
  t.write_settings("net-rate 100000\n");
  make_vm("#!/bin/sh\nwhile true; do echo 'tx 7' >&4; sleep 0.05; done\n");
  ASSERT_EQ(vbm({"startvm", "vm"}).rc, 0);
  std::string xml = vbm({"debugvm", "vm", "statistics", "--pattern", "/Devices/*/TransmitBytes"}).out;
  EXPECT_EQ(xml.find("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<Statistics>\n<Counter c=\""), 0u);
  EXPECT_NE(xml.find("unit=\"bytes\" name=\"/Devices/e1000#0/TransmitBytes\"/>\n</Statistics>\n\n"),
            std::string::npos);
  ASSERT_TRUE(wait_until([&] { return rx() > 20000; }));
  ASSERT_EQ(vbm({"controlvm", "vm", "setlinkstate1", "off"}).rc, 0);
  pause_for(0.2);  // let a flush in flight land
  long long frozen = rx();
  pause_for(0.3);
  // After the pause for a late flush the counter must not move at all while the cable is off,
  // hence equality and no tolerance.
  EXPECT_EQ(rx(), frozen);
  ASSERT_EQ(vbm({"controlvm", "vm", "setlinkstate1", "on"}).rc, 0);
  // The comparison starts from the frozen value, so traffic counted before the cable was pulled
  // cannot satisfy it.
  EXPECT_TRUE(wait_until([&] { return rx() > frozen + 10000; }));
  EXPECT_NE(vbm({"showvminfo", "vm", "--machinereadable"}).out.find("cableconnected1=\"on\""), std::string::npos);
  RESULT off = vbm({"controlvm", "vm", "poweroff"});
  EXPECT_EQ(off.rc, 0);
  EXPECT_NE(vm_log().find("/Devices/e1000#0/ReceiveBytes"), std::string::npos);
  EXPECT_NE(vbm({"debugvm", "vm", "statistics"}).err.find("is not currently running."), std::string::npos);
}

TEST_F(StandIn, FaultsOfTheSettingsFile) {
  make_vm("#!/bin/sh\nsleep 60\n");
  // The rule is written to the settings file before the call, and text must occur somewhere in the
  // output; an empty text demands no output at all. The version rows show that a full version
  // string is printed as given, while "4.2.18" gains its revision and becomes "4.2.18r88780".
  struct Case {
    const char* rule;
    std::vector<std::string> args;
    int rc;
    const char* text;
  } cases[] = {
      {"fail modifyvm 1 session-locked", {"modifyvm", "vm", "--memory", "64"}, 1,
       "already locked for a session (or being unlocked)\nVBoxManage: error: Details: code "
       "VBOX_E_INVALID_OBJECT_STATE (0x80bb0007)"},
      {"fail list 1 com-server", {"list", "hostinfo"}, 1,
       "Code CO_E_SERVER_EXEC_FAILURE (0x80080005) - Server execution failed (extended info not available)"},
      {"fail showvminfo 1 rpc-unavailable", {"showvminfo", "vm", "--machinereadable"}, 1,
       "RPC_S_SERVER_UNAVAILABLE (0x800706ba)"},
      {"fail showvminfo 1 not-found", {"showvminfo", "vm", "--machinereadable"}, 1,
       "VBOX_E_OBJECT_NOT_FOUND (0x80bb0001)"},
      {"warn version 1 WARNING: something first", {"--version"}, 0, "WARNING: something first\n7.2.4r170995\n"},
      {"silent list.hostinfo 1", {"list", "hostinfo"}, 1, ""},
      {"version 5.0.2r102096", {"--version"}, 0, "5.0.2r102096\n"},
      {"version 4.2.18", {"--version"}, 0, "4.2.18r88780\n"},
      {"version VirtualBox-devel", {"--version"}, 0, "VirtualBox-devel\n"},
      {"extpack none", {"list", "extpacks"}, 0, "Extension Packs: 0\n"},
      {"launcher-warning no-device", {"--version"}, 0,
       "WARNING: The character device /dev/vboxdrv does not exist.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    t.write_settings(std::string(c.rule) + "\n");
    // The streams are merged so that order can be checked across them: the warn text goes to
    // stderr and the version to stdout, yet the expected text spans both.
    RESULT r = vbm(c.args, true);
    EXPECT_EQ(r.rc, c.rc);
    if (*c.text) {
      EXPECT_NE(r.all.find(c.text), std::string::npos) << r.all;
    } else {
      EXPECT_EQ(r.all, "");
    }
    if (std::string(c.rule).compare(0, 5, "fail ") == 0) {
      // The rule's count of 1 was spent by the first call, so the same command must now succeed
      // with the settings file unchanged.
      EXPECT_EQ(vbm(c.args).rc, 0);  // used up
    }
  }
  t.write_settings("hang list.extpacks 1 0.3\n");
  double before = now();
  EXPECT_EQ(vbm({"list", "extpacks"}).rc, 0);
  // Only the lower bound is checked, since a loaded machine may take longer. The exit code above
  // is 0 because a hang delays the command and then lets it run.
  EXPECT_GE(now() - before, 0.3);
}

TEST_F(StandIn, StartFailuresLeaveTheVerrNamesAndAnAbortedVm) {
  make_vm("#!/bin/sh\nsleep 60\n");
  // Each kind is paired with a version because both the error name and the exit code are checked
  // per release; the last row fails to start and still expects 0.
  struct Case {
    const char* kind;
    const char* version;
    const char* verr;
    int rc;
  } cases[] = {
      {"vtx-disabled", "7.2.4", "VERR_VMX_MSR_ALL_VMX_DISABLED", 1},
      {"vtx-missing", "5.1.22", "VERR_VMX_NO_VMX", 1},
      {"vtx-in-use", "6.1.38", "VERR_VMX_IN_VMX_ROOT_MODE", 1},
      {"host-out-of-memory", "4.3.36", "VERR_NO_MEMORY", 0},  // up to 4.3 startvm exits 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    t.write_settings(std::string("version ") + c.version + "\nstart-failure 1 " + c.kind + "\n");
    RESULT r = vbm({"startvm", "vm", "--type", "headless"});
    EXPECT_EQ(r.rc, c.rc);
    // The waiting line is printed even though the start fails, and the success line must not
    // follow it.
    EXPECT_EQ(r.out, "Waiting for VM \"vm\" to power on...\n");
    EXPECT_NE(r.err.find(std::string(" (") + c.verr + ")\nVBoxManage: error: Details: code NS_ERROR_FAILURE "
                                                      "(0x80004005), component Console"),
              std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Context:"), std::string::npos);
    std::string log = vm_log();
    EXPECT_NE(log.find(std::string("Power up failed (vrc=") + c.verr + ", rc=NS_ERROR_FAILURE (0X80004005))"),
              std::string::npos);
    // The next round starts this same VM again, so the loop also shows that an aborted VM can be
    // started.
    EXPECT_EQ(state(), "aborted");
  }
  EXPECT_EQ(vbm({"startvm", "vm"}).rc, 0);  // the rule is used up
  EXPECT_EQ(vbm({"controlvm", "vm", "poweroff"}).rc, 0);
}

TEST_F(StandIn, CrashLeavesTheVmAbortedAndGuestOutOfMemoryIsLogged) {
  make_vm(COUNTING_GUEST);
  // Both rules apply to one start. The out-of-memory line is due at 0.1 seconds and the crash at
  // 0.5, so the line can reach the log before the VM process dies.
  t.write_settings("guest-out-of-memory 1 0.1\ncrash-after 1 0.5\n");
  ASSERT_EQ(vbm({"startvm", "vm"}).rc, 0);
  EXPECT_TRUE(wait_until([&] { return vm_log().find("VMMDev: Guest Log: EXIT_OUT_OF_MEMORY") != std::string::npos; }));
  ASSERT_TRUE(wait_until([&] { return state() == "aborted"; }));
  int at_crash = count();
  pause_for(0.2);
  EXPECT_EQ(count(), at_crash);  // the guest died with its VM process
  EXPECT_EQ(vbm({"modifyvm", "vm", "--memory", "256"}).rc, 0);
  // The crash rule had a count of 1, so this start is not hit by it and the VM can be powered off
  // normally.
  RESULT again = vbm({"startvm", "vm"});
  EXPECT_EQ(again.rc, 0);
  EXPECT_EQ(vbm({"controlvm", "vm", "poweroff"}).rc, 0);
}

// VirtualBox refuses to change a saved VM, except for its description and its
// cables, until the saved state is discarded.
TEST_F(StandIn, SavedVmRefusesChangesUntilItsStateIsDiscarded) {
  make_vm(COUNTING_GUEST);
  ASSERT_EQ(vbm({"startvm", "vm"}).rc, 0);
  ASSERT_EQ(vbm({"controlvm", "vm", "savestate"}).rc, 0);
  ASSERT_EQ(state(), "saved");
  struct Case {
    std::vector<std::string> args;
    const char* refusal;  // null: accepted
  };
  // The rows keep a pointer into this string, so it must outlive the table and stay unchanged.
  const std::string not_mutable = "error: The machine is not mutable (state is Saved)\n";
  const Case cases[] = {
      {{"modifyvm", "vm", "--memory", "256"}, not_mutable.c_str()},
      {{"modifyvm", "vm", "--nicbandwidthgroup1", "none"}, not_mutable.c_str()},
      {{"storagectl", "vm", "--name", "Hard Disk Controller", "--remove"}, not_mutable.c_str()},
      {{"storageattach", "vm", "--storagectl", "Hard Disk Controller", "--port", "1", "--device",
        "0", "--type", "dvddrive", "--medium", "emptydrive"},
       "error: The machine is not mutable or running (state is Saved)\n"},
      {{"sharedfolder", "add", "vm", "--name", "scratch", "--hostpath", t.dir()},
       not_mutable.c_str()},
      {{"sharedfolder", "remove", "vm", "--name", "shared"}, not_mutable.c_str()},
      {{"bandwidthctl", "vm", "add", "vm_net", "--type", "network", "--limit", "1024G"},
       not_mutable.c_str()},
      {{"modifyvm", "vm", "--description", "still saved"}, nullptr},
      {{"modifyvm", "vm", "--cableconnected1", "off"}, nullptr},
  };
  for (const Case& c : cases) {
    // The third argument tells apart rows that share a command, such as "modifyvm --memory" and
    // "modifyvm --description".
    SCOPED_TRACE(c.args[0] + " " + c.args[2]);
    const RESULT r = vbm(c.args);
    if (!c.refusal) {
      EXPECT_EQ(r.rc, 0) << r.all;
      continue;
    }
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("code VBOX_E_INVALID_VM_STATE (0x80bb0002), component SessionMachine"),
              std::string::npos)
        << r.err;
  }
  // A refusal due to the VM's state is logged as "state", where one due to a locked session is
  // logged as "locked".
  EXPECT_NE(t.refused_log().find(" state exit=1 VBoxManage \"-q\" \"modifyvm\""), std::string::npos)
      << t.refused_log();
  // The accepted changes came last in the table, so this also shows that they did not drop the
  // saved state.
  EXPECT_EQ(state(), "saved");
  // The refused removal of the controller must have left its disk attached at port 0, device 0.
  EXPECT_NE(vbm({"showvminfo", "vm", "--machinereadable"}).out.find("\"Hard Disk Controller-0-0\""),
            std::string::npos);

  ASSERT_EQ(vbm({"discardstate", "vm"}).rc, 0);
  EXPECT_EQ(state(), "poweroff");
  EXPECT_EQ(vbm({"modifyvm", "vm", "--memory", "256"}).rc, 0);
  // A second discard finds the VM powered off and must fail, so the command is not a harmless
  // repeat.
  const RESULT again = vbm({"discardstate", "vm"});
  EXPECT_EQ(again.rc, 1);
  EXPECT_NE(again.err.find("error: Cannot discard the saved state as the machine is not in the "
                           "saved state (machine state: PoweredOff)\n"),
            std::string::npos)
      << again.err;
  // The guest starts afresh from its disk: nothing is restored.
  ASSERT_EQ(vbm({"startvm", "vm"}).rc, 0);
  ASSERT_TRUE(wait_until([&] { return disk("restored") == "0\n"; }));
  EXPECT_EQ(vbm({"controlvm", "vm", "poweroff"}).rc, 0);
}

// A network adapter that uses a bandwidth group keeps it: the group goes
// only once no adapter uses it.
TEST_F(StandIn, BandwidthGroupInUseStays) {
  make_vm("binary image");
  ASSERT_EQ(vbm({"bandwidthctl", "vm", "add", "vm_net", "--type", "network", "--limit", "1024G"}).rc, 0);
  ASSERT_EQ(vbm({"modifyvm", "vm", "--nicbandwidthgroup1", "vm_net"}).rc, 0);
  // The machine's own file is read, so the link is known to be stored on disk and not just
  // accepted by the command.
  EXPECT_NE(file_text(t.dir() + "/vm/vm.vbox").find("bandwidthGroup=\"vm_net\""), std::string::npos);
  const RESULT in_use = vbm({"bandwidthctl", "vm", "remove", "vm_net"});
  EXPECT_EQ(in_use.rc, 1);
  EXPECT_NE(in_use.err.find("error: The bandwidth group 'vm_net' is in use\n"), std::string::npos)
      << in_use.err;
  EXPECT_NE(t.refused_log().find(" state exit=1 "), std::string::npos) << t.refused_log();
  // Setting the adapter to "none" releases the group; the very removal refused above then
  // succeeds.
  ASSERT_EQ(vbm({"modifyvm", "vm", "--nicbandwidthgroup1", "none"}).rc, 0);
  EXPECT_EQ(vbm({"bandwidthctl", "vm", "remove", "vm_net"}).rc, 0);
  EXPECT_EQ(vbm({"bandwidthctl", "vm", "list"}).out, "");
}

// A guru meditation halts the guest for good; the VM process stays, its
// session locked, until the VM is powered off, which VirtualBox accepts.
TEST_F(StandIn, GuruMeditationHaltsTheGuestUntilPoweredOff) {
  make_vm(COUNTING_GUEST);
  t.write_settings("guru-meditation 1 0.3\n");
  ASSERT_EQ(vbm({"startvm", "vm"}).rc, 0);
  ASSERT_TRUE(wait_until([&] { return state() == "gurumeditation"; }));
  const int halted_at = count();
  pause_for(0.3);
  EXPECT_EQ(count(), halted_at);
  EXPECT_NE(vm_log().find("Console: Machine state changed to 'GuruMeditation'"), std::string::npos);
  std::string log = vm_log();
  // The process number is taken while the VM is halted, for use after the poweroff. The log must
  // contain the label, since the search result is used unchecked.
  const int vm_pid = atoi(log.c_str() + log.find("Process ID: ") + 12);
  EXPECT_TRUE(process_alive(vm_pid));
  const RESULT locked = vbm({"unregistervm", "vm", "--delete"});
  EXPECT_EQ(locked.rc, 1);
  EXPECT_NE(locked.err.find("while it is locked"), std::string::npos) << locked.err;
  EXPECT_EQ(vbm({"controlvm", "vm", "pause"}).rc, 1);
  ASSERT_EQ(vbm({"controlvm", "vm", "poweroff"}).rc, 0);
  EXPECT_EQ(state(), "poweroff");
  // The poweroff command may return before the VM process has quite ended, so its end is waited
  // for before the VM is unregistered.
  EXPECT_TRUE(wait_until([&] { return !process_alive(vm_pid); }));
  EXPECT_EQ(vbm({"unregistervm", "vm", "--delete"}).rc, 0);
}

// A VM process runs threads beside its main one, named as VirtualBox names
// them: one EMT per virtual CPU, then its devices and services.
TEST_F(StandIn, VmProcessRunsTheThreadsOfTheSettings) {
  make_vm("#!/bin/sh\nwhile true; do sleep 0.05; done\n");
  ASSERT_EQ(vbm({"modifyvm", "vm", "--cpus", "2"}).rc, 0);
  t.write_settings("vm-threads 40\n");
  ASSERT_EQ(vbm({"startvm", "vm"}).rc, 0);
  std::string log = vm_log();
  const int vm_pid = atoi(log.c_str() + log.find("Process ID: ") + 12);
  const std::string tasks = "/proc/" + std::to_string(vm_pid) + "/task";
  std::vector<std::string> names;
  ASSERT_TRUE(wait_until([&] {
    // Threads may still be starting, so each poll builds the list afresh; without the clear, names
    // from earlier polls would add up and spoil the count.
    names.clear();
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return false;
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      // The kernel ends the comm file with a newline, which is why the names compared below carry
      // one.
      names.push_back(file_text(tasks + "/" + entry->d_name + "/comm"));
    }
    closedir(dir);
    // The setting asks for 40 threads beside the main one, and the task directory lists the main
    // one too: 40 + 1 = 41.
    return names.size() == 41;
  })) << names.size();
  for (const char* name : {"EMT-0\n", "EMT-1\n", "VMMDev\n", "PDMNsTx-1\n"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  // Two virtual CPUs give EMT-0 and EMT-1; a third would mean that the number does not follow the
  // --cpus setting.
  EXPECT_EQ(std::find(names.begin(), names.end(), "EMT-2\n"), names.end());
  ASSERT_EQ(vbm({"controlvm", "vm", "poweroff"}).rc, 0);
  EXPECT_TRUE(wait_until([&] { return !process_alive(vm_pid); }));
}

TEST_F(StandIn, SeveralCallersAtOnceKeepTheStateWhole) {
  const int callers = 8;
  std::vector<pid_t> kids;
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (int i = 0; i < callers; i++) {
    pid_t pid = fork();
    if (pid == 0) {
      std::string name = "vm" + std::to_string(i);
      RESULT a = run_binary(t.home(), {"createvm", "--name", name, "--basefolder", t.dir(), "--register"});
      // Each caller sets its own memory size, 100 to 107, so an update that is lost or lands on
      // another VM shows up in the check at the end.
      RESULT b = run_binary(t.home(), {"modifyvm", name, "--memory", std::to_string(100 + i)});
      // The child leaves through _exit, so it does not run the fixture's destructors or the rest
      // of the test program while the parent and the other callers still use the home.
      _exit(a.rc == 0 && b.rc == 0 ? 0 : 1);
    }
    kids.push_back(pid);
  }
  close(null_fd);
  for (pid_t k : kids) {
    int status = 0;
    waitpid(k, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // A caller that wrote back an outdated list of VMs would erase another's entry, so all eight
  // names must be present.
  std::string list = vbm({"list", "vms"}).out;
  for (int i = 0; i < callers; i++) {
    std::string name = "vm" + std::to_string(i);
    EXPECT_NE(list.find("\"" + name + "\" {"), std::string::npos) << name;
    EXPECT_NE(vbm({"showvminfo", name, "--machinereadable"}).out.find("memory=" + std::to_string(100 + i) + "\n"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace vboxsim
