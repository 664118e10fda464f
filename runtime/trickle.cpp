#include "runtime/trickle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "lib/atomic_file.h"
#include "lib/error_numbers.h"
#include "lib/file_util.h"
#include "lib/str_util.h"
#include "runtime/alarm_blocked.h"
#include "runtime/runtime_log.h"
#include "runtime/runtime_state.h"

namespace {

constexpr const char* TRICKLE_UP_FILE = "trickle_up.xml";

std::string current_directory() {
  char path[ZIVRA_MAX_PATH];
  relative_to_absolute("", path);
  return path;
}

// The first line of `path`, up to 255 bytes. Plain system calls, not a
// stream: opening a stream takes the C library's list lock, which a worker
// held in its signal handler may have.
bool read_first_line(const char* path, char (&line)[256], bool& opened) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  opened = fd >= 0;
  if (!opened) return false;
  ssize_t n;
  do {
    n = read(fd, line, sizeof(line) - 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return false;
  line[n] = '\0';
  char* end = strchr(line, '\n');
  if (end) end[1] = '\0';
  return true;
}

void read_upload_status_file(const char* entry) {
  char line[256];
  bool opened;
  bool have_line = read_first_line(entry, line, opened);
  if (!opened) {
    runtime_log(" handle_file_upload_status: can't open %s\n", entry);
    return;
  }
  int status;
  if (!have_line || !parse_upload_status_line(line, status)) {
    runtime_log(" handle_upload_file_status: can't parse %s\n", entry);
    return;
  }
  std::lock_guard<std::mutex> hold(runtime.upload_status_mutex);
  runtime.upload_statuses.push_back({entry + strlen(UPLOAD_STATUS_PREFIX), status});
}

}  // namespace

int zivra_send_trickle_up(const char* variety, const char* text) {
  std::string content = std::string("<variety>") + (variety ? variety : "") + "</variety>\n";
  if (text) content += text;
  // Whole or not at all: the client may be reading the previous trickle.
  int retval = replace_file(TRICKLE_UP_FILE, content, posix_file_ops());
  // A file that cannot be put in place (the name is taken by a directory)
  // counts as one that cannot be created; a short write as a failed write.
  if (retval == ERR_FOPEN || retval == ERR_RENAME) return ERR_FOPEN;
  if (retval) return ERR_WRITE;
  runtime.have_new_trickle_up = true;
  return 0;
}

int zivra_upload_file(const std::string& name) {
  std::string path = UPLOAD_REQUEST_PREFIX + name;
  FILE* f = zivra_fopen(path.c_str(), "we");
  if (!f) return ERR_FOPEN;
  runtime.have_new_upload_file = true;
  fclose(f);
  runtime.watch_trickle_down = true;
  return 0;
}

int zivra_upload_status(const std::string& name) {
  SIGALRM_BLOCKED not_held_with_the_lock;
  std::lock_guard<std::mutex> hold(runtime.upload_status_mutex);
  for (const UPLOAD_STATUS& entry : runtime.upload_statuses) {
    if (entry.name == name) return entry.status;
  }
  return ERR_NOT_FOUND;
}

bool zivra_receive_trickle_down(char* buf, int len) {
  runtime.watch_trickle_down = true;
  // The flag goes down before the scan, not after it: a notice the timer
  // thread takes during the scan (a file dropped after the scan passed its
  // place) raises it again and is not lost.
  if (!runtime.have_trickle_down.exchange(false)) return false;
  DIR_READER dir(current_directory());
  std::string name;
  while (dir.next_name(name)) {
    if (name.find("trickle_down") == std::string::npos) continue;
    if (len > 0) strlcpy(buf, name.c_str(), static_cast<size_t>(len));
    // The file stays until the caller removes it; later calls name it again.
    runtime.have_trickle_down = true;
    return true;
  }
  return false;
}

void send_trickle_up_notice() {
  if (runtime.standalone || !runtime.client_shm) return;
  // Each flag is taken down in the same step that reads it: one the worker
  // raises again after that (a newer trickle) stays up for the next notice,
  // where a read and a later clear would have wiped it out.
  bool trickle = runtime.have_new_trickle_up.exchange(false);
  bool upload = runtime.have_new_upload_file.exchange(false);
  if (!trickle && !upload) return;
  char msg[64] = "";
  if (trickle) strlcat(msg, "<have_new_trickle_up/>\n", sizeof(msg));
  if (upload) strlcat(msg, "<have_new_upload_file/>\n", sizeof(msg));
  if (runtime.client_shm->trickle_up.send(msg)) return;
  // The channel is full: the notice is owed, so the flags go up again.
  if (trickle) runtime.have_new_trickle_up = true;
  if (upload) runtime.have_new_upload_file = true;
}

void handle_trickle_down_message(const char* msg) {
  if (strstr(msg, "<have_trickle_down/>")) runtime.have_trickle_down = true;
  if (strstr(msg, "<upload_file_status/>")) scan_upload_statuses();
}

void scan_upload_statuses() {
  DIR_READER dir(current_directory());
  std::string name;
  size_t prefix_len = strlen(UPLOAD_STATUS_PREFIX);
  while (dir.next_name(name)) {
    char entry[256];
    strlcpy(entry, name.c_str(), sizeof(entry));
    if (strncmp(entry, UPLOAD_STATUS_PREFIX, prefix_len) != 0) continue;
    read_upload_status_file(entry);
  }
}

bool parse_upload_status_line(const char* line, int& status) {
  const char* tag = strstr(line, "<status>");
  if (!tag) return false;
  errno = 0;
  long value = strtol(tag + strlen("<status>"), nullptr, 0);
  if (errno != 0 || value < INT_MIN || value > INT_MAX) return false;
  status = static_cast<int>(value);
  return true;
}
