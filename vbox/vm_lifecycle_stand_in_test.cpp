// The controller's whole life cycle against the VBoxManage stand-in: the
// stand-in refuses what the real tool refuses (syntax, arguments, a locked
// session, a VM in the wrong state), every command the controller issues must
// pass, and nothing of a job may be left behind after the clean-up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>

#include "lib/error_numbers.h"
#include "lib/file_util.h"
#include "lib/process_util.h"
#include "lib/init_data.h"
#include "lib/testing/count_of.h"
#include "lib/testing/saved_init_data.h"
#include "lib/testing/scoped_env.h"
#include "lib/testing/stderr_capture.h"
#include "lib/testing/temp_dir.h"
#include "lib/testing/test_files.h"
#include "lib/testing/wait_until.h"
#include "lib/time_util.h"
#include "vbox/testing/scoped_vm_clock.h"
#include "vbox/testing/test_support.h"
#include "vbox/vbox_vm.h"
#include "vbox/vm_clock.h"

#ifndef KAVLOR_VBOXMANAGE_DIR
#error "KAVLOR_VBOXMANAGE_DIR must name the folder of the VBoxManage stand-in"
#endif

namespace {

using vboxmanage::VBOX_VM;

const char* const VM_NAME = "zivra_0123456789abcdef";

// Real time with a tenth of every wait: the controller's waits are polls of a
// condition with a bound, so shorter intervals only make them finish sooner.
class QUICK_CLOCK : public CLOCK {
 public:
  double now() override { return dtime(); }
  void sleep(double seconds) override { zivra_sleep(seconds / 10); }
};

class StandIn : public ::testing::Test {
 protected:
  StandIn()
      : home_(slot_.path() + "/vbox_home"),
        path_env_("PATH", vbox_testing::search_path_with_first(KAVLOR_VBOXMANAGE_DIR).c_str()),
        home_env_("VBOX_USER_HOME", home_.c_str()) {
    mkdir(home_.c_str(), 0755);
    runtime_init_data.slot = 7;
    runtime_init_data.major_version = 7;
    runtime_init_data.minor_version = 4;
    runtime_init_data.release = 0;
    runtime_init_data.using_sandbox = false;
    strcpy(runtime_init_data.project_dir, (slot_.path() + "/project").c_str());
    strcpy(runtime_init_data.host_info.p_features, "fpu pae vmx sse2");
    mkdir(runtime_init_data.project_dir, 0755);
    mkdir((slot_.path() + "/project/scratch").c_str(), 0755);
    mkdir((slot_.path() + "/shared").c_str(), 0755);
  }

  void settings(const std::string& text) { write_test_file(home_ + "/vboxsim.conf", text); }

  // A controller as the driver sets it up for the job.
  std::unique_ptr<VBOX_VM> controller(const std::function<void(VBOX_VM&)>& job) {
    auto vm = std::make_unique<VBOX_VM>();
    EXPECT_EQ(0, vm->initialize());
    vm->vm_base_name = VM_NAME;
    vm->vm_name = VM_NAME;
    vm->vm_description = "job_result_1";
    vm->vm_cpu_count = "2";
    vm->image_filename = "vm_image.vdi";
    vm->os_name = "Linux26_64";
    vm->memory_size_mb = 256;
    job(*vm);
    return vm;
  }

  // Polls until the VM runs (and is not restoring), for at most 20 s.
  bool wait_online(VBOX_VM& vm) {
    return ::wait_until([&] { return vm.poll(false) == 0 && vm.online && !vm.restoring; }, 20,
                        0.05);
  }

  // Polls until the VM shows `state`-like flags, for at most 20 s.
  bool wait_until(VBOX_VM& vm, const std::function<bool(const VBOX_VM&)>& done) {
    return ::wait_until([&] { return vm.poll(false) == 0 && done(vm); }, 20, 0.05);
  }

  // What the stand-in says to a command, run as the controller runs it.
  std::string ask(VBOX_VM& vm, const VBM_COMMAND& command) {
    std::string output;
    vm.vbm_popen_raw(command, output);
    return output;
  }

  // The stand-in's refusal log: every command VirtualBox would have refused
  // (syntax, arguments, a locked session, the VM's state). The controller's
  // command lines must meet none of them.
  std::string refusals() const { return read_test_file(home_ + "/vboxsim-refused.log"); }

