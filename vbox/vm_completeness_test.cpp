/*
 * Runs the completeness check on a sample description and on copies damaged in one place each. The
 * expected parts come from expected_vm_parts, as they would for a real job, and each case names
 * the text missing_vm_part must return, which is empty for a whole VM. Two further tests cover
 * paths with quotes and backslashes, and the parts that different kinds of job lead to.
 */
#include "vbox/vm_completeness.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vboxmanage::expected_vm_parts;
using vboxmanage::MEDIA_FILES;
using vboxmanage::missing_vm_part;
using vboxmanage::VM_PARTS;

// The storage and shared-folder lines of a finished disk-image job as
// "showvminfo --machinereadable" prints them (other lines cut).
const char* const whole_vm =
    "name=\"zivra_ab\"\n"
    "VMState=\"poweroff\"\n"
    "storagecontrollername0=\"Hard Disk Controller\"\n"
    "storagecontrollername1=\"Floppy Controller\"\n"
    "\"Hard Disk Controller-0-0\"=\"/slots/7/vm_image.vdi\"\n"
    "\"Hard Disk Controller-ImageUUID-0-0\"=\"96a01047-497a-49aa-b933-26d3baa6b9ae\"\n"
    "\"Hard Disk Controller-1-0\"=\"/usr/share/virtualbox/VBoxGuestAdditions.iso\"\n"
    "\"Hard Disk Controller-2-0\"=\"none\"\n"
    "\"Floppy Controller-0-0\"=\"/slots/7/vm_floppy_7.img\"\n"
    "SharedFolderNameMachineMapping1=\"shared\"\n"
    "SharedFolderPathMachineMapping1=\"/slots/7/shared\"\n"
    "SharedFolderNameMachineMapping2=\"scratch\"\n"
    "SharedFolderPathMachineMapping2=\"/project/scratch\"\n";

// The values follow the order of MEDIA_FILES: slot, ISO flag, cache disk flag, disk image, ISO
// image, cache disk, guest additions. Both flags are off, so the image and the additions are the
// only media.
MEDIA_FILES disk_job(const std::string& slot) {
  return {slot, false, false, "vm_image.vdi", "", "", "/usr/share/virtualbox/VBoxGuestAdditions.iso"};
}

// Changes the first occurrence only, and returns the text unchanged when it is not found; a
// misspelt search text would then show up as a failed case, because nothing would be missing.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::string::size_type at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

TEST(VmCompleteness, ThePartsCreationLeaves) {
  // The parts are checked in the order disk, guest additions, floppy, "shared", "scratch". A case
  // that lacks several of them therefore expects the first: the bare registration reports the
  // disk.
  const VM_PARTS parts = expected_vm_parts(disk_job("/slots/7"), "/slots/7/vm_floppy_7.img",
                                           true, true);
  struct Case {
    const char* name;
    std::string description;
    std::string missing;
  } cases[] = {
      {"whole", whole_vm, ""},
      {"whole with CRLF line ends", with_crlf(whole_vm), ""},
      {"killed before the disk", replaced(whole_vm, "\"Hard Disk Controller-0-0\"=\"/slots/7/vm_image.vdi\"\n", ""),
       "Hard Disk Controller-0-0 = /slots/7/vm_image.vdi"},
      {"disk of another slot",
       replaced(whole_vm, "=\"/slots/7/vm_image.vdi\"", "=\"/slots/8/vm_image.vdi\""),
       "Hard Disk Controller-0-0 = /slots/7/vm_image.vdi"},
      {"empty drive", replaced(whole_vm, "=\"/slots/7/vm_image.vdi\"", "=\"emptydrive\""),
       "Hard Disk Controller-0-0 = /slots/7/vm_image.vdi"},
      {"no guest additions", replaced(whole_vm, "/usr/share/virtualbox/VBoxGuestAdditions.iso", "none"),
       "Hard Disk Controller-1-0 = /usr/share/virtualbox/VBoxGuestAdditions.iso"},
      {"no floppy", replaced(whole_vm, "\"Floppy Controller-0-0\"=\"/slots/7/vm_floppy_7.img\"\n", ""),
       "Floppy Controller-0-0 = /slots/7/vm_floppy_7.img"},
      {"killed before the shared folders",
       replaced(whole_vm, "SharedFolderNameMachineMapping1=\"shared\"\n", ""), "shared folder 'shared'"},
      {"folder of a longer name",
       replaced(whole_vm, "Mapping1=\"shared\"", "Mapping1=\"shared2\""), "shared folder 'shared'"},
      {"the path only in another value",
       replaced(whole_vm, "\"Hard Disk Controller-0-0\"=\"/slots/7/vm_image.vdi\"\n",
                "description=\"\"Hard Disk Controller-0-0\"=\"/slots/7/vm_image.vdi\" \"\n"),
       "Hard Disk Controller-0-0 = /slots/7/vm_image.vdi"},
      {"nothing but the registration", "name=\"zivra_ab\"\nVMState=\"poweroff\"\n",
       "Hard Disk Controller-0-0 = /slots/7/vm_image.vdi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.missing, missing_vm_part(c.description, parts));
  }
}

// The slot here is /slots/a "b" \c. The first description spells it with a backslash before each
// quote and backslash, the second as it is, and both must satisfy the same expected parts.
TEST(VmCompleteness, PathsAreReadRawOrEscaped) {
  const VM_PARTS parts = expected_vm_parts(
      {"/slots/a \"b\" \\c", false, false, "vm_image.vdi", "", "", ""}, "", false, false);
  EXPECT_EQ("", missing_vm_part("\"Hard Disk Controller-0-0\"=\"/slots/a \\\"b\\\" \\\\c/vm_image.vdi\"\n",
                                parts));  // 4.3 and later
  EXPECT_EQ("", missing_vm_part("\"Hard Disk Controller-0-0\"=\"/slots/a \"b\" \\c/vm_image.vdi\"\n",
                                parts));  // 4.2 and earlier
}

TEST(VmCompleteness, WhatEachKindOfJobExpects) {
  // A disk job without a floppy has two attachments, the image on port 0 and the guest additions
  // on port 1.
  const VM_PARTS plain = expected_vm_parts(disk_job("/s"), "", false, false);
  ASSERT_EQ(2u, plain.attachments.size());
  EXPECT_EQ("Hard Disk Controller-0-0", plain.attachments[0].first);
  EXPECT_TRUE(plain.shared_folders.empty());

  // The guest additions path is empty, so three attachments remain: the ISO on port 0, the cache
  // disk on port 1 and the floppy, which comes last because it is added after the disk
  // controller's media.
  const VM_PARTS iso = expected_vm_parts({"/s", true, true, "", "vm.iso", "vm_cache.vdi", ""},
                                         "/s/floppy.img", true, false);
  ASSERT_EQ(3u, iso.attachments.size());
  EXPECT_EQ("/s/vm.iso", iso.attachments[0].second);
  EXPECT_EQ("Hard Disk Controller-1-0", iso.attachments[1].first);
  EXPECT_EQ("/s/vm_cache.vdi", iso.attachments[1].second);
  EXPECT_EQ("Floppy Controller-0-0", iso.attachments[2].first);
  // The scratch flag is off, so "shared" stands alone.
  ASSERT_EQ(1u, iso.shared_folders.size());
  EXPECT_EQ("shared", iso.shared_folders[0]);
}

}  // namespace
