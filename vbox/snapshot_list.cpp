/*
 * Reads the snapshot listing of VBoxManage as plain text, with no state kept between calls. One
 * walk goes backwards over whole lines and collects the UUIDs to delete, using the two small
 * search helpers to stop and to extract. A second walk goes forwards and looks for the marked line
 * with a given name.
 */
#include "vbox/snapshot_list.h"

namespace vboxmanage {

namespace {
const char* const NO_SNAPSHOTS = "does not have any snapshots";
}  // namespace

bool says_no_snapshots(const std::string& output) {
  return output.find(NO_SNAPSHOTS) != std::string::npos;
}

bool find_uuid(const std::string& text, std::string& uuid) {
  static const std::string marker = "(UUID: ";
  const std::string::size_type start = text.find(marker);
  if (start == std::string::npos) return false;
  const std::string::size_type begin = start + marker.size();
  const std::string::size_type end = text.find(')', begin);
  // Without a closing parenthesis the rest of the text is taken, so "(UUID: 1234" still gives
  // "1234".
  uuid = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  return true;
}

std::vector<std::string> stale_snapshot_uuids(const std::string& output, bool delete_active) {
  // A line feed in front makes the first line a line like the others; text
  // after the last line feed is not a whole line and is left out.
  const std::string text = " \n" + output;
  std::vector<std::string> uuids;
  std::string::size_type end = text.rfind('\n');
  while (end != std::string::npos && end > 0) {
    const std::string::size_type start = text.rfind('\n', end - 1);
    if (start == std::string::npos) break;
    const std::string line = text.substr(start + 1, end - start - 1);
    // Moved up before the checks, since the continue below would otherwise read the same line for
    // ever.
    end = start;
    if (says_no_snapshots(line)) break;
    if (!delete_active && line.find('*') != std::string::npos) continue;
    std::string uuid;
    if (find_uuid(line, uuid)) uuids.push_back(uuid);
  }
  return uuids;
}

bool current_snapshot_named(const std::string& output, const std::string& name) {
  const std::string named = " " + name + " (UUID: ";
  std::string::size_type start = 0;
  while (start < output.size()) {
    std::string::size_type end = output.find('\n', start);
    // Unlike in the backward walk, a last line without a line feed counts here.
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    start = end + 1;
    const std::string::size_type at = line.find(named);
    // The asterisk is sought behind the UUID label, so one inside the name does not mark the line
    // as current.
    if (at != std::string::npos && line.find('*', at + named.size()) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace vboxmanage
