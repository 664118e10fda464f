// The floppy image as a file: opened read-write and close-on-exec, read and
// written at given offsets, closed when its owner goes.
#ifndef KAVLOR_FLOPPY_IMAGE_FILE_H
#define KAVLOR_FLOPPY_IMAGE_FILE_H

#include <sys/types.h>

#include <cstddef>

namespace DorselNS {

// Like a stream, the file keeps a sticky state: once an open, a read or a
// write fails it is no longer good, and every later read or write fails too,
// until clear(). A file that is not open is never good.
class ImageFile {
 public:
  ImageFile() = default;
  ~ImageFile();
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // Opens an existing file, keeping its content, and makes it readable and
  // writable by its owner only (it carries the guest's credentials). False
  // (and not good) when the file is missing or cannot be opened for reading
  // and writing.
  bool open_existing(const char* path);

  // Creates the file, or truncates an existing one, and leaves it readable
  // and writable by its owner only (mode 0600) whatever the umask. False (and
  // not good) when it cannot be opened or its mode cannot be set.
  bool create(const char* path);

  bool is_open() const { return fd_ >= 0; }
  bool good() const { return fd_ >= 0 && !failed_; }

  // Forgets an earlier failure; a file that is not open stays not good.
  void clear() { failed_ = false; }

  // Reads exactly n bytes at offset; a short read (the file ends earlier) or
  // an error leaves the file not good. Returns good().
  bool read_at(off_t offset, char* buf, size_t n);

  // Writes all n bytes at offset; an error leaves the file not good. Returns
  // good().
  bool write_at(off_t offset, const char* buf, size_t n);

  void close();

 private:
  bool open_with(const char* path, int flags);
  // Sets mode 0600 on the open file; on failure closes it, not good.
  bool restrict_to_owner();

  int fd_ = -1;
  bool failed_ = false;
};

}  // namespace DorselNS

#endif  // KAVLOR_FLOPPY_IMAGE_FILE_H