  void show_commands() const {
    std::cout << "Commands run:\n" << read_test_file("vbox_replay.txt");
    const std::string refused = read_test_file(home_ + "/vboxsim-refused.log");
    if (!refused.empty()) std::cout << "Refused by the stand-in (all categories):\n" << refused;
  }

  // Nothing of the job left: no VM, no medium of the job registered, no image
  // file. (VirtualBox's own guest additions ISO may stay known: every job
  // uses the same one.)
  void expect_nothing_left(VBOX_VM& vm, const std::vector<std::string>& images) {
    EXPECT_EQ("", ask(vm, VBM_COMMAND("list vms")));
    const std::string registry = read_test_file(home_ + "/VirtualBox.xml");
    EXPECT_EQ(std::string::npos, registry.find("<MachineEntry")) << registry;
    for (const std::string& image : images) {
      EXPECT_EQ(std::string::npos, registry.find(slot_.path() + "/" + image)) << registry;
      EXPECT_FALSE(zivra_file_exists(image.c_str())) << image;
    }
  }

  // The end of a job: the VM powered off and removed, without a command the
  // stand-in refused, and nothing of the job left.
  void end_of_job(VBOX_VM& vm, const std::vector<std::string>& images) {
    EXPECT_EQ(0, vm.poweroff());
    vm.cleanup();
    show_commands();
    EXPECT_EQ("", refusals());
    expect_nothing_left(vm, images);
  }

