#include "lib/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/error_numbers.h"
#include "lib/time_util.h"

char zivra_failed_file[ZIVRA_MAX_PATH];

namespace {

constexpr int FOPEN_RETRIES = 5;
constexpr double DELETE_RETRY_SECONDS = 5;
constexpr size_t COPY_BLOCK = 65536;

// A random fraction in [0, 1].
double random_fraction() {
  return static_cast<double>(rand()) / RAND_MAX;
}

// The mode with "e" added, so that the descriptor is close-on-exec from the
// start and no thread's child can inherit it before fcntl runs.
std::string cloexec_mode(const char* mode) {
  std::string m(mode);
  if (m.find('e') == std::string::npos) m += 'e';
  return m;
}

FILE* fopen_with_retries(const char* path, const char* mode) {
  FILE* f = fopen(path, mode);
  for (int i = 0; !f && i < FOPEN_RETRIES; i++) {
    int err = errno;
    if (err != EINTR) return nullptr;
    zivra_sleep(random_fraction());
    f = fopen(path, mode);
  }
  return f;
}

struct FILE_CLOSER {
  FILE* f;
  ~FILE_CLOSER() {
    if (f) fclose(f);
  }
};

}  // namespace

bool zivra_file_exists(const char* path) {
  struct stat sbuf;
  return stat(path, &sbuf) == 0;
}

FILE* zivra_fopen(const char* path, const char* mode) {
  if (strchr(mode, 'r') && !zivra_file_exists(path)) return nullptr;
  FILE* f = fopen_with_retries(path, cloexec_mode(mode).c_str());
  if (!f) return nullptr;
  if (fcntl(fileno(f), F_SETFD, FD_CLOEXEC) == -1) {
    fclose(f);
    return nullptr;
  }
  return f;
}

FILE* open_regular_file(const char* path) {
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat sb;
  bool regular = fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode);
  // Non-blocking was only for the open; reads of a regular file never wait.
  int flags = regular ? fcntl(fd, F_GETFL) : -1;
  if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
    close(fd);
    errno = EINVAL;
    return nullptr;
  }
  FILE* f = fdopen(fd, "r");
  if (!f) close(fd);
  return f;
}

int zivra_copy(const char* src, const char* dst) {
  FILE_CLOSER in{zivra_fopen(src, "r")};
  if (!in.f) return ERR_FOPEN;
  FILE_CLOSER out{zivra_fopen(dst, "w")};
  if (!out.f) return ERR_FOPEN;
  // On the heap: the runtime's timer thread has a 32 KiB stack.
  std::vector<char> block(COPY_BLOCK);
  for (;;) {
    size_t n = fread(block.data(), 1, block.size(), in.f);
    if (n == 0) break;
    if (fwrite(block.data(), 1, n, out.f) != n) return ERR_FWRITE;
  }
  // A read error or a failed final flush would leave a short copy behind.
  if (ferror(in.f)) return ERR_FREAD;
  FILE* f = out.f;
  out.f = nullptr;
  if (fclose(f) != 0) return ERR_FWRITE;
  return 0;
}

int file_size(const char* path, double& size) {
  struct stat sbuf;
  if (stat(path, &sbuf) != 0) return ERR_NOT_FOUND;
  size = static_cast<double>(sbuf.st_size);
  return 0;
}

bool is_dir(const char* path) {
  struct stat sbuf;
  return lstat(path, &sbuf) == 0 && S_ISDIR(sbuf.st_mode);
}

bool is_symlink(const char* path) {
  struct stat sbuf;
  return lstat(path, &sbuf) == 0 && S_ISLNK(sbuf.st_mode);
}

int zivra_mkdir(const char* path) {
  if (is_dir(path)) return 0;
  // chmod after mkdir rather than clearing the umask: the umask belongs to
  // the whole process, and the runtime's timer thread creates files too.
  if (mkdir(path, 0771) != 0) return ERR_MKDIR;
  if (chmod(path, 0771) != 0) return ERR_MKDIR;
  return 0;
}

int zivra_delete_file(const char* path) {
  if (!zivra_file_exists(path)) return 0;
  if (unlink(path) == 0) return 0;
  double start = dtime();
  for (;;) {
    zivra_sleep(random_fraction() * 2);
    if (unlink(path) == 0) return 0;
    if (dtime() - start > DELETE_RETRY_SECONDS) break;
  }
  snprintf(zivra_failed_file, sizeof zivra_failed_file, "%s", path);
  return ERR_UNLINK;
}

void relative_to_absolute(const char* relname, char* path) {
  if (!getcwd(path, ZIVRA_MAX_PATH)) {
    snprintf(path, ZIVRA_MAX_PATH, "%s", relname);
    return;
  }
  if (!*relname) return;
  size_t len = strlen(path);
  snprintf(path + len, ZIVRA_MAX_PATH - len, "/%s", relname);
}

namespace {

// Reads at most `max_len` bytes (all with 0), the last ones with `tail`, into
// a new NUL-terminated buffer; `n` is the number of bytes read.
int read_file_bytes(const char* path, char*& buf, size_t& n, size_t max_len,
                    bool tail) {
  double file_bytes;
  int retval = file_size(path, file_bytes);
  if (retval) return retval;
  FILE_CLOSER f{fopen(path, "rbe")};
  if (!f.f) return ERR_FOPEN;
  size_t size;
  if (max_len && file_bytes > static_cast<double>(max_len)) {
    if (tail) {
      off_t skip = static_cast<off_t>(file_bytes - static_cast<double>(max_len));
      if (fseeko(f.f, skip, SEEK_SET) != 0) return ERR_FOPEN;
    }
    size = max_len;
  } else if (file_bytes >= static_cast<double>(SIZE_MAX)) {
    // Beyond what memory can hold (4 GiB on 32-bit).
    return ERR_MALLOC;
  } else {
    size = static_cast<size_t>(file_bytes);
  }
  char* p = static_cast<char*>(malloc(size + 1));
  if (!p) return ERR_MALLOC;
  n = fread(p, 1, size, f.f);
  p[n] = 0;
  buf = p;
  return 0;
}

}  // namespace

int read_file_malloc(const char* path, char*& buf, size_t max_len, bool tail) {
  size_t n;
  return read_file_bytes(path, buf, n, max_len, tail);
}

int read_file_string(const char* path, std::string& result, size_t max_len,
                     bool tail) {
  result.clear();
  char* buf;
  size_t n;
  int retval = read_file_bytes(path, buf, n, max_len, tail);
  if (retval) return retval;
  result.assign(buf, n);
  free(buf);
  return 0;
}

size_t read_at(int fd, char* buf, size_t size, int64_t offset) {
  size_t got = 0;
  while (got < size) {
    const int64_t at = offset + static_cast<int64_t>(got);
    ssize_t n = pread(fd, buf + got, size - got, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}
