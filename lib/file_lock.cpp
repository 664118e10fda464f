#include "lib/file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/error_numbers.h"
#include "lib/file_util.h"

namespace {

// A file that was deleted and created again since it was opened is a
// different lock: the descriptor's file is the one the name stands for only
// while both have the same device and inode.
bool still_named(int fd, const char* filename) {
  struct stat by_fd, by_name;
  if (fstat(fd, &by_fd) != 0 || stat(filename, &by_name) != 0) return false;
  return by_fd.st_dev == by_name.st_dev && by_fd.st_ino == by_name.st_ino;
}

int open_lock_file(const char* filename) {
  int fd;
  do {
    fd = open(filename, O_WRONLY | O_CREAT | O_CLOEXEC, 0664);
  } while (fd == -1 && errno == EINTR);
  return fd;
}

}  // namespace

FILE_LOCK::~FILE_LOCK() {
  if (fd >= 0) close(fd);
}

int FILE_LOCK::lock(const char* filename) {
  // Each round that finds its file gone or replaced saw a holder leave (the
  // holder deletes the file while it still holds the lock), so a few rounds
  // settle it; more than that is a slot being torn up under us.
  for (int round = 0; round < LOCK_ROUNDS; round++) {
    if (fd == -1) {
      fd = open_lock_file(filename);
      if (fd == -1) return ERR_OPEN;
    }
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    if (fcntl(fd, F_SETLK, &fl) == -1) return ERR_FCNTL;
    if (still_named(fd, filename)) {
      locked = true;
      return 0;
    }
    // The lock of a deleted file excludes nobody: whoever opens the name now
    // gets another file. Drop it and lock what the name stands for.
    close(fd);
    fd = -1;
  }
  return ERR_FCNTL;
}

int FILE_LOCK::unlock(const char* filename) {
  // The name goes while the lock is still held: a waiter that gets the lock
  // afterwards finds its file no longer named and starts again from the name,
  // so it can never share the slot with one that created the file anew.
  zivra_delete_file(filename);
  if (fd >= 0) close(fd);
  fd = -1;
  locked = false;
  return 0;
}
