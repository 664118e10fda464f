// Creation of the job's VM from nothing, as one list of named steps. Every
// step that fails ends creation with its status, and what was made before is
// undone: a registered VM without its disk must never be started, by this run
// or a later one.
#include "vbox/vm_create.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "floppy/floppy_io.h"
#include "lib/error_numbers.h"
#include "lib/init_data.h"
#include "lib/network_util.h"
#include "vbox/hardware_acceleration.h"
#include "vbox/storage_layout.h"
#include "vbox/vbox_vm.h"
#include "vbox/vm_command.h"
#include "lib/wrapper_log.h"

namespace vboxmanage {

std::string port_forward_rule(const VBOX_PORT_FORWARD& forward) {
  // The longest rule, with two 11-character ints and the loopback address, takes 39 characters, so
  // it is never cut.
  char rule[128];
  snprintf(rule, sizeof(rule), ",tcp,%s,%d,,%d", forward.is_remote ? "" : "127.0.0.1",
           static_cast<int>(forward.host_port), static_cast<int>(forward.guest_port));
  return rule;
}

int memory_size_in_mb(double memory_size_mb) {
  // Converting a double outside the range of int is undefined in C++, so such values are caught
  // before the cast. NaN and the infinities fail isfinite; 2048.9 passes and becomes 2048.
  if (!std::isfinite(memory_size_mb) || memory_size_mb <= -2147483648.0 ||
      memory_size_mb >= 2147483648.0) {
    return 0;
  }
  return static_cast<int>(memory_size_mb);
}

// The list fills MEDIA_FILES by position, so its order must follow the struct's fields. The file
// names stay relative; the slot directory goes along as the first value.
MEDIA_FILES job_media_files(const VBOX_BASE& vm, const std::string& slot) {
  return {slot,
          vm.enable_isocontextualization,
          vm.enable_cache_disk,
          vm.image_filename,
          vm.iso_image_filename,
          vm.cache_disk_filename,
          vm.guest_additions_iso};
}

namespace {

// One run of create_vm: the VM, the slot facts and the steps.
class VM_BUILDER {
 public:
  // The slot directory is read once here, so every path of one creation starts from the same text.
  VM_BUILDER(VBOX_VM& vm, const APP_INIT_DATA& aid)
      : vm_(vm), aid_(aid), slot_(slot_directory(vm)) {}

  // Runs the steps in order and returns the first failing status. The order matters: later steps
  // build on the registered VM, on controllers already added, or on values that earlier steps
  // changed.
  int build() {
    wrapper_log("Create VM. (%s, slot#%d)", vm_.vm_base_name.c_str(), static_cast<int>(aid_.slot));
    // Set before anything else because each command names the VM by vm_name, not by vm_base_name.
    vm_.vm_name = vm_.vm_base_name;
    // May change the controller type and model, so it has to run before add_storage_controllers
    // reads them.
    apply_iso_rule();
    int status;
    if ((status = create_and_register()) != 0) return status;
    // Set only once createvm has succeeded. A failure before this point leaves no VM to undo,
    // while any failure after it makes create_vm remove the VM.
    registered_ = true;
    set_description();
    if ((status = set_memory()) != 0) return status;
    if ((status = set_cpus()) != 0) return status;
    if ((status = set_chipset()) != 0) return status;
    if ((status = set_boot_order()) != 0) return status;
    // The network mode is set with the cable unplugged; set_cable then plugs it in only when the
    // job has network access.
    if ((status = set_network_mode()) != 0) return status;
    if ((status = set_cable()) != 0) return status;
    switch_off_devices();
    // Decided before any storage is added, so a guest that cannot run here ends creation without a
    // disk having been attached.
    if ((status = decide_acceleration()) != 0) return status;
    if ((status = add_storage_controllers()) != 0) return status;
    if ((status = attach_media()) != 0) return status;
    if ((status = attach_floppy_channel()) != 0) return status;
    if ((status = add_bandwidth_group()) != 0) return status;
    if ((status = add_port_forwards()) != 0) return status;
    if ((status = enable_remote_desktop()) != 0) return status;
    if ((status = add_shared_folder()) != 0) return status;
    return add_scratch_folder();
  }

  // Whether createvm registered the VM before creation ended.
  bool registered() const { return registered_; }

 private:
  // A command whose failure ends creation: reported and retried.
  int required(const VBM_COMMAND& command, const char* item) {
    // The steps need only the status; the command's output is dropped.
    std::string output;
    return vm_.vbm_popen(command, output, item, true, true, true);
  }
  // A command whose failure does not matter: neither reported nor retried.
  void optional(const VBM_COMMAND& command, const char* item) {
    std::string output;
    vm_.vbm_popen(command, output, item, false, false, true);
  }
  VBM_COMMAND modifyvm() const { return vm_command("modifyvm", vm_.vm_name); }