  SCOPED_TEMP_CWD slot_;
  std::string home_;
  SCOPED_ENV path_env_;
  SCOPED_ENV home_env_;
  QUICK_CLOCK clock_;
  vbox_testing::SCOPED_VM_CLOCK use_clock_{clock_};
  SAVED_INIT_DATA saved_init_data_;
};

TEST_F(StandIn, FullLifeCycleWithEveryOption) {
  settings("version 7.0.12\nextpack oracle\nguest-additions " + slot_.path() +
           "/VBoxGuestAdditions.iso\n");
  write_test_file("VBoxGuestAdditions.iso", "CD001 guest additions\n");
  write_test_file("vm_image.vdi", "disk image\n");
  auto job = [](VBOX_VM& vm) {
    vm.enable_network = true;
    VBOX_PORT_FORWARD range;
    range.host_port = 18080;
    range.guest_port = 80;
    range.nports = 3;
    vm.add_port_forward(range);
    VBOX_PORT_FORWARD remote;
    remote.host_port = 19000;
    remote.guest_port = 9000;
    remote.is_remote = true;
    vm.add_port_forward(remote);
    vm.pf_guest_port = 8080;
    vm.enable_shared_directory = true;
    vm.enable_scratch_directory = true;
    vm.enable_dorsel = true;
    vm.floppy_image_filename = "vm_floppy_7.img";
    vm.enable_remotedesktop = true;
  };
  STDERR_CAPTURE log;
  {
    auto vm = controller(job);
    ASSERT_FALSE(vm->guest_additions_iso.empty());
    ASSERT_EQ(0, vm->run(false));
    ASSERT_TRUE(wait_online(*vm));
    EXPECT_NE(0, vm->pf_host_port);
    EXPECT_NE(0, vm->remote_desktop_port);
    EXPECT_EQ(0, vm->pause());
    EXPECT_TRUE(wait_until(*vm, [](const VBOX_VM& v) { return v.suspended; }));
    EXPECT_EQ(0, vm->resume());
    EXPECT_TRUE(wait_until(*vm, [](const VBOX_VM& v) { return v.online && !v.suspended; }));
    EXPECT_EQ(0, vm->create_snapshot(600.5));
    EXPECT_EQ(0, vm->create_snapshot(1200.25));
    const std::string snapshots = ask(*vm, VBM_COMMAND("snapshot ").quoted(VM_NAME).text(" list"));
    EXPECT_EQ(1, count_of(snapshots, "Name: ")) << snapshots;
    EXPECT_NE(std::string::npos, snapshots.find("zivra_1200")) << snapshots;
    vm->poll(false);
    EXPECT_EQ(0, vm->stop());
    EXPECT_FALSE(vm->online);
  }
  {
    // The wrapper restarted from its checkpoint.
    auto vm = controller(job);
    ASSERT_EQ(0, vm->run(true));
    ASSERT_TRUE(wait_online(*vm));
    EXPECT_EQ(0, vm->poweroff());
    EXPECT_FALSE(vm->online);
    vm->cleanup();
    expect_nothing_left(*vm, {"vm_image.vdi", "vm_floppy_7.img"});
  }
  const std::string logged = log.text();
  show_commands();
  EXPECT_EQ("", refusals());
  EXPECT_EQ(std::string::npos, logged.find("ERROR")) << logged;
}

TEST_F(StandIn, IsoJobWithCacheDiskAndNoExtensionPack) {
  settings("version 6.1.38\nextpack none\n");
  write_test_file("vm_isocontext.iso", "CD001 contextualisation\n");
  write_test_file("vm_cache.vdi", "cache disk\n");
  STDERR_CAPTURE log;
  auto vm = controller([](VBOX_VM& v) {
    v.enable_isocontextualization = true;
    v.iso_image_filename = "vm_isocontext.iso";
    v.enable_cache_disk = true;
    v.cache_disk_filename = "vm_cache.vdi";
    v.enable_remotedesktop = true;
    v.enable_network = true;
    v.network_bridged_mode = true;
  });
  ASSERT_EQ(0, vm->run(false));
  ASSERT_TRUE(wait_online(*vm));
  EXPECT_EQ(0, vm->remote_desktop_port);
  EXPECT_EQ(0, vm->poweroff());
  vm->cleanup();
  const std::string logged = log.text();
  show_commands();
  EXPECT_NE(std::string::npos,
            logged.find("Required extension pack not installed, remote desktop not enabled."));
  EXPECT_EQ("", refusals());
  expect_nothing_left(*vm, {"vm_isocontext.iso", "vm_cache.vdi"});
}

TEST_F(StandIn, StaleRegistrationOfTheSlotIsRemoved) {
  settings("version 7.2.4\n");
  write_test_file("vm_image.vdi", "disk image\n");
  STDERR_CAPTURE log;
  {
    auto earlier = controller([](VBOX_VM&) {});
    ASSERT_EQ(0, earlier->create_vm());
  }
  // The slot lost the VM's folder; VirtualBox still has the disk registered.
  remove_test_tree(VM_NAME);
  auto vm = controller([](VBOX_VM&) {});
  EXPECT_EQ(ERR_NOT_FOUND, vm->is_registered());
  EXPECT_FALSE(vm->is_machine_file_present());
  EXPECT_TRUE(vm->is_hdd_registered());
  ASSERT_EQ(0, vm->run(false));
  ASSERT_TRUE(wait_online(*vm));
  EXPECT_TRUE(zivra_file_exists((std::string(VM_NAME) + "/" + VM_NAME + ".vbox").c_str()));
  end_of_job(*vm, {"vm_image.vdi"});
  log.text();
}

TEST_F(StandIn, VmLeftRunningByAKilledWrapperIsPoweredOff) {
  settings("version 7.2.4\n");
  write_test_file("vm_image.vdi", "disk image\n");
  STDERR_CAPTURE log;
  {
    auto killed = controller([](VBOX_VM&) {});
    ASSERT_EQ(0, killed->run(false));
    ASSERT_TRUE(wait_online(*killed));
  }
  auto vm = controller([](VBOX_VM&) {});
  ASSERT_EQ(0, vm->run(false));
  const std::string logged = log.text();
  EXPECT_NE(std::string::npos, logged.find("Powering off VM."));
  EXPECT_NE(std::string::npos, logged.find("Successfully stopped VM."));
  STDERR_CAPTURE rest;
  ASSERT_TRUE(wait_online(*vm));
  end_of_job(*vm, {"vm_image.vdi"});
  rest.text();
}

// What the supervision loop asks of a running VM: throttles, the cable
// (also while paused), the traffic counters, the floppy channel, the priority
// and the log dump. The stand-in refuses nothing of it, as VirtualBox would not.
TEST_F(StandIn, SupervisionControlsOfARunningVm) {
  settings("version 7.2.4\nnet-rate 100000\n");
  write_test_file("vm_image.vdi", "disk image\n");
  STDERR_CAPTURE log;
  auto vm = controller([](VBOX_VM& v) {
    v.enable_network = true;
    v.enable_dorsel = true;
    v.floppy_image_filename = "vm_floppy_7.img";
  });
  ASSERT_EQ(0, vm->run(false));
  ASSERT_TRUE(wait_online(*vm));
  EXPECT_EQ(0, vm->lower_vm_process_priority());
  // Every thread of the VM process, the guest's virtual CPUs among them.
  const std::vector<int> nice = vbox_testing::thread_nice_values(vm->vm_pid);
  EXPECT_EQ(13u, nice.size());
  EXPECT_EQ(std::vector<int>(nice.size(), 10), nice);
  // Each control is checked in what the stand-in's VM shows afterwards,
  // not only in its status.
  auto info = [&] {
    return ask(*vm, VBM_COMMAND("showvminfo ").quoted(vm->vm_name).text(" --machinereadable"));
  };
  auto bandwidth = [&] { return ask(*vm, VBM_COMMAND("bandwidthctl ").quoted(vm->vm_name).text(" list")); };
  EXPECT_EQ(0, vm->set_cpu_usage(50));
  EXPECT_NE(std::string::npos, info().find("\ncpuexecutioncap=50\n"));
  EXPECT_EQ(0, vm->set_network_usage(100));
  EXPECT_NE(std::string::npos, bandwidth().find("Limit: 102400 bytes/sec")) << bandwidth();
  EXPECT_EQ(0, vm->set_network_usage(0));
  EXPECT_NE(std::string::npos, bandwidth().find("Limit: 1099511627776 bytes/sec")) << bandwidth();

  double sent = 0, received = 0;
  const double deadline = dtime() + 20;
  while ((sent == 0 || received == 0) && dtime() < deadline) {
    ASSERT_EQ(0, vm->get_vm_network_bytes_sent(sent));
    ASSERT_EQ(0, vm->get_vm_network_bytes_received(received));
    zivra_sleep(0.05);
  }
  EXPECT_GT(sent, 0);
  EXPECT_GT(received, 0);

  EXPECT_EQ(0, vm->pause());
  EXPECT_NE(std::string::npos, info().find("VMState=\"paused\"\n"));
  EXPECT_EQ(0, vm->set_network_access(false));
  EXPECT_TRUE(vm->network_suspended);
  EXPECT_NE(std::string::npos, info().find("cableconnected1=\"off\"\n"));
  EXPECT_EQ(0, vm->resume());
  EXPECT_NE(std::string::npos, info().find("VMState=\"running\"\n"));
  EXPECT_EQ(0, vm->set_network_access(true));
  EXPECT_FALSE(vm->network_suspended);
  EXPECT_NE(std::string::npos, info().find("cableconnected1=\"on\"\n"));

  EXPECT_EQ(0, vm->write_floppy("credentials"));
  EXPECT_NE(std::string::npos, read_test_file("vm_floppy_7.img").find("credentials"))
      << "the message is not in the image the VM has";
  std::string message = "unchanged";
  EXPECT_EQ(0, vm->read_floppy(message));
  EXPECT_EQ("", message) << "the guest wrote nothing";

  STDERR_CAPTURE dump;
  vm->dump_hypervisor_logs(true);
  const std::string dumped = dump.text();
  EXPECT_NE(std::string::npos, dumped.find("\n    VM Execution Log:\n\n"));
  EXPECT_NE(std::string::npos, dumped.find("Process ID: " + std::to_string(vm->vm_pid) + "\n"));

  EXPECT_EQ(0, vm->poweroff());
  vm->cleanup();
  const std::string logged = log.text();
  show_commands();
  EXPECT_EQ("", refusals());
  EXPECT_EQ(std::string::npos, logged.find("Error in ")) << logged;
  expect_nothing_left(*vm, {"vm_image.vdi", "vm_floppy_7.img"});
}

// A reused slot: the earlier job's VM, saved by its client's quit, is still
// registered with its folder and holds the slot's image file, which now is
// the new job's image. VirtualBox refuses to change a saved VM.
TEST_F(StandIn, SavedVmOfAnEarlierJobInAReusedSlotIsRemovedAndTheImageSurvives) {
  settings("version 7.2.4\n");
  write_test_file("vm_image.vdi", "disk image of the earlier job\n");
  STDERR_CAPTURE log;
  {
    auto earlier = controller([](VBOX_VM& v) { v.vm_base_name = "zivra_fedcba9876543210"; });
    earlier->vm_name = earlier->vm_base_name;
    ASSERT_EQ(0, earlier->run(false));
    ASSERT_TRUE(wait_online(*earlier));
    ASSERT_EQ(0, earlier->stop());
  }
  write_test_file("vm_image.vdi", "disk image of this job\n");
  auto vm = controller([](VBOX_VM&) {});
  ASSERT_EQ(0, vm->run(false));
  ASSERT_TRUE(wait_online(*vm));
  EXPECT_EQ("disk image of this job\n", read_test_file("vm_image.vdi"));
  EXPECT_EQ(std::string::npos, ask(*vm, VBM_COMMAND("list vms")).find("zivra_fedcba9876543210"));
  end_of_job(*vm, {"vm_image.vdi"});
  EXPECT_NE(std::string::npos, log.text().find("Discarding the saved state of VM."));
}

// The volunteer's network limit is the bandwidth group's, and the group is
// the one of the VM's first network adapter.
TEST_F(StandIn, NetworkLimitReachesTheVmsAdapter) {
  settings("version 7.2.4\n");
  write_test_file("vm_image.vdi", "disk image\n");
  STDERR_CAPTURE log;
  auto vm = controller([](VBOX_VM& v) { v.enable_network = true; });
  ASSERT_EQ(0, vm->run(false));
  ASSERT_TRUE(wait_online(*vm));
  ASSERT_EQ(0, vm->set_network_usage(100));
  const std::string group = std::string(VM_NAME) + "_net";
  EXPECT_NE(std::string::npos,
            ask(*vm, VBM_COMMAND("bandwidthctl ").quoted(VM_NAME).text(" list"))
                .find("Name: '" + group + "', Type: Network, Limit: 102400 bytes/sec"));
  const std::string settings_file = read_test_file(std::string(VM_NAME) + "/" + VM_NAME + ".vbox");
  const std::string::size_type adapter = settings_file.find("<Adapter slot=\"0\"");
  ASSERT_NE(std::string::npos, adapter) << settings_file;
  const std::string adapter_tag =
      settings_file.substr(adapter, settings_file.find('>', adapter) - adapter);
  EXPECT_NE(std::string::npos, adapter_tag.find("bandwidthGroup=\"" + group + "\"")) << adapter_tag;
  end_of_job(*vm, {"vm_image.vdi"});
  log.text();
}

// A VM in guru meditation is not online, but its VM process holds the
// session: it is powered off, then removed, and the controller still says it
// crashed.
TEST_F(StandIn, VmInGuruMeditationIsPoweredOffAndRemoved) {
  settings("version 7.2.4\nguru-meditation 1 0.2\n");
  write_test_file("vm_image.vdi", "#!/bin/sh\nwhile true; do sleep 0.05; done\n");
  STDERR_CAPTURE log;
  auto vm = controller([](VBOX_VM&) {});
  ASSERT_EQ(0, vm->run(false));
  ASSERT_TRUE(wait_until(*vm, [](const VBOX_VM& v) { return v.crashed; }));
  EXPECT_FALSE(vm->online);
  const int vm_pid = vm->vm_pid;
  ASSERT_TRUE(process_exists(vm_pid));
  vm->cleanup();
  EXPECT_TRUE(vm->crashed);
  EXPECT_TRUE(::wait_until([&] { return !process_exists(vm_pid); }, 20, 0.05));
  const std::string logged = log.text();
  show_commands();
  EXPECT_NE(std::string::npos, logged.find("Successfully stopped VM."));
  EXPECT_EQ("", refusals());
  expect_nothing_left(*vm, {"vm_image.vdi"});
}

// A registered VM without its disk is never booted: one an earlier run left
// half-built (killed after createvm) is built again; one whose step failed
// without a word in this run is removed and the run fails.
TEST_F(StandIn, HalfBuiltVmIsBuiltAgainAndNeverBootedWithoutItsDisk) {
  settings("version 7.2.4\n");
  write_test_file("vm_image.vdi", "#!/bin/sh\nwhile true; do sleep 0.05; done\n");
  STDERR_CAPTURE log;
  auto vm = controller([](VBOX_VM& v) { v.enable_shared_directory = true; });
  ASSERT_EQ("", ask(*vm, VBM_COMMAND("createvm --name ")
                             .quoted(VM_NAME)
                             .text(" --basefolder ")
                             .quoted(slot_.path())
                             .text(" --ostype Linux26_64 --register"))
                    .substr(0, 0));
  ASSERT_EQ(0, vm->run(false));
  ASSERT_TRUE(wait_online(*vm));
  const std::string info = ask(*vm, VBM_COMMAND("showvminfo ").quoted(VM_NAME).text(" --machinereadable"));
  EXPECT_NE(std::string::npos,
            info.find("\"Hard Disk Controller-0-0\"=\"" + slot_.path() + "/vm_image.vdi\""));
  EXPECT_NE(std::string::npos, info.find("=\"shared\"\n"));
  end_of_job(*vm, {"vm_image.vdi"});

  write_test_file("vm_image.vdi", "#!/bin/sh\nwhile true; do sleep 0.05; done\n");
  settings("version 7.2.4\nsilent storageattach *\n");
  auto silent = controller([](VBOX_VM& v) { v.enable_shared_directory = true; });
  EXPECT_NE(0, silent->run(false));
  EXPECT_FALSE(silent->start_confirmed);
  EXPECT_EQ(std::string::npos, ask(*silent, VBM_COMMAND("list vms")).find(VM_NAME));
  EXPECT_TRUE(zivra_file_exists("vm_image.vdi"));
  const std::string logged = log.text();
  show_commands();
  EXPECT_NE(std::string::npos, logged.find("NOTE: The VM lacks a part of its configuration "
                                           "(Hard Disk Controller-0-0 = "));
  EXPECT_NE(std::string::npos, logged.find("NOTE: Building the VM again."));
  EXPECT_EQ("", refusals());
}

// VirtualBox 7.1 refuses an OS type it does not know before any API call,
// without a code and with exit status 1: creation ends at that command, and
// the first failure the log reports is that command's, not a consequence.
TEST_F(StandIn, RefusalWithoutACodeEndsCreationAtTheRefusedCommand) {
  settings("version 7.1.4r165100\n");
  write_test_file("vm_image.vdi", "#!/bin/sh\nwhile true; do sleep 0.05; done\n");
  STDERR_CAPTURE log;
  auto vm = controller([](VBOX_VM& v) { v.os_name = "NoSuchOS"; });
  EXPECT_EQ(VBM_STATUS_EXIT_FAILURE, vm->run(false));
  EXPECT_FALSE(vm->start_confirmed);
  const std::string logged = log.text();
  const size_t first_error = logged.find("Error in ");
  ASSERT_NE(std::string::npos, first_error) << logged;
  EXPECT_EQ(0u, logged.compare(first_error, 28, "Error in create for VM: -148")) << logged;
  EXPECT_NE(std::string::npos, logged.find("Unknown or invalid guest OS type given.")) << logged;
  const std::string replay = read_test_file("vbox_replay.txt");
  EXPECT_EQ(std::string::npos, replay.find("modifyvm")) << replay;
  EXPECT_EQ(std::string::npos, replay.find("startvm")) << replay;
  EXPECT_EQ(std::string::npos, ask(*vm, VBM_COMMAND("list vms")).find(VM_NAME));
  EXPECT_TRUE(zivra_file_exists("vm_image.vdi"));
}

// A take that VirtualBox ended without a snapshot (here: printing nothing,
// every one of its attempts) is no checkpoint.
TEST_F(StandIn, SnapshotThatWasNotTakenIsNoCheckpoint) {
  settings("version 7.2.4\nsilent snapshot.take 6\n");
  write_test_file("vm_image.vdi", "#!/bin/sh\nwhile true; do sleep 0.05; done\n");
  STDERR_CAPTURE log;
  auto vm = controller([](VBOX_VM&) {});
  ASSERT_EQ(0, vm->run(false));
  ASSERT_TRUE(wait_online(*vm));
  EXPECT_NE(0, vm->create_snapshot(600));
  // A take that exits with a failure leaves the VM paused for the driver.
  ASSERT_EQ(0, vm->poll(false));
  if (vm->suspended) {
    EXPECT_EQ(0, vm->resume());
  }
  EXPECT_EQ(0, vm->create_snapshot(1200));
  EXPECT_NE(std::string::npos,
            ask(*vm, VBM_COMMAND("snapshot ").quoted(VM_NAME).text(" list")).find("zivra_1200"));
  end_of_job(*vm, {"vm_image.vdi"});
  const std::string logged = log.text();
  EXPECT_EQ(1, count_of(logged, "Checkpoint completed."));
  EXPECT_EQ(1, count_of(logged, "Error in create new snapshot for VM"));
}

}  // namespace
