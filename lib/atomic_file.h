// Replacing a small file so that a reader never sees half of it: the new
// content goes to a temporary file beside it, is flushed to the disk, and is
// renamed over the old one.
#ifndef KAVLOR_LIB_ATOMIC_FILE_H
#define KAVLOR_LIB_ATOMIC_FILE_H

#include <string>
#include <sys/types.h>

// The file-system calls behind replace_file(). The base class makes the real
// calls; tests derive from it to fail any of them.
class FILE_OPS {
 public:
  virtual ~FILE_OPS() = default;
  virtual int open(const char* path, int flags, mode_t mode);
  virtual ssize_t write(int fd, const void* buf, size_t len);
  virtual int fsync(int fd);
  virtual int close(int fd);
  virtual int rename(const char* from, const char* to);
  virtual int unlink(const char* path);
};

// The real file-system calls.
FILE_OPS& posix_file_ops();

// Whether a replaced file must also survive a power cut (fsync), or only
// never be seen half written (a file rewritten every second, where syncing
// would wear the volunteer's disk for nothing).
enum class DURABILITY { SYNCED, UNSYNCED };

// Replaces the file `path` with `text`: writes "<path>.tmp", fsyncs it
// (SYNCED) and renames it over `path`, so `path` holds either its old content
// or `text`, complete, whatever happens meanwhile. On failure the temporary
// file is removed, `path` is left as it was, and the result is ERR_FOPEN,
// ERR_WRITE, ERR_FSYNC or ERR_RENAME; 0 on success.
int replace_file(const char* path, const std::string& text, FILE_OPS& ops,
                 DURABILITY durability = DURABILITY::SYNCED);

#endif  // KAVLOR_LIB_ATOMIC_FILE_H
