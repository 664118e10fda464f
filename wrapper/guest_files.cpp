/*
 * Handles the files that the wrapper and the guest exchange in the "shared" directory. Names from
 * the job file are first reduced to plain file names, so that shared_path cannot lead out of that
 * directory. The readers of triggers, progress and whole files then open through open_in_shared,
 * which accepts regular files only. A look records a file's identity, size and times, and
 * comparing two looks tells whether the file changed between them.
 */
#include "wrapper/guest_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "job/vbox_job.h"
#include "lib/error_numbers.h"
#include "lib/file_util.h"
#include "lib/str_util.h"
#include "lib/wrapper_log.h"

bool is_plain_file_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find('/') != std::string::npos) return false;
  // A NUL inside would cut the name short where the system sees it.
  if (name.find('\0') != std::string::npos) return false;
  // The limit itself is already too long: the longest accepted name has GUEST_FILE_NAME_MAX - 1
  // bytes.
  return name.size() < GUEST_FILE_NAME_MAX;
}

namespace {

void log_refused(const std::string& name, const char* element) {
  wrapper_log("ERROR: Refusing the file name '%s' of '%s' in the job file: not a plain file "
              "name; it is not used.",
              name.c_str(), element);
}

void check_single(std::string& name, const char* element) {
  // An empty name means that the job does not use the file, so it passes without a log line; a
  // refused name is cleared to the same state.
  if (name.empty() || is_plain_file_name(name)) return;
  log_refused(name, element);
  name.clear();
}

void check_list(std::vector<std::string>& names, const char* element) {
  // The accepted names are collected in their old order and swapped in at the end, so the list is
  // not changed while it is walked.
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    if (is_plain_file_name(name)) {
      kept.push_back(name);
    } else {
      log_refused(name, element);
    }
  }
  names.swap(kept);
}

void check_uploads(std::vector<VBOX_INTERMEDIATE_UPLOAD>& uploads) {
  std::vector<VBOX_INTERMEDIATE_UPLOAD> kept;
  for (const VBOX_INTERMEDIATE_UPLOAD& upload : uploads) {
    if (is_plain_file_name(upload.file)) {
      kept.push_back(upload);
    } else {
      log_refused(upload.file, "intermediate_upload_file");
    }
  }
  uploads.swap(kept);
}

}  // namespace

void refuse_unsafe_file_names(VBOX_JOB& job) {
  check_single(job.fraction_done_filename, "fraction_done_filename");
  check_single(job.heartbeat_filename, "heartbeat_filename");
  check_single(job.completion_trigger_file, "completion_trigger_file");
  check_single(job.temporary_exit_trigger_file, "temporary_exit_trigger_file");
  check_list(job.copy_to_shared, "copy_to_shared");
  check_list(job.trickle_trigger_files, "trickle_trigger_file");
  check_uploads(job.intermediate_upload_files);
}

std::string shared_path(const std::string& name) { return "shared/" + name; }

bool exists_in_shared(const std::string& name) {
  // Without this test an empty name would ask about "shared/" itself, and an existing directory
  // would pass for the file.
  if (name.empty()) return false;
  return zivra_file_exists(shared_path(name).c_str());
}

bool is_regular_in_shared(const std::string& name) {
  struct stat sb {};
  // lstat judges the entry itself, so a symbolic link is not regular even when it points to a
  // regular file.
  if (lstat(shared_path(name).c_str(), &sb) != 0) return false;
  return S_ISREG(sb.st_mode);
}

FILE* open_in_shared(const std::string& name) {
  const std::string path = shared_path(name);
  // O_NONBLOCK: a FIFO put in place of the file must not block the open.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is normal, since the guest may not have written it yet, and is not logged. A
    // symbolic link fails here because of O_NOFOLLOW and is logged.
    if (errno != ENOENT) {
      wrapper_log("ERROR: Cannot open '%s' (errno = '%d'); it is not a regular file or cannot "
                  "be read.",
                  path.c_str(), errno);
    }
    return nullptr;
  }
  struct stat sb {};
  // The check is made on the open descriptor, so it holds for the very file that will be read,
  // even if the name is replaced meanwhile.
  if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    wrapper_log("ERROR: '%s' is not a regular file; it is not read.", path.c_str());
    close(fd);
    return nullptr;
  }
  FILE* f = fdopen(fd, "r");
  // Only a successful fdopen takes over the descriptor; after that, the caller's fclose closes
  // both.
  if (!f) close(fd);
  return f;
}

int read_shared_file_string(const std::string& name, std::string& out, size_t max_bytes) {
  out.clear();
  FILE* f = open_in_shared(name);
  if (!f) return ERR_FOPEN;
  char buf[4096];
  size_t n;
  bool too_big = false;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
    // Subtracting cannot wrap, because out never grows past max_bytes. With a limit of 5000, a
    // file of 6000 bytes passes the first block of 4096 and fails on the next, as 1904 is more
    // than the 904 left.
    if (n > max_bytes - out.size()) {
      too_big = true;
      break;
    }
    out.append(buf, n);
  }
  // The error flag belongs to the stream and has to be read before fclose.
  const bool failed = ferror(f) != 0;
  fclose(f);
  if (too_big) {
    out.clear();
    return ERR_FILE_TOO_BIG;
  }
  return failed ? ERR_READ : 0;
}

