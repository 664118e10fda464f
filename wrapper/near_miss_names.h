// A guest that writes "shared/Done" where the job waits for "done" never
// ends its job, and nothing says why. The wrapper names such near misses.
#ifndef KAVLOR_WRAPPER_NEAR_MISS_NAMES_H
#define KAVLOR_WRAPPER_NEAR_MISS_NAMES_H

#include <sys/types.h>
#include <time.h>

#include <set>
#include <string>

struct VBOX_JOB;

// What the looks at "shared" keep between passes: the names already warned
// of, and the directory as it stood at the last listing that can be trusted
// to show every name it held (see warn_of_near_miss_names).
struct NEAR_MISS_WATCH {
  std::set<std::string> warned;
  bool listed = false;
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec modified = {0, 0};
};

// For each file in "shared" that is not a name the job gives but one edit
// (a letter added, dropped, changed, or two swapped) away from its
// completion, temporary-exit, progress, heartbeat, trickle or upload file:
// one warning, once per file name. The directory is listed again only when
// its modification time says a name came, went or changed since the last
// listing; a listing made within two seconds of that time is not trusted
// (a file system with coarse time stamps may give a later change the same
// time), so the next call lists again.
void warn_of_near_miss_names(const VBOX_JOB& job, NEAR_MISS_WATCH& watch);

#endif  // KAVLOR_WRAPPER_NEAR_MISS_NAMES_H
