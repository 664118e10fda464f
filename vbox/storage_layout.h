// The VM's storage: the options of its disk controller and which medium goes
// on which port of it, for a job booting a disk image and for one booting an
// ISO 9660 image.
#ifndef KAVLOR_VBOX_STORAGE_LAYOUT_H
#define KAVLOR_VBOX_STORAGE_LAYOUT_H

#include <string>
#include <vector>

#include "vbox/command_runner.h"

namespace vboxmanage {

// Name of the disk controller inside VirtualBox.
extern const char* const hard_disk_controller;
// Name of the floppy controller inside VirtualBox.
extern const char* const floppy_controller;

// An ISO image boots from a SATA controller: when `iso` is set and the model
// is "PIIX4" (the IDE default), type and model become "sata" and
// "IntelAHCI" and the result is true; otherwise nothing changes.
bool apply_iso_controller_rule(bool iso, std::string& type, std::string& model);

// Appends the options of "storagectl" that add the disk controller: name,
// type and model, then "--hostiocache off " for the SATA, SCSI and SAS types,
// and for SATA a port count of 3, spelt "--portcount 3" when
// `portcount_option` (VirtualBox newer than 4.3.0) and "--sataportcount 3"
// otherwise.
void add_disk_controller_options(VBM_COMMAND& command, const std::string& type,
                                 const std::string& model, bool portcount_option);

// One medium on the disk controller (device 0 of its port).
struct MEDIUM_ATTACHMENT {
  int port;
  std::string type;   // "hdd" or "dvddrive"
  bool new_uuid;      // the image gets a fresh UUID ("--setuuid \"\"")
  std::string path;   // full path of the image
  std::string label;  // the command's label in error reports
  std::string note;   // the line logged before attaching it
};

// What the media of one job are.
struct MEDIA_FILES {
  std::string slot_directory;
  bool iso;                         // ISO contextualisation
  bool cache_disk;                  // with a cache disk (ISO jobs only)
  std::string image_filename;       // in the slot directory
  std::string iso_image_filename;   // in the slot directory
  std::string cache_disk_filename;  // in the slot directory
  std::string guest_additions_iso;  // full path; empty = none
};

// The media to attach, in the order they are attached. A disk-image job has
// the disk on port 0 and the guest additions on port 1; an ISO job has the
// ISO on port 0, the guest additions on port 2 and the cache disk on port 1.
std::vector<MEDIUM_ATTACHMENT> disk_controller_media(const MEDIA_FILES& files);

// Appends the options of "storageattach" that follow the VM operand for one
// medium.
void add_attachment_options(VBM_COMMAND& command, const MEDIUM_ATTACHMENT& medium);

}  // namespace vboxmanage

#endif  // KAVLOR_VBOX_STORAGE_LAYOUT_H
