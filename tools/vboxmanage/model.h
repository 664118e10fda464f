// The records VirtualBox keeps: machines with their hardware, storage,
// snapshots and shared folders; media; and the run-time session of a VM
// process. Each record converts to and from its XML element.
#ifndef KAVLOR_TOOLS_VBOXMANAGE_MODEL_H
#define KAVLOR_TOOLS_VBOXMANAGE_MODEL_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/vboxmanage/xml_tree.h"

namespace vboxsim {

struct NAT_RULE {
  std::string name, proto, host_ip, guest_ip;
  int host_port = 0;
  int guest_port = 0;
};

struct NIC {
  std::string attachment = "none";  // none null nat bridged intnet hostonly generic natnetwork
  std::string type = "82540EM";
  bool cable = true;
  std::string bridge_adapter;
  std::string mac;
  bool dns_proxy = false;
  uint32_t speed = 0;
  std::string bandwidth_group;
  std::vector<NAT_RULE> rules;
};

struct STORAGE_CONTROLLER {
  std::string name;
  std::string bus;   // IDE SATA SCSI SAS Floppy USB PCIe VirtioSCSI
  std::string type;  // PIIX4 IntelAhci LsiLogic I82078 ...
  int port_count = 2;
  bool host_io_cache = true;
  bool bootable = true;
};

struct ATTACHMENT {
  std::string controller;
  int port = 0;
  int device = 0;
  std::string type;  // HardDisk DVD Floppy
  std::string medium_uuid;  // empty for an empty drive
};

struct SHARED_FOLDER {
  std::string name, host_path, auto_mount_point;
  bool writable = true;
  bool automount = false;
};

struct BANDWIDTH_GROUP {
  std::string name;
  std::string type;  // Disk Network
  uint64_t max_bytes_per_sec = 0;
};

// Everything a snapshot captures and restores.
struct HARDWARE {
  std::string os_type = "Other";
  std::string description;
  int memory_mb = 128;
  int cpus = 1;
  int cpu_cap = 100;
  bool acpi = true;
  bool ioapic = false;
  bool hwvirtex = true;
  std::string boot[4] = {"floppy", "dvd", "disk", "none"};
  NIC nics[8];
  bool uart[4] = {false, false, false, false};
  bool lpt[2] = {false, false};
  std::string audio_driver = "pulse";
  bool audio_enabled = true;
  std::string clipboard = "disabled";
  std::string draganddrop = "disabled";
  bool usb_ohci = false;
  bool vrde = false;
  std::string vrde_port = "3389";
  std::string vrde_ext_pack;
  std::string vrde_auth_library;
  std::string vrde_auth_type = "null";
  std::vector<STORAGE_CONTROLLER> controllers;
  std::vector<ATTACHMENT> attachments;
  std::vector<SHARED_FOLDER> shared_folders;
  std::vector<BANDWIDTH_GROUP> bandwidth_groups;

  STORAGE_CONTROLLER* find_controller(const std::string& name);
  ATTACHMENT* find_attachment(const std::string& controller, int port, int device);
  BANDWIDTH_GROUP* find_bandwidth_group(const std::string& name);
};

struct SNAPSHOT {
  std::string uuid, name, description, time_stamp;
  std::string state_file;  // set when the snapshot was taken of a running VM
  HARDWARE hw;
  std::vector<SNAPSHOT> children;
};

struct MEDIUM {
  std::string uuid;
  std::string location;  // absolute path
  std::string device;    // HardDisk DVD Floppy
  std::string format;    // VDI VMDK VHD RAW
};

struct MACHINE {
  std::string uuid, name, settings_file;
  HARDWARE hw;
  std::vector<SNAPSHOT> snapshots;  // at most one root, as in VirtualBox
  std::string current_snapshot;     // uuid, empty when there is none
  std::string state_file;           // saved state, empty when none
  bool aborted = false;
  std::string last_state_change;
  std::vector<MEDIUM> media;  // the media this machine's settings file registers

  std::string folder() const;  // directory of the settings file
  std::string log_folder() const;
  std::string snapshot_folder() const;
  std::string guest_disk() const;  // the directory that plays the guest's disk
  // The snapshot of that uuid or name anywhere in the tree, or null.
  SNAPSHOT* find_snapshot(const std::string& uuid_or_name);
  // Parent of the snapshot of that uuid (null for the root or when unknown).
  SNAPSHOT* parent_of(const std::string& id);
};

// The run-time state of a VM process, kept while the process lives.
struct SESSION {
  int pid = 0;        // the VM process; 0 until it has started
  int launcher = 0;   // the startvm process that created the session
  int guest_pgid = 0; // process group of the guest program
  std::string state = "starting";
  std::string state_change_time;
  std::string request;   // pause resume savestate poweroff, consumed by the VM process
  std::string error;     // power-up failure text for startvm to print
  uint64_t rx_bytes = 0;
  uint64_t tx_bytes = 0;
  bool cable = true;
  int cpu_cap = 100;
  bool reset_stats = false;
  int serial = 0;        // bumped by every change the VM process makes
};

XML_NODE machine_to_xml(const MACHINE& m);
int machine_from_xml(const XML_NODE& root, MACHINE& m);
XML_NODE medium_to_xml(const MEDIUM& m);
MEDIUM medium_from_xml(const XML_NODE& n);

std::string session_to_text(const SESSION& s);
SESSION session_from_text(const std::string& text);

// A new random UUID in VirtualBox's lower-case form.
std::string new_uuid();
// Current UTC time as "2019-07-24T15:28:43.839000000" (no zone suffix).
std::string iso_time_now();
// True for machine-state names of a VM process that runs.
bool state_is_online(const std::string& state);

}  // namespace vboxsim

#endif
