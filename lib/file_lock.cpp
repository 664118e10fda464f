#include "lib/file_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include "lib/error_numbers.h"
#include "lib/file_util.h"

FILE_LOCK::~FILE_LOCK() {
  if (fd >= 0) close(fd);
}

int FILE_LOCK::lock(const char* filename) {
  if (fd == -1) {
    fd = open(filename, O_WRONLY | O_CREAT | O_CLOEXEC, 0664);
    if (fd == -1) return ERR_OPEN;
  }
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  if (fcntl(fd, F_SETLK, &fl) == -1) return ERR_FCNTL;
  locked = true;
  return 0;
}

int FILE_LOCK::unlock(const char* filename) {
  if (fd >= 0) close(fd);
  fd = -1;
  zivra_delete_file(filename);
  locked = false;
  return 0;
}
