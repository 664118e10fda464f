// Reading the output of "snapshot <vm> list": which snapshots a checkpoint
// leaves behind as stale.
#ifndef KAVLOR_VBOX_SNAPSHOT_LIST_H
#define KAVLOR_VBOX_SNAPSHOT_LIST_H

#include <string>
#include <vector>

namespace vboxmanage {

// The UUIDs of the snapshots to delete, in the order to delete them: the
// lines of `output` (each ended by a line feed) from the last to the first,
// every line naming a snapshot as "(UUID: <uuid>)" except, unless
// `delete_active`, the current one, which VirtualBox marks with "*". A line
// saying the VM "does not have any snapshots" ends the walk.
std::vector<std::string> stale_snapshot_uuids(const std::string& output, bool delete_active);

// True when the current snapshot of `output` (its line marked with "*") is
// named `name`: the line holds " <name> (UUID: ". The label before the name
// is not read, since VirtualBox may translate it.
bool current_snapshot_named(const std::string& output, const std::string& name);

// True when the output of "snapshot <vm> list" or "restorecurrent" says the
// VM has no snapshot (which VBoxManage reports with exit status 1).
bool says_no_snapshots(const std::string& output);

// The text after the first "(UUID: " of `text` up to the next ")" (or to the
// end of `text`) into `uuid`; false, `uuid` unchanged, when there is none.
bool find_uuid(const std::string& text, std::string& uuid);

}  // namespace vboxmanage

#endif  // KAVLOR_VBOX_SNAPSHOT_LIST_H