  void apply_iso_rule() {
    // Works on the VM's own fields, so the new type and model outlast this call. An ISO job on the
    // "ide" and "PIIX4" pair becomes "sata" and "IntelAHCI", while one with "PIIX3" stays as it
    // is.
    if (apply_iso_controller_rule(vm_.enable_isocontextualization, vm_.vm_disk_controller_type,
                                  vm_.vm_disk_controller_model)) {
      wrapper_log("Updating drive controller type and model for desired configuration.");
    }
  }

  int create_and_register() {
    // --register is needed because the following modifyvm and storage commands find the VM by its
    // name. The base folder puts the VM's own files below the slot directory.
    VBM_COMMAND command("createvm --name ");
    command.quoted(vm_.vm_name).text(" --basefolder ").quoted(slot_);
    command.text(" --ostype ").quoted(vm_.os_name).text(" --register");
    return required(command, "create");
  }

  void set_description() {
    optional(modifyvm().text("--description ").quoted(vm_.vm_description).text(" "),
             "modifydescription");
  }

  int set_memory() {
    // A size that is not finite or does not fit gives 0 here and is still sent, so it is
    // VirtualBox's refusal that ends creation.
    const int megabytes = memory_size_in_mb(vm_.memory_size_mb);
    wrapper_log("Setting Memory Size for VM. (%dMB)", megabytes);
    return required(modifyvm().text("--memory ").number(megabytes).text(" "), "modifymem");
  }

  int set_cpus() {
    wrapper_log("Setting CPU Count for VM. (%s)", vm_.vm_cpu_count.c_str());
    return required(modifyvm().text("--cpus ").word(vm_.vm_cpu_count).text(" "), "modifycpu");
  }

  int set_chipset() {
    wrapper_log("Setting Chipset Options for VM.");
    return required(modifyvm().text("--acpi on --ioapic on "), "modifychipset");
  }

  int set_boot_order() {
    wrapper_log("Setting Boot Options for VM.");
    return required(modifyvm().text("--boot1 disk --boot2 dvd --boot3 none --boot4 none "),
                    "modifyboot");
  }

  int set_network_mode() {
    if (!vm_.network_bridged_mode) {
      wrapper_log("Setting Network Configuration for NAT.");
      return required(modifyvm().text("--nic1 nat --natdnsproxy1 on --cableconnected1 off "),
                      "set nat mode");
    }
    wrapper_log("Setting Network Configuration for Bridged Mode.");
    // Bridged mode takes two commands. If the first fails, the interface is not looked up.
    int status =
        required(modifyvm().text("--nic1 bridged --cableconnected1 off "), "set bridged mode");
    if (status != 0) return status;
    std::string iface;
    // The status is ignored: with no interface found, the next command passes an empty quoted
    // name.
    vm_.get_default_network_interface(iface);  // may stay empty
    wrapper_log("Setting Bridged Interface. (%s)", iface.c_str());
    return required(modifyvm().text("--bridgeadapter1 ").quoted(iface).text(" "),
                    "set bridged interface");
  }

  int set_cable() {
    if (vm_.enable_network) {
      wrapper_log("Enabling VM Network Access.");
      return required(modifyvm().text("--cableconnected1 on "), "enable network");
    }
    wrapper_log("Disabling VM Network Access.");
    return required(modifyvm().text("--cableconnected1 off "), "disable network");
  }

  // Each device gets its own command, so that when one switch is refused the others still take
  // effect.
  void switch_off_devices() {
    struct DEVICE {
      const char* note;
      const char* options;
      const char* item;
    };
    static const DEVICE devices[] = {
        {"Disabling USB Support for VM.", "--usb off ", "modifyusb"},
        {"Disabling COM Port Support for VM.", "--uart1 off --uart2 off ", "modifycom"},
        {"Disabling LPT Port Support for VM.", "--lpt1 off --lpt2 off ", "modifylpt"},
        {"Disabling Audio Support for VM.", "--audio none ", "modifyaudio"},
        {"Disabling Clipboard Support for VM.", "--clipboard disabled ", "modifyclipboard"},
        {"Disabling Drag and Drop Support for VM.", "--draganddrop disabled ", "modifydragdrop"},
    };
    for (const DEVICE& device : devices) {
      wrapper_log("%s", device.note);
      optional(modifyvm().text(device.options), device.item);
    }
  }

