/*
 * Decides how a job's disks are laid out and turns that into VBoxManage options. A job's files
 * become a list of attachments, and each attachment is then appended to a command; the
 * controller's own options are built separately from its type and model. Both option builders use
 * the same controller name, which must match for an attachment to find its controller.
 */
#include "vbox/storage_layout.h"

#include <initializer_list>

namespace vboxmanage {

const char* const hard_disk_controller = "Hard Disk Controller";
const char* const floppy_controller = "Floppy Controller";

namespace {

// Compares exactly, case included, so callers list each accepted spelling.
bool is_one_of(const std::string& value, std::initializer_list<const char*> choices) {
  for (const char* choice : choices) {
    if (value == choice) return true;
  }
  return false;
}

MEDIUM_ATTACHMENT guest_additions(const MEDIA_FILES& files, int port) {
  return {port,
          "dvddrive",
          false,
          files.guest_additions_iso,
          "storage attach (guest additions image)",
          "Adding VirtualBox Guest Additions to VM."};
}

}  // namespace

// Must run before the controller options are built, as they depend on the type. VirtualBox's PIIX4
// has only ports 0 and 1, while the ISO layout can use port 2. Any other model is the job's own
// choice and stays.
bool apply_iso_controller_rule(bool iso, std::string& type, std::string& model) {
  if (!iso || model != "PIIX4") return false;
  type = "sata";
  model = "IntelAHCI";
  return true;
}

void add_disk_controller_options(VBM_COMMAND& command, const std::string& type,
                                 const std::string& model, bool portcount_option) {
  command.text("--name ").quoted(hard_disk_controller).text(" --add ").quoted(type);
  command.text(" --controller ").quoted(model).text(" ");
  if (is_one_of(type, {"sata", "SATA", "scsi", "SCSI", "sas", "SAS"})) {
    command.text("--hostiocache off ");
  }
  if (is_one_of(type, {"sata", "SATA"})) {
    // Three ports, 0 to 2, are just enough for the ISO, the cache disk and the guest additions.
    command.text(portcount_option ? "--portcount 3" : "--sataportcount 3");
  }
}

std::vector<MEDIUM_ATTACHMENT> disk_controller_media(const MEDIA_FILES& files) {
  const std::string slot = files.slot_directory + "/";
  const bool additions = !files.guest_additions_iso.empty();
  std::vector<MEDIUM_ATTACHMENT> media;
  if (files.iso) {
    media.push_back(
        {0, "dvddrive", false, slot + files.iso_image_filename, "storage attach (ISO 9660 image)",
         "Adding virtual ISO 9660 disk drive to VM. (" + files.iso_image_filename + ")"});
    // Port 2 leaves port 1 to the cache disk even when there is none, so the ports do not shift.
    if (additions) media.push_back(guest_additions(files, 2));
    if (files.cache_disk) {
      media.push_back(
          {1, "hdd", true, slot + files.cache_disk_filename, "storage attach (cached disk)",
           "Adding virtual cache disk drive to VM. (" + files.cache_disk_filename + ")"});
    }
  } else {
    media.push_back({0, "hdd", true, slot + files.image_filename, "storage attach (fixed disk)",
                     "Adding virtual disk drive to VM. (" + files.image_filename + ")"});
    if (additions) media.push_back(guest_additions(files, 1));
  }
  return media;
}

void add_attachment_options(VBM_COMMAND& command, const MEDIUM_ATTACHMENT& medium) {
  command.text("--storagectl ").quoted(hard_disk_controller).text(" --port ").number(medium.port);
  command.text(" --device 0 --type ").word(medium.type).text(" ");
  // VirtualBox refuses a second medium with a known UUID, which copies of one disk image would
  // share. The DVD images keep theirs.
  if (medium.new_uuid) command.text("--setuuid \"\" ");
  command.text("--medium ").quoted(medium.path).text(" ");
}

}  // namespace vboxmanage
