#include "floppy/image_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DorselNS {

namespace {

// The image carries the user's credentials to the guest.
constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

}  // namespace

ImageFile::~ImageFile() { close(); }

bool ImageFile::open_with(const char* path, int flags) {
  close();
  failed_ = true;
  if (path == nullptr) return false;
  int fd;
  do {
    fd = ::open(path, flags | O_RDWR | O_CLOEXEC, kOwnerOnly);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  fd_ = fd;
  failed_ = false;
  return true;
}

bool ImageFile::restrict_to_owner() {
  // The mode given to open() only applies to a new file and is narrowed by
  // the umask; an image left from an earlier run keeps whatever mode it had,
  // and the image carries the guest's credentials.
  if (fchmod(fd_, kOwnerOnly) == 0) return true;
  close();
  failed_ = true;
  return false;
}

bool ImageFile::open_existing(const char* path) {
  return open_with(path, 0) && restrict_to_owner();
}

bool ImageFile::create(const char* path) {
  return open_with(path, O_CREAT | O_TRUNC) && restrict_to_owner();
}

bool ImageFile::read_at(off_t offset, char* buf, size_t n) {
  while (good() && n > 0) {
    ssize_t got = pread(fd_, buf, n, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      failed_ = true;
      break;
    }
    buf += got;
    n -= static_cast<size_t>(got);
    offset += got;
  }
  return good();
}

bool ImageFile::write_at(off_t offset, const char* buf, size_t n) {
  while (good() && n > 0) {
    ssize_t put = pwrite(fd_, buf, n, offset);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      failed_ = true;
      break;
    }
    buf += put;
    n -= static_cast<size_t>(put);
    offset += put;
  }
  return good();
}

void ImageFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace DorselNS
