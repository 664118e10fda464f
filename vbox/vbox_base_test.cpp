/*
 * Drives a controller through its log readers, its guest message copier, its log detectors, the
 * version comparison, the slot directory and the floppy calls. Tests that need files use the
 * fixture's vm and write small files by relative path, so the current directory has to be the
 * slot. The log tests rest on the rules of vbox_logs: a missing file leaves the caller's text
 * alone, a long tail loses its first line, and the stamp kept in the vm decides which guest lines
 * are new.
 */
#include "vbox/vbox_base.h"

#include <unistd.h>

#include <climits>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "floppy/floppy_io.h"
#include "lib/error_numbers.h"
#include "lib/testing/count_of.h"
#include "lib/testing/stderr_capture.h"
#include "lib/testing/test_files.h"
#include "vbox/testing/controller_fixture.h"

using vbox_testing::CONTROLLER_FIXTURE;

namespace {

TEST(VboxBase, InitialValues) {
  // A plain local vm rather than the fixture's, so the values checked are those construction alone
  // gives.
  vboxmanage::VBOX_VM vm;
  EXPECT_EQ(vm.vm_disk_controller_type, "ide");  // the job record is cleared
  for (const std::string* s :
       {&vm.virtualbox_home_directory, &vm.scratch_directory, &vm.guest_additions_iso,
        &vm.virtualbox_version, &vm.virtualbox_version_display,
        &vm.vm_base_name, &vm.vm_description, &vm.vm_name, &vm.vm_cpu_count, &vm.image_filename,
        &vm.iso_image_filename, &vm.cache_disk_filename, &vm.floppy_image_filename}) {
    EXPECT_EQ(*s, "");
  }
  EXPECT_EQ(vm.vm_log_tail(), "");
  EXPECT_EQ(vm.floppy_channel, nullptr);
  // The zero stamp makes every guest line stamped later than 00:00:00.000000 count as new on the
  // first poll.
  EXPECT_EQ(vm.last_guest_log_time, (GUEST_LOG_TIME{0, 0, 0, 0}));
  EXPECT_EQ(vm.current_cpu_time, 0.0);
  for (bool flag : {vm.suspended, vm.network_suspended, vm.online, vm.saving, vm.restoring,
                    vm.crashed, vm.start_confirmed, vm.register_only}) {
    EXPECT_FALSE(flag);
  }
  EXPECT_TRUE(vm.headless);
  EXPECT_EQ(vm.remote_desktop_port, 0);
  EXPECT_EQ(vm.vm_pid, 0);
}

using VboxBaseLogs = CONTROLLER_FIXTURE;

TEST_F(VboxBaseLogs, EachReaderReadsItsFile) {
  vm.virtualbox_home_directory = slot.path() + "/home";
  using READER = int (VBOX_BASE::*)(std::string&, bool, unsigned int);
  struct Case {
    const char* name;
    READER reader;
    std::string file;
    int missing;
  };
  // Three of the readers give 0 for a missing file as well, so their status can't tell it from a
  // file that was read; the untouched text is the only sign.
  const Case cases[] = {
      {"system", &VBOX_BASE::get_system_log, "home/VBoxSVC.log", 0},
      {"vm", &VBOX_BASE::get_vm_log, vm.vm_base_name + "/Logs/VBox.log", 0},
      {"trace", &VBOX_BASE::get_trace_log, "vbox_trace.txt", ERR_NOT_FOUND},
      {"startup", &VBOX_BASE::get_startup_log, vm.vm_base_name + "/Logs/VBoxStartup.log", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string log = "kept";
    // No earlier round wrote this case's file, so it is still missing here. The inner parentheses
    // are needed because a call binds tighter than .* does.
    EXPECT_EQ((vm.*c.reader)(log, true, 8192), c.missing);
    EXPECT_EQ(log, "kept");
    ASSERT_TRUE(write_test_file(c.file, std::string("first line of ") + c.name + "\nsecond\n"));
    EXPECT_EQ((vm.*c.reader)(log, true, 8192), 0);
    EXPECT_EQ(log, std::string("first line of ") + c.name + "\nsecond\n");
    // With a buffer of 130 the cut length is 130 - 115 = 15. The shortest text, that of "vm", has
    // 24 bytes, so each case loses its first line; with 8192 the cut length is 8077 and nothing
    // went.
    EXPECT_EQ((vm.*c.reader)(log, true, 130), 0);
    EXPECT_EQ(log, "second\n");
  }
}

TEST_F(VboxBaseLogs, GuestLogLinesAreCopiedOnceAcrossPolls) {
  const std::string log_file = vm.vm_base_name + "/Logs/VBox.log";
  std::string log =
      "00:00:01.000000 Process ID: 4242\n"
      "00:00:02.000000 VMMDev: Guest Log: started %s %d 100%\n"
      "00:00:03.000000 Guest Log: 4.x style line\n";
  ASSERT_TRUE(write_test_file(log_file, log));
  STDERR_CAPTURE first;
  vm.dump_guest_log_entries();
  // The second poll sees the same file, but the vm's stamp already stands at 00:00:03, so it must
  // add nothing to the counts below.
  vm.dump_guest_log_entries();
  std::string copied = first.text();
  // The percent signs must come out as written: the guest's text is never used as a format.
  EXPECT_EQ(count_of(copied, "): Guest Log: started %s %d 100%\n"), 1);
  EXPECT_EQ(count_of(copied, "): Guest Log: 4.x style line\n"), 1);
  EXPECT_EQ(count_of(copied, "\n"), 2);

  ASSERT_TRUE(write_test_file(log_file, log + "00:00:04.5 VMMDev: Guest Log: later\n"));
  STDERR_CAPTURE second;
  vm.dump_guest_log_entries();
  std::string later = second.text();
  EXPECT_EQ(count_of(later, "Guest Log:"), 1);
  EXPECT_EQ(count_of(later, "Guest Log: later"), 1);
  // The fraction is the plain number after the dot, so "4.5" gives 5, not half a second in some
  // unit.
  EXPECT_EQ(vm.last_guest_log_time, (GUEST_LOG_TIME{0, 0, 4, 5}));
}

TEST_F(VboxBaseLogs, HypervisorDumpPrintsTheFourTails) {
  vm.virtualbox_home_directory = slot.path() + "/home";
  ASSERT_TRUE(write_test_file("home/VBoxSVC.log", "svc\n"));
  ASSERT_TRUE(write_test_file(vm.vm_base_name + "/Logs/VBox.log", "vmlog\n"));
  ASSERT_TRUE(write_test_file(vm.vm_base_name + "/Logs/VBoxStartup.log", "startup\n"));
  ASSERT_TRUE(write_test_file("vbox_trace.txt", "trace\n"));
  STDERR_CAPTURE with_logs;
  vm.dump_hypervisor_logs(true);
  // The text ends with the trace tail: an exit code of 0 adds no line of its own.
  EXPECT_EQ(with_logs.text(),
            "\n    Hypervisor System Log:\n\nsvc\n\n    VM Execution Log:\n\nvmlog\n"
            "\n    VM Startup Log:\n\nstartup\n\n    VM Trace Log:\n\ntrace\n");
  STDERR_CAPTURE without_logs;
  vm.dump_hypervisor_logs(false);
  EXPECT_EQ(without_logs.text(), "");
}

TEST_F(VboxBaseLogs, DetectorsReadThePolledTail) {
  // Stands in for a poll. The power-up detector wants vrc=VINF_SUCCESS together with rc=E_FAIL, so
  // this failure with another vrc counts as missing VT-x only.
  vm.set_vm_log_tail("Power up failed (vrc=VERR_VMX_NO_VMX, rc=NS_ERROR_FAILURE (0X80004005))");
  EXPECT_TRUE(vm.log_shows_vtx_missing());
  EXPECT_FALSE(vm.log_shows_vtx_disabled());
  EXPECT_FALSE(vm.log_shows_vtx_in_use());
  EXPECT_FALSE(vm.log_shows_power_up_failure());
  vm.set_vm_log_tail("VERR_NO_MEMORY EXIT_OUT_OF_MEMORY VERR_SVM_IN_USE");
  EXPECT_TRUE(vm.log_shows_host_out_of_memory());
  EXPECT_TRUE(vm.log_shows_guest_out_of_memory());
  EXPECT_TRUE(vm.log_shows_vtx_in_use());
}

TEST(VboxBase, VersionIsComparedNumerically) {
  struct Case {
    const char* installed;
    int major, minor, release;
    bool newer;
  };
  // Newer means strictly newer, and the first differing number decides: 4.10.0 beats 4.2.0
  // although it sorts lower as text, and 5.0.0 beats 4.3.9. A version without three numbers is
  // never newer, hence false for "7.2" against 7.1.0.
  const Case cases[] = {
      {"4.2.0", 4, 2, 0, false}, {"4.2.1", 4, 2, 0, true},  {"4.10.0", 4, 2, 0, true},
      {"4.3.0", 4, 3, 0, false}, {"4.3.1", 4, 3, 0, true},  {"5.0.0", 4, 3, 9, true},
      {"4.1.9", 4, 2, 0, false}, {"Unknown", 0, 0, 0, false}, {"", 0, 0, 0, false},
      {"7.2", 7, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installed);
    vboxmanage::VBOX_VM vm;
    vm.virtualbox_version = c.installed;
    EXPECT_EQ(vm.is_virtualbox_version_newer(c.major, c.minor, c.release), c.newer);
  }
}

using VboxBaseSmall = CONTROLLER_FIXTURE;

TEST_F(VboxBaseSmall, SlotDirectoryIsTheCurrentDirectory) {
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  std::string dir;
  EXPECT_TRUE(vm.get_slot_directory(dir));
  EXPECT_EQ(dir, cwd);
}

TEST_F(VboxBaseSmall, LongSlotPathIsReadWhole) {
  // Slot directories under a deep client data directory run past 256 bytes.
  char before[PATH_MAX];
  ASSERT_NE(getcwd(before, sizeof(before)), nullptr);
  std::string deep = before;
  // Eight levels of 41 bytes, slash included, add 328 bytes, so the path passes 256 however short
  // the start is. mkdir makes only the last component, hence one call for each level.
  for (int i = 0; i < 8; ++i) {
    deep += "/" + std::string(40, static_cast<char>('a' + i));
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0) << deep;
  }
  ASSERT_EQ(chdir(deep.c_str()), 0);
  std::string dir;
  const bool found = vm.get_slot_directory(dir);
  // Goes back before the result is checked, so relative paths mean the slot again even when a
  // check fails.
  ASSERT_EQ(chdir(before), 0);
  EXPECT_TRUE(found);
  EXPECT_EQ(dir, deep);
}

TEST_F(VboxBaseSmall, FloppyNeedsTheJobFlagAndTheChannel) {
  std::string message = "kept";
  EXPECT_EQ(vm.write_floppy("hello"), 1);
  EXPECT_EQ(vm.read_floppy(message), 1);
  // The flag without a channel is still refused, and the refused reads leave message as it was.
  vm.enable_dorsel = true;
  EXPECT_EQ(vm.write_floppy("hello"), 1);
  EXPECT_EQ(vm.read_floppy(message), 1);
  EXPECT_EQ(message, "kept");
  vm.floppy_channel.reset(new DorselNS::Dorsel("vm_floppy.img", 0));
  ASSERT_TRUE(vm.floppy_channel->ready());
  EXPECT_EQ(vm.write_floppy("hello"), 0);
  EXPECT_EQ(vm.read_floppy(message), 0);
  // The channel stays in place here, which shows that the flag alone is enough to refuse.
  vm.enable_dorsel = false;
  EXPECT_EQ(vm.write_floppy("hello"), 1);
}

}  // namespace
