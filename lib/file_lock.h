// The exclusive lock on a lock file (the runtime's "zivra_lockfile").
#ifndef KAVLOR_LIB_FILE_LOCK_H
#define KAVLOR_LIB_FILE_LOCK_H

#include <cstdint>

struct FILE_LOCK {
  int32_t fd = -1;      // descriptor of the lock file; -1 when not open
  bool locked = false;  // the lock is held

  FILE_LOCK() = default;
  // Closes the descriptor (which drops the lock); the file stays.
  ~FILE_LOCK();
  FILE_LOCK(const FILE_LOCK&) = delete;
  FILE_LOCK& operator=(const FILE_LOCK&) = delete;

  // Opens `filename` (created with mode 0664) unless already open, then takes
  // a non-blocking write lock on the whole file. The lock counts only while
  // `filename` still names the locked file: one deleted or replaced since it
  // was opened (its holder left meanwhile) is closed and the name opened
  // again. ERR_OPEN if it cannot be opened; ERR_FCNTL if another process
  // holds the lock (fd stays open, so a later call may try again).
  int lock(const char* filename);

  // Deletes `filename` while the lock is still held, then closes the
  // descriptor and clears `locked`. Returns 0.
  int unlock(const char* filename);

  // Rounds of lock() that may find the file replaced before it gives up.
  static constexpr int LOCK_ROUNDS = 5;
};

#endif  // KAVLOR_LIB_FILE_LOCK_H
