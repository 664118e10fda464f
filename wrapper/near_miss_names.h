// A guest that writes "shared/Done" where the job waits for "done" never
// ends its job, and nothing says why. The wrapper names such near misses.
#ifndef KAVLOR_WRAPPER_NEAR_MISS_NAMES_H
#define KAVLOR_WRAPPER_NEAR_MISS_NAMES_H

#include <set>
#include <string>

struct VBOX_JOB;

// For each file in "shared" that is not a name the job gives but one edit
// (a letter added, dropped, changed, or two swapped) away from its
// completion, temporary-exit, progress, heartbeat, trickle or upload file:
// one warning, once per file name (kept in `warned`).
void warn_of_near_miss_names(const VBOX_JOB& job, std::set<std::string>& warned);

#endif  // KAVLOR_WRAPPER_NEAR_MISS_NAMES_H
