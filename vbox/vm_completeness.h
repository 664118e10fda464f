// Whether a registered VM is the whole of what creation builds. A creation
// that stopped part-way (a kill, a step that failed without saying so) leaves
// a registered VM without its disk or shared folder, which must never be
// booted: the guest would find nothing to run.
#ifndef KAVLOR_VBOX_VM_COMPLETENESS_H
#define KAVLOR_VBOX_VM_COMPLETENESS_H

#include <string>
#include <utility>
#include <vector>

#include "vbox/storage_layout.h"

namespace vboxmanage {

// What "showvminfo --machinereadable" shows of a finished creation.
struct VM_PARTS {
  // Storage slot key ("Hard Disk Controller-0-0") and the medium's full path.
  std::vector<std::pair<std::string, std::string>> attachments;
  std::vector<std::string> shared_folders;  // names
};

// The parts of the job's VM: the media of `media` on the disk controller,
// the floppy image on the floppy controller when `floppy_path` is not empty,
// and the shared folders "shared" and "scratch" when the job has them.
VM_PARTS expected_vm_parts(const MEDIA_FILES& media, const std::string& floppy_path,
                           bool shared_folder, bool scratch_folder);

// The first part that the machine-readable description lacks, as a short
// text for the log ("Hard Disk Controller-0-0 = /slot/vm_image.vdi", "shared
// folder 'shared'"); empty when every part is there.
std::string missing_vm_part(const std::string& description, const VM_PARTS& parts);

}  // namespace vboxmanage

#endif  // KAVLOR_VBOX_VM_COMPLETENESS_H
