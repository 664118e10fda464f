/*
 * Pins down how a VM's storage becomes VBoxManage options, from the choice of controller to the
 * port of each medium. Three of the tests loop over tables of literal expectations, with a trace
 * that names the failing row. Option text is compared through shown(), the quoted one-line form,
 * while one test checks the separate strings of arguments().
 */
#include "vbox/storage_layout.h"

#include <gtest/gtest.h>

namespace vboxmanage {
namespace {

// Only ide with PIIX4 and an ISO is rewritten; the other rows each miss at least one of these
// conditions and expect both strings untouched.
TEST(StorageLayout, IsoJobsMoveTheDefaultControllerToSata) {
  struct Case {
    bool iso;
    const char* type;
    const char* model;
    bool changed;
    const char* new_type;
    const char* new_model;
  } const cases[] = {
      {true, "ide", "PIIX4", true, "sata", "IntelAHCI"},
      {true, "ide", "PIIX3", false, "ide", "PIIX3"},
      {true, "scsi", "LsiLogic", false, "scsi", "LsiLogic"},
      {true, "ide", "piix4", false, "ide", "piix4"},  // exact comparison
      {false, "ide", "PIIX4", false, "ide", "PIIX4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + "/" + c.model + (c.iso ? " with ISO" : ""));
    // The rule edits both strings in place, so each row needs its own copies to read the result
    // from.
    std::string type = c.type, model = c.model;
    EXPECT_EQ(c.changed, apply_iso_controller_rule(c.iso, type, model));
    EXPECT_EQ(c.new_type, type);
    EXPECT_EQ(c.new_model, model);
  }
}

// The types sata and SATA both get three ports, enough for ports 0 to 2 used by the media test,
// and the flag picks only the option's name. The mixed spelling Sata matches neither, so its
// options end after the model.
TEST(StorageLayout, ControllerOptionsFollowTypeAndVersion) {
  const std::string head = "--name \"Hard Disk Controller\" ";
  struct Case {
    const char* type;
    const char* model;
    bool portcount_option;
    std::string options;
  } const cases[] = {
      {"sata", "IntelAHCI", true,
       head + "--add \"sata\" --controller \"IntelAHCI\" --hostiocache off --portcount 3"},
      {"SATA", "IntelAHCI", false,
       head + "--add \"SATA\" --controller \"IntelAHCI\" --hostiocache off --sataportcount 3"},
      {"ide", "PIIX4", true, head + "--add \"ide\" --controller \"PIIX4\" "},
      {"scsi", "LsiLogic", true,
       head + "--add \"scsi\" --controller \"LsiLogic\" --hostiocache off "},
      {"SAS", "LsiLogicSas", false,
       head + "--add \"SAS\" --controller \"LsiLogicSas\" --hostiocache off "},
      {"Sata", "IntelAHCI", true, head + "--add \"Sata\" --controller \"IntelAHCI\" "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    VBM_COMMAND command;
    add_disk_controller_options(command, c.type, c.model, c.portcount_option);
    EXPECT_EQ(c.options, command.shown());
  }
}

// Ten strings are expected, without quotes: a blank inside a value must not split it, and the
// quotes of shown() are display only.
TEST(StorageLayout, ControllerNameAndValuesStayOneArgumentEach) {
  VBM_COMMAND command;
  add_disk_controller_options(command, "sata", "Intel AHCI", true);
  const std::vector<std::string> expected = {
      "--name",     "Hard Disk Controller", "--add", "sata",        "--controller",
      "Intel AHCI", "--hostiocache",        "off",   "--portcount", "3"};
  EXPECT_EQ(expected, command.arguments());
}

// Builds a fresh command for each medium, so options cannot pile up; a missing, extra or reordered
// medium fails the comparison too.
std::vector<std::string> attach_lines(const MEDIA_FILES& files) {
  std::vector<std::string> lines;
  for (const MEDIUM_ATTACHMENT& medium : disk_controller_media(files)) {
    VBM_COMMAND command;
    add_attachment_options(command, medium);
    lines.push_back(medium.label + ": " + command.shown());
  }
  return lines;
}

// List order is not port order: with an ISO, guest additions on port 2 come before the cache disk
// on port 1. The second row names vm_cache.vdi yet expects one line, since that disk is not
// attached without the ISO.
TEST(StorageLayout, MediaGoOnTheirPorts) {
  const std::string a = "--storagectl \"Hard Disk Controller\" ";
  struct Case {
    const char* name;
    MEDIA_FILES files;
    std::vector<std::string> lines;
  } const cases[] = {
      {"disk image with guest additions",
       {"/s", false, false, "vm_image.vdi", "", "", "/opt/VBoxGuestAdditions.iso"},
       {"storage attach (fixed disk): " + a +
            "--port 0 --device 0 --type hdd --setuuid \"\" --medium \"/s/vm_image.vdi\" ",
        "storage attach (guest additions image): " + a +
            "--port 1 --device 0 --type dvddrive --medium \"/opt/VBoxGuestAdditions.iso\" "}},
      {"disk image alone",
       {"/s", false, true, "vm_image_2.vdi", "", "vm_cache.vdi", ""},
       {"storage attach (fixed disk): " + a +
        "--port 0 --device 0 --type hdd --setuuid \"\" --medium \"/s/vm_image_2.vdi\" "}},
      {"ISO with cache disk and guest additions",
       {"/s", true, true, "vm_image.vdi", "vm_isocontext.iso", "vm_cache.vdi", "/ga.iso"},
       {"storage attach (ISO 9660 image): " + a +
            "--port 0 --device 0 --type dvddrive --medium \"/s/vm_isocontext.iso\" ",
        "storage attach (guest additions image): " + a +
            "--port 2 --device 0 --type dvddrive --medium \"/ga.iso\" ",
        "storage attach (cached disk): " + a +
            "--port 1 --device 0 --type hdd --setuuid \"\" --medium \"/s/vm_cache.vdi\" "}},
      {"ISO alone",
       {"/s", true, false, "vm_image.vdi", "vm_isocontext.iso", "", ""},
       {"storage attach (ISO 9660 image): " + a +
        "--port 0 --device 0 --type dvddrive --medium \"/s/vm_isocontext.iso\" "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.lines, attach_lines(c.files));
  }
}

}  // namespace
}  // namespace vboxmanage
