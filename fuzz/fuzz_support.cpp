/*
 * Gives the fuzzers their input splitting, in-memory and rewritten files, log capture and scratch
 * directory. Broken checks, and failures to capture or write, end in fuzz_fail, which reports on a
 * descriptor copied at start-up and aborts. A capture swaps the global stderr stream, so nested
 * captures must end in the reverse order of their making.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

FUZZ_INPUT split_selector(const uint8_t* data, size_t size, unsigned choices) {
  if (size == 0) return {0, ""};
  return {data[0] % choices, std::string(reinterpret_cast<const char*>(data) + 1, size - 1)};
}

// The stream reads bytes_ in place, so bytes_ must not change once it is open. Empty text becomes
// one NUL with start_ at 1, so the first read after rewound() is already at the end.
MEMORY_FILE::MEMORY_FILE(const std::string& bytes) : bytes_(bytes.begin(), bytes.end()) {
  if (bytes_.empty()) {
    bytes_.push_back('\0');
    start_ = 1;
  }
  file_ = fmemopen(bytes_.data(), bytes_.size(), "r");
}

MEMORY_FILE::~MEMORY_FILE() {
  if (file_) fclose(file_);
}

FILE* MEMORY_FILE::rewound() {
  clearerr(file_);
  fseek(file_, start_, SEEK_SET);
  return file_;
}

namespace {

// The stream standard error had before the outermost capture: failures are
// reported there even from inside a capture.
FILE* real_stderr() {
  static FILE* const real = stderr;
  return real;
}

}  // namespace

LOG_CAPTURE::LOG_CAPTURE() {
  // Called for its side effect: it fixes the real stream before stderr is replaced.
  real_stderr();
  memory_ = open_memstream(&buffer_, &size_);
  if (!memory_) fuzz_fail("cannot capture the log");
  saved_ = stderr;
  stderr = memory_;
}

LOG_CAPTURE::~LOG_CAPTURE() {
  text();
  free(buffer_);
}

// Closing the stream makes buffer_ and size_ final, so the copy follows fclose; stderr goes back
// first so that it never names a closed stream.
const std::string& LOG_CAPTURE::text() {
  if (memory_) {
    stderr = saved_;
    fclose(memory_);
    memory_ = nullptr;
    text_.assign(buffer_, size_);
  }
  return text_;
}

namespace {

// Standard error as the process began: a replaying test captures descriptor
// 2, and a report written there would go with the capture.
const int initial_stderr = fcntl(2, F_DUPFD_CLOEXEC, 3);

}  // namespace

void fuzz_fail(const char* what, const std::string& detail) {
  FILE* out = initial_stderr >= 0 ? fdopen(initial_stderr, "w") : nullptr;
  if (!out) out = real_stderr();
  fprintf(out, "\nFUZZ PROPERTY BROKEN: %s\n", what);
  if (!detail.empty()) {
    fprintf(out, "detail (%zu bytes): ", detail.size());
    fwrite(detail.data(), 1, detail.size(), out);
    fputc('\n', out);
  }
  fflush(out);
  abort();
}

size_t count_occurrences(const std::string& haystack, const std::string& needle) {
  size_t count = 0;
  // Moving on by one counts overlaps: aa occurs twice in aaa.
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    count++;
  }
  return count;
}

REWRITTEN_FILE::REWRITTEN_FILE(const std::string& path) : path_(path) {
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0) fuzz_fail("cannot create a rewritten file", path);
}

REWRITTEN_FILE::~REWRITTEN_FILE() {
  if (fd_ >= 0) close(fd_);
}

// Truncating keeps the same file, so a reader that already has it open sees the new text; size_
// must return to 0 or append() would leave a hole at the front.
void REWRITTEN_FILE::rewrite(const std::string& bytes) {
  if (ftruncate(fd_, 0) != 0) fuzz_fail("cannot truncate a rewritten file", path_);
  size_ = 0;
  append(bytes);
}

void REWRITTEN_FILE::append(const std::string& bytes) {
  write_at(bytes, size_);
  size_ += static_cast<off_t>(bytes.size());
}

void REWRITTEN_FILE::write_at(const std::string& bytes, off_t offset) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = pwrite(fd_, bytes.data() + done, bytes.size() - done,
                       offset + static_cast<off_t>(done));
    if (n <= 0) fuzz_fail("cannot write a rewritten file", path_);
    done += static_cast<size_t>(n);
  }
}

namespace {

std::string& scratch_path() {
  static std::string path;
  return path;
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

void remove_scratch_directory() {
  // Leaves the directory first, then removes contents before their directory (FTW_DEPTH) and links
  // rather than their targets (FTW_PHYS).
  if (chdir("/") == 0) nftw(scratch_path().c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

void enter_scratch_directory(const char* tag) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kavlor_fuzz_" + tag + "_XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data()) || chdir(name.data()) != 0) {
    fuzz_fail("cannot make the scratch directory", pattern);
  }
  // The string is constructed before the atexit call, so it is destroyed only after the handler
  // that reads it. The abort() in fuzz_fail skips that handler, and the directory then stays.
  scratch_path() = name.data();
  atexit(remove_scratch_directory);
}
