// What the wrapper keeps of the guest's triggers beyond one look: the least
// delay of a temporary exit the guest asks for, the record of a trigger that
// was honoured but could not be removed, and the completion file a killed
// run left for the next one.
#ifndef KAVLOR_WRAPPER_GUEST_TRIGGERS_H
#define KAVLOR_WRAPPER_GUEST_TRIGGERS_H

#include <string>

#include "wrapper/driver.h"

// The shortest delay of a temporary exit the guest asks for: a shorter one
// (0, negative, or a trigger without a readable first line) would restart
// the job in a loop.
constexpr int MIN_GUEST_TEMPORARY_EXIT_DELAY = 60;

// At start-up, the longest wait, in seconds, for a completion file left in
// "shared" to stop changing.
constexpr int COMPLETION_SETTLE_SECONDS = 30;

// The wrapper's record of a temporary-exit trigger it honoured but could not
// remove, so that a restart does not honour it again.
constexpr const char* HONOURED_TRIGGER_FILE = "vbox_honoured_trigger.txt";

// The delay the guest asked for, raised to MIN_GUEST_TEMPORARY_EXIT_DELAY
// (with a log line) when it is shorter.
int guest_temporary_exit_delay(int asked);

// True when `look` is the trigger recorded as honoured and not removable.
bool honoured_before(const FILE_LOOK& look);

// Deletes the temporary-exit trigger "shared/<name>" that `look` saw; one
// that cannot be deleted (a directory, a read-only folder) is logged and
// recorded in HONOURED_TRIGGER_FILE. A directory is never unlinked with the
// delete's retries, which would stall the pass.
void remove_temporary_exit_trigger(const std::string& name, const FILE_LOOK& look);

// Start-up, before anything is built or started: a completion file that the
// guest left in an earlier run (the wrapper was stopped between the guest's
// end and its own) ends the job as in the loop (end_on_completion_file),
// once it has stopped changing: the VM may have outlived the wrapper. NEXT
// when there is none.
STEP honour_completion_left_by_guest(WRAPPER_DRIVER& d);

#endif  // KAVLOR_WRAPPER_GUEST_TRIGGERS_H