namespace {

// A status line as the guest writes it: an optional sign and digits, blanks
// around them; an empty line means no status (0).
bool read_status_line(const char* line, int& value) {
  const char* p = line;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '\0' || *p == '\n' || *p == '\r') {
    value = 0;
    return true;
  }
  char* end = nullptr;
  // strtol reports overflow only through errno and does not reset it on success, so an old value
  // would look like a failure.
  errno = 0;
  const long number = strtol(p, &end, 10);
  // A long can be wider than 32 bits, so the range is tested before the cast; end == p means there
  // were no digits.
  if (end == p || errno != 0 || number < INT32_MIN || number > INT32_MAX) return false;
  while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
  if (*end != '\0') return false;
  value = static_cast<int>(number);
  return true;
}

}  // namespace

bool read_trigger_file(const std::string& name, int& value, bool& notice,
                       std::string& message) {
  value = 0;
  message.clear();
  FILE* f = open_in_shared(name);
  // A file that cannot be opened counts as readable with status 0 and no message, and notice keeps
  // the caller's value.
  if (!f) return true;
  bool readable = true;
  char line[1024];
  if (fgets(line, sizeof(line), f)) {
    readable = read_status_line(line, value);
    if (!readable) {
      std::string text(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      wrapper_log("ERROR: The first line of '%s' is not a number: '%s'.",
                  shared_path(name).c_str(), text.c_str());
    }
    if (fgets(line, sizeof(line), f)) {
      notice = atoi(line) != 0;
      // Bytes read, not the text's length: a file of NULs would otherwise
      // be read to its end.
      const long message_start = ftell(f);
      while (fgets(line, sizeof(line), f)) {
        if (ftell(f) - message_start > static_cast<long>(TRIGGER_MESSAGE_MAX)) {
          wrapper_log("ERROR: The message of '%s' is longer than %u bytes; it is not passed "
                      "on.",
                      shared_path(name).c_str(), static_cast<unsigned>(TRIGGER_MESSAGE_MAX));
          // A message that is too long is dropped whole, not cut; the status and notice already
          // read still stand.
          message.clear();
          break;
        }
        message += line;
      }
    }
  }
  fclose(f);
  return readable;
}

bool operator==(const FILE_LOOK& a, const FILE_LOOK& b) {
  return a.seen == b.seen && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.mode == b.mode && a.mtime_seconds == b.mtime_seconds &&
         a.mtime_nanoseconds == b.mtime_nanoseconds;
}

FILE_LOOK look_at(const std::string& path) {
  FILE_LOOK look;
  struct stat sb {};
  if (lstat(path.c_str(), &sb) != 0) return look;
  look.seen = true;
  look.device = static_cast<uint64_t>(sb.st_dev);
  look.inode = static_cast<uint64_t>(sb.st_ino);
  look.size = static_cast<int64_t>(sb.st_size);
  look.mode = static_cast<uint32_t>(sb.st_mode);
  look.mtime_seconds = static_cast<int64_t>(sb.st_mtim.tv_sec);
  look.mtime_nanoseconds = static_cast<int64_t>(sb.st_mtim.tv_nsec);
  return look;
}

FILE_LOOK look_in_shared(const std::string& name) {
  if (name.empty()) return FILE_LOOK();
  return look_at(shared_path(name));
}

bool unchanged_since_last_look(const std::string& name, FILE_LOOK& last) {
  const FILE_LOOK now = look_in_shared(name);
  // Two looks at a missing file are equal as well, so the file must also have been seen. The first
  // look at a new file returns false, and the second returns true if nothing changed.
  const bool unchanged = now.seen && now == last;
  last = now;
  return unchanged;
}

bool read_fraction_done_file(const std::string& name, double& fraction) {
  FILE* f = open_in_shared(name);
  if (!f) return false;
  // In a file shorter than 32 bytes the seek fails and reading starts at the
  // beginning.
  fseek(f, -32, SEEK_END);
  double value = 0;
  char line[256];
  // The last line that holds a number wins, so a guest may append its progress; without any number
  // the result is 0.
  while (fgets(line, sizeof(line), f)) {
    double number;
    // "nan" reads as a number too; it would reach the client as progress.
    if (sscanf(line, "%lf", &number) == 1 && is_finite(number)) value = number;
  }
  fclose(f);
  // A finite value outside the range is clamped: 1.7 becomes 1 and -0.2 becomes 0.
  if (value > 1) value = 1;
  if (value < 0) value = 0;
  fraction = value;
  return true;
}
