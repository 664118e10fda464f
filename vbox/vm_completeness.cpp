/*
 * Checks the text VirtualBox prints for a registered VM against what a finished creation should
 * have attached. expected_vm_parts derives the slot keys and paths from disk_controller_media, the
 * list creation also attaches from, and missing_vm_part looks for each of them in turn. The
 * description is first framed in line feeds, so one substring search finds its first, middle and
 * last lines alike.
 */
#include "vbox/vm_completeness.h"

namespace vboxmanage {

namespace {

// VirtualBox 4.3 and later escape '"' and '\' in quoted values; earlier
// releases print them raw.
std::string escaped(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The description's lines, without carriage returns, each between line feeds.
std::string line_framed(const std::string& description) {
  std::string framed = "\n";
  for (char c : description) {
    // With CRLF line ends a kept \r would stand before the line feed, and no whole line would
    // match.
    if (c != '\r') framed += c;
  }
  return framed + "\n";
}

bool has_line(const std::string& framed, const std::string& line) {
  return framed.find("\n" + line + "\n") != std::string::npos;
}

bool has_value(const std::string& framed, const std::string& key, const std::string& value) {
  const std::string quoted_key = "\"" + key + "\"=\"";
  // Both spellings are tried, so the caller need not know which release printed the text.
  return has_line(framed, quoted_key + escaped(value) + "\"") ||
         has_line(framed, quoted_key + value + "\"");
}

bool has_shared_folder(const std::string& framed, const std::string& name) {
  static const std::string key = "\nSharedFolderNameMachineMapping";
  // The mapping's number depends on what else is mapped, so each mapping is tried, whatever its
  // digits.
  for (std::string::size_type at = framed.find(key); at != std::string::npos;
       at = framed.find(key, at + 1)) {
    std::string::size_type p = at + key.size();
    while (p < framed.size() && framed[p] >= '0' && framed[p] <= '9') ++p;
    // The 4 counts =" before the name and the quote and line feed after it: 10 characters for
    // "shared", so "shared2" does not match.
    if (framed.compare(p, name.size() + 4, "=\"" + name + "\"\n") == 0) return true;
  }
  return false;
}

}  // namespace

VM_PARTS expected_vm_parts(const MEDIA_FILES& media, const std::string& floppy_path,
                           bool shared_folder, bool scratch_folder) {
  VM_PARTS parts;
  for (const MEDIUM_ATTACHMENT& medium : disk_controller_media(media)) {
    parts.attachments.emplace_back(
        std::string(hard_disk_controller) + "-" + std::to_string(medium.port) + "-0", medium.path);
  }
  if (!floppy_path.empty()) {
    parts.attachments.emplace_back(std::string(floppy_controller) + "-0-0", floppy_path);
  }
  if (shared_folder) parts.shared_folders.push_back("shared");
  if (scratch_folder) parts.shared_folders.push_back("scratch");
  return parts;
}

std::string missing_vm_part(const std::string& description, const VM_PARTS& parts) {
  const std::string framed = line_framed(description);
  for (const auto& attachment : parts.attachments) {
    if (!has_value(framed, attachment.first, attachment.second)) {
      return attachment.first + " = " + attachment.second;
    }
  }
  for (const std::string& name : parts.shared_folders) {
    if (!has_shared_folder(framed, name)) return "shared folder '" + name + "'";
  }
  return "";
}

}  // namespace vboxmanage
