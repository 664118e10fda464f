#include "runtime/trickle.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "lib/error_numbers.h"
#include "lib/file_util.h"
#include "lib/str_util.h"
#include "runtime/runtime_log.h"
#include "runtime/runtime_state.h"

namespace {

constexpr const char* TRICKLE_UP_FILE = "trickle_up.xml";

std::string current_directory() {
  char path[ZIVRA_MAX_PATH];
  relative_to_absolute("", path);
  return path;
}

void read_upload_status_file(const char* entry) {
  FILE* f = zivra_fopen(entry, "re");
  if (!f) {
    runtime_log(" handle_file_upload_status: can't open %s\n", entry);
    return;
  }
  char line[256];
  bool have_line = fgets(line, sizeof(line), f) != nullptr;
  fclose(f);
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
  FILE* f = zivra_fopen(TRICKLE_UP_FILE, "wbe");
  if (!f) return ERR_FOPEN;
  fprintf(f, "<variety>%s</variety>\n", variety ? variety : "");
  size_t n = text ? strlen(text) : 0;
  if (n && fwrite(text, 1, n, f) != n) {
    fclose(f);
    return ERR_WRITE;
  }
  // A write that only fails when the buffer is flushed is a short write too.
  if (fclose(f) != 0) return ERR_WRITE;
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
  std::lock_guard<std::mutex> hold(runtime.upload_status_mutex);
  for (const UPLOAD_STATUS& entry : runtime.upload_statuses) {
    if (entry.name == name) return entry.status;
  }
  return ERR_NOT_FOUND;
}

bool zivra_receive_trickle_down(char* buf, int len) {
  runtime.watch_trickle_down = true;
  if (!runtime.have_trickle_down) return false;
  DIR_READER dir(current_directory());
  std::string name;
  while (dir.next_name(name)) {
    if (name.find("trickle_down") == std::string::npos) continue;
    if (len > 0) strlcpy(buf, name.c_str(), static_cast<size_t>(len));
    return true;
  }
  runtime.have_trickle_down = false;
  return false;
}

void send_trickle_up_notice() {
  if (runtime.standalone || !runtime.client_shm) return;
  bool trickle = runtime.have_new_trickle_up;
  bool upload = runtime.have_new_upload_file;
  if (!trickle && !upload) return;
  char msg[64] = "";
  if (trickle) strlcat(msg, "<have_new_trickle_up/>\n", sizeof(msg));
  if (upload) strlcat(msg, "<have_new_upload_file/>\n", sizeof(msg));
  // Only the flags this notice carries go down: one the worker raised since
  // they were read waits for the next second instead of being lost.
  if (runtime.client_shm->trickle_up.send(msg)) {
    if (trickle) runtime.have_new_trickle_up = false;
    if (upload) runtime.have_new_upload_file = false;
  }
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
