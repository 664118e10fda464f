/*
 * Splits the replacement into layers: write_all() gets every byte out, write_temporary() opens,
 * syncs and closes, and replace_file() renames or cleans up. The first error becomes the result.
 * Apart from the directory sync, the calls go through FILE_OPS, so each can be made to fail.
 */
#include "lib/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "lib/error_numbers.h"

int FILE_OPS::open(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

ssize_t FILE_OPS::write(int fd, const void* buf, size_t len) { return ::write(fd, buf, len); }
int FILE_OPS::fsync(int fd) { return ::fsync(fd); }
int FILE_OPS::close(int fd) { return ::close(fd); }
int FILE_OPS::rename(const char* from, const char* to) { return ::rename(from, to); }
int FILE_OPS::unlink(const char* path) { return ::unlink(path); }

FILE_OPS& posix_file_ops() {
  static FILE_OPS ops;
  return ops;
}

namespace {

int write_all(FILE_OPS& ops, int fd, const std::string& text) {
  size_t done = 0;
  // A write may take only part of the text: if 4 of 10 bytes go out, the next call passes the
  // remaining 6 from offset 4. Empty text makes no call and succeeds.
  while (done < text.size()) {
    ssize_t n = ops.write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of nothing would loop for ever: the disk is full.
    if (n <= 0) return ERR_WRITE;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// The new directory entry survives a power cut only once the directory itself
// is on the disk. The file is complete either way, so a failure here is not
// reported.
void sync_directory_of(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  // The slash is kept so that "/job" gives "/" and not an empty name.
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

int write_temporary(FILE_OPS& ops, const std::string& tmp, const std::string& text,
                    DURABILITY durability) {
  int fd = ops.open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return ERR_FOPEN;
  int retval = write_all(ops, fd, text);
  // The sync must precede the rename, or a power cut could leave the new name on incomplete data.
  if (!retval && durability == DURABILITY::SYNCED && ops.fsync(fd) != 0) retval = ERR_FSYNC;
  // close() runs even after an error, and may itself report a late write failure.
  if (ops.close(fd) != 0 && !retval) retval = ERR_WRITE;
  return retval;
}

}  // namespace

int replace_file(const char* path, const std::string& text, FILE_OPS& ops,
                 DURABILITY durability) {
  std::string tmp = std::string(path) + ".tmp";
  int retval = write_temporary(ops, tmp, text, durability);
  if (!retval && ops.rename(tmp.c_str(), path) != 0) retval = ERR_RENAME;
  if (retval) {
    ops.unlink(tmp.c_str());
    return retval;
  }
  if (durability == DURABILITY::SYNCED) sync_directory_of(path);
  return 0;
}