  // Gathers the host's processor features, the client's version and the guest's needs, and logs
  // the notes of the decision before acting on it. One choice ends creation, one switches
  // acceleration off, and any other leaves VirtualBox's setting untouched.
  int decide_acceleration() {
    const HW_ACCEL_FACTS facts = {
        aid_.host_info.p_features,   aid_.major_version, aid_.minor_version, aid_.release,
        aid_.vm_extensions_disabled, vm_.vm_cpu_count,   vm_.os_name};
    std::vector<std::string> notes;
    const HW_ACCEL_CHOICE choice = decide_hardware_acceleration(facts, notes);
    for (const std::string& note : notes) wrapper_log("%s", note.c_str());
    // No command has failed here; the status is made up so that create_vm ends and undoes the
    // registration.
    if (choice == HW_ACCEL_CHOICE::IMPOSSIBLE) return ERR_INVALID_PARAM;
    if (choice == HW_ACCEL_CHOICE::SWITCH_OFF) {
      return required(modifyvm().text("--hwvirtex off "), "VT-x/AMD-V support");
    }
    return 0;
  }

  int add_storage_controllers() {
    wrapper_log("Adding storage controller(s) to VM.");
    VBM_COMMAND disk = vm_command("storagectl", vm_.vm_name);
    // The version flag selects the option that counts SATA ports: 4.3.0 gets --sataportcount 3,
    // while 4.3.1 gets --portcount 3.
    add_disk_controller_options(disk, vm_.vm_disk_controller_type, vm_.vm_disk_controller_model,
                                vm_.is_virtualbox_version_newer(4, 3, 0));
    int status = required(disk, "add storage controller (fixed disk)");
    // Returns for two reasons: the disk controller failed, or the job has no floppy channel and
    // status is 0.
    if (status != 0 || !vm_.enable_dorsel) return status;
    return required(vm_command("storagectl", vm_.vm_name)
                        .text("--name ")
                        .quoted(floppy_controller)
                        .text(" --add floppy "),
                    "add storage controller (floppy)");
  }

  int attach_media() {
    // The list fixes the order of the commands, which need not follow the port numbers. An ISO job
    // attaches port 0, then 2, then 1.
    for (const MEDIUM_ATTACHMENT& medium : disk_controller_media(job_media_files(vm_, slot_))) {
      wrapper_log("%s", medium.note.c_str());
      VBM_COMMAND command = vm_command("storageattach", vm_.vm_name);
      add_attachment_options(command, medium);
      const int status = required(command, medium.label.c_str());
      // Media attached before the failure stay attached until create_vm removes the VM.
      if (status != 0) return status;
    }
    return 0;
  }

  int attach_floppy_channel() {
    if (!vm_.enable_dorsel) return 0;
    // The channel belongs to the VM object, not to this builder, so it remains usable once
    // creation is over. It is made before the attach command because that command needs the image
    // file to exist.
    vm_.floppy_channel.reset(new DorselNS::Dorsel(vm_.floppy_image_filename.c_str(), 0));
    // On failure the channel is kept, since its error code and text are logged next; nothing is
    // attached.
    if (!vm_.floppy_channel->ready()) {
      wrapper_log("Creating virtual floppy image failed.");
      wrapper_log("Error Code '%d' Error Message '%s'", vm_.floppy_channel->error_code,
                  vm_.floppy_channel->error_text.c_str());
      return ERR_FWRITE;
    }
    wrapper_log("Adding virtual floppy disk drive to VM.");
    VBM_COMMAND command = vm_command("storageattach", vm_.vm_name);
    command.text("--storagectl ").quoted(floppy_controller).text(" --port 0 --device 0 ");
    // VBoxManage gets the full path, while the channel above was opened by the bare file name.
    command.text("--medium ").quoted(slot_ + "/" + vm_.floppy_image_filename).text(" ");
    return required(command, "storage attach (floppy disk)");
  }

  int add_bandwidth_group() {
    // Releases up to and including 4.2.0 go without a group, and the step counts as done.
    if (!vm_.is_virtualbox_version_newer(4, 2, 0)) return 0;
    wrapper_log("Adding network bandwidth throttle group to VM. (Defaulting to 1024GB)");
    VBM_COMMAND command = vm_command("bandwidthctl", vm_.vm_name);
    // The group is named after the VM, as in zivra_ab_net. The attach command below must use the
    // same name.
    command.text("add ").quoted(vm_.vm_name + "_net").text(" --type network --limit 1024G ");
    const int status = required(command, "network throttle group (add)");
    if (status != 0) return status;
    // A group limits only the adapters that use it: without this the
    // volunteer's limits would never reach the VM.
    return required(modifyvm().text("--nicbandwidthgroup1 ").quoted(vm_.vm_name + "_net").text(" "),
                    "network throttle group (attach)");
  }

