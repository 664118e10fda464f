// Chooses the engine that runs a VM's guest.
#include "tools/vboxmanage/engine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace vboxsim {

namespace {

const char QEMU_PROGRAM[] = "qemu-system-x86_64";

}  // namespace

// Checks run from the most specific signature to the weakest. Short, unreadable or unknown files
// all give the empty string.
std::string bootable_image_format(const std::string& path) {
  // fopen's "e" flag closes the descriptor on exec, so a child process does not inherit it.
  FILE* f = path.empty() ? nullptr : fopen(path.c_str(), "rbe");
  if (!f) return "";
  unsigned char head[512] = {};
  size_t n = fread(head, 1, sizeof head, f);
  fclose(f);
  // VDI: the signature 0xbeda107f (little-endian) after the 64-byte text.
  if (n >= 0x44 && head[0x40] == 0x7f && head[0x41] == 0x10 && head[0x42] == 0xda && head[0x43] == 0xbe) {
    return "vdi";
  }
  if (n >= 4 && memcmp(head, "QFI\xfb", 4) == 0) return "qcow2";
  // A raw disk: a boot sector's signature, and not a script.
  if (n == 512 && head[510] == 0x55 && head[511] == 0xaa && !(head[0] == '#' && head[1] == '!')) return "raw";
  return "";
}

std::string find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  // The `<=` lets a trailing colon count as an empty entry: "/bin:" has size 5, so start 5 is
  // still visited, and it means the current directory.
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

std::unique_ptr<ENGINE> make_engine(const SETTINGS& settings, const VM_SPEC& vm_spec) {
  std::string choice = settings.engine;
  if (choice.empty()) {
    // The image is looked at only when the settings name no engine; a bootable image without QEMU
    // in PATH still gets the scripted engine.
    bool bootable = !bootable_image_format(vm_spec.medium).empty();
    choice = bootable && !find_program(QEMU_PROGRAM).empty() ? "qemu" : "scripted";
  }
  return choice == "qemu" ? make_qemu_engine() : make_scripted_engine();
}

}  // namespace vboxsim
