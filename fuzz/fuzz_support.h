// Helpers shared by the fuzzers' inputs, which the fuzzers and the unit tests
// that replay the committed corpora both run: the choice of a reader, text as
// an open file without a file on the disk, a file kept open and rewritten for
// readers that take a path, what the code under test logs, and the ending of
// a run whose result broke a promise.
#ifndef KAVLOR_FUZZ_FUZZ_SUPPORT_H
#define KAVLOR_FUZZ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

// One input of a fuzzer that serves several readers: its first byte picks the
// reader (modulo `choices`), the rest is the text handed to it. An empty
// input picks reader 0 with an empty text.
struct FUZZ_INPUT {
  unsigned selector;
  std::string text;
};
FUZZ_INPUT split_selector(const uint8_t* data, size_t size, unsigned choices);

// The bytes as a FILE open for reading, without a file on the disk; closed
// with the object.
class MEMORY_FILE {
 public:
  explicit MEMORY_FILE(const std::string& bytes);
  ~MEMORY_FILE();
  MEMORY_FILE(const MEMORY_FILE&) = delete;
  MEMORY_FILE& operator=(const MEMORY_FILE&) = delete;

  bool ok() const { return file_ != nullptr; }
  // The file, positioned at its first byte.
  FILE* rewound();

 private:
  std::vector<char> bytes_;
  FILE* file_ = nullptr;
  long start_ = 0;  // 1 for an empty text (fmemopen wants one byte)
};

// Everything written to standard error through the `stderr` stream while the
// object lives (the wrapper log, the runtime log, the record readers' notes),
// kept in memory. Sanitizer and fuzzer reports still reach standard error.
class LOG_CAPTURE {
 public:
  LOG_CAPTURE();
  ~LOG_CAPTURE();
  LOG_CAPTURE(const LOG_CAPTURE&) = delete;
  LOG_CAPTURE& operator=(const LOG_CAPTURE&) = delete;

  // Ends the capture (once) and returns what was written.
  const std::string& text();

 private:
  FILE* saved_ = nullptr;
  FILE* memory_ = nullptr;
  char* buffer_ = nullptr;
  size_t size_ = 0;
  std::string text_;
};

// A promise of the code under test broke: writes `what` (and `detail`, which
// may hold any bytes) to the real standard error and aborts, so the fuzzer
// keeps the input and a replaying test fails.
[[noreturn]] void fuzz_fail(const char* what, const std::string& detail = "");
inline void fuzz_check(bool holds, const char* what, const std::string& detail = "") {
  if (!holds) fuzz_fail(what, detail);
}

// The number of times `needle` (not empty) occurs in `haystack`.
size_t count_occurrences(const std::string& haystack, const std::string& needle);

// A file at `path` kept open for the life of the object; rewrite() replaces
// its content in place, so a reader that takes a path reads new text on every
// run without a file being created.
class REWRITTEN_FILE {
 public:
  explicit REWRITTEN_FILE(const std::string& path);
  ~REWRITTEN_FILE();
  REWRITTEN_FILE(const REWRITTEN_FILE&) = delete;
  REWRITTEN_FILE& operator=(const REWRITTEN_FILE&) = delete;

  // Aborts when the file cannot be written.
  void rewrite(const std::string& bytes);
  // Adds bytes at the end, as a writer that appends does.
  void append(const std::string& bytes);
  const std::string& path() const { return path_; }

 private:
  void write_at(const std::string& bytes, off_t offset);

  std::string path_;
  int fd_ = -1;
  off_t size_ = 0;
};

// Makes a fresh directory under TMPDIR (or /tmp), named after `tag`, the
// current directory; it is removed with its files when the process exits.
// Readers of the slot's files work there. Aborts when it cannot be made.
void enter_scratch_directory(const char* tag);

#endif  // KAVLOR_FUZZ_FUZZ_SUPPORT_H