  // The web application's forward, with a free loopback port when the job
  // leaves the host port to the wrapper.
  int add_web_application_forward() {
    VBOX_PORT_FORWARD forward;
    forward.guest_port = vm_.pf_guest_port;
    forward.host_port = vm_.pf_host_port;
    forward.is_remote = false;
    // A host port of 0 means that the job names none. A port the job did set is used without
    // checking that it is free.
    if (vm_.pf_host_port == 0) {
      int port = 0;
      const int status = find_free_port(false, port);
      if (status != 0) return status;
      forward.host_port = port;
      // Stored in the VM as well, so that code outside creation can tell which port was picked.
      vm_.pf_host_port = port;
    }
    // Appended after the job's own forwards, so add_port_forwards installs it last.
    vm_.port_forwards.push_back(forward);
    return 0;
  }

  int add_port_forwards() {
    // Without network access no port is searched for either, so pf_host_port keeps its value.
    if (!vm_.enable_network) return 0;
    // A guest port of 0 means that the job has no web application to reach.
    if (vm_.pf_guest_port != 0) {
      const int status = add_web_application_forward();
      if (status != 0) return status;
    }
    for (const VBOX_PORT_FORWARD& forward : vm_.port_forwards) {
      wrapper_log("forwarding host port %d to guest port %d", static_cast<int>(forward.host_port),
                  static_cast<int>(forward.guest_port));
      const int status =
          required(modifyvm().text("--natpf1 ").quoted(port_forward_rule(forward)).text(" "),
                   "add updated port forwarding rule");
      if (status != 0) return status;
    }
    return 0;
  }

  int enable_remote_desktop() {
    if (!vm_.enable_remotedesktop) return 0;
    wrapper_log("Enabling remote desktop for VM.");
    // A missing extension pack is not a failure: the job runs on without remote desktop, and its
    // port stays as it was.
    if (!vm_.is_extpack_installed()) {
      wrapper_log("Required extension pack not installed, remote desktop not enabled.");
      return 0;
    }
    // A port restored from the checkpoint may have been taken meanwhile.
    const int status = find_free_port(false, vm_.remote_desktop_port);
    // The port found has already replaced the VM's stored one, and the command below passes that
    // same value.
    if (status != 0) return status;
    return required(modifyvm()
                        .text("--vrde on --vrdeextpack default --vrdeauthlibrary default ")
                        .text("--vrdeauthtype null --vrdeport ")
                        .number(vm_.remote_desktop_port)
                        .text(" "),
                    "remote desktop");
  }

  int add_shared_folder() {
    if (!vm_.enable_shared_directory) return 0;
    wrapper_log("Enabling shared directory for VM.");
    VBM_COMMAND command = vm_command("sharedfolder add", vm_.vm_name);
    // The name must stay "shared", because expected_vm_parts looks for exactly that name in a
    // finished VM; "scratch" below is bound in the same way.
    command.text("--name \"shared\" --hostpath ").quoted(slot_ + "/shared");
    return required(command, "enable shared dir");
  }

  int add_scratch_folder() {
    if (!vm_.enable_scratch_directory) return 0;
    wrapper_log("Enabling scratch shared directory for VM.");
    VBM_COMMAND command = vm_command("sharedfolder add", vm_.vm_name);
    // Unlike the shared folder, this path is passed as the VM holds it, without the slot directory
    // in front.
    command.text("--name \"scratch\" --hostpath ").quoted(vm_.scratch_directory);
    return required(command, "enable scratch shared dir");
  }

  VBOX_VM& vm_;
  // A reference, not a copy: the init data must outlive the builder.
  const APP_INIT_DATA& aid_;
  const std::string slot_;
  bool registered_ = false;  // createvm registered the VM
};

}  // namespace

// The runtime's init data as it stands, not a 72 KiB copy on the stack.
int VBOX_VM::create_vm() {
  VM_BUILDER builder(*this, runtime_init_data);
  const int status = builder.build();
  // Both conditions are needed: a failed createvm registered nothing, and a finished VM must stay.
  if (status != 0 && builder.registered()) {
    wrapper_log("NOTE: Creation of the VM stopped part-way; removing what was made of it.");
    // False keeps the job's media files on disk. The result is not looked at, so the caller gets
    // the status of the step that failed, not that of the clean-up.
    deregister_vm(false);
  }
  return status;
}

}  // namespace vboxmanage
