/*
 * Writes the crash report with write() and the backtrace functions instead of stdio, so that it
 * can run inside a signal handler; prepare_stack_trace() has to run earlier, while allocating
 * memory is still allowed.
 */
#include <execinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/diagnostics_backtrace.h"

namespace {
constexpr int MAX_FRAMES = 64;
}  // namespace

void safe_write_text(int fd, const char* text) {
  size_t len = strlen(text);
  while (len > 0) {
    ssize_t n = write(fd, text, len);
    // An interrupted write is tried again and a partial one continues after the bytes already
    // written; other failures end the output quietly.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    len -= static_cast<size_t>(n);
  }
}

// Decimal digits without the formatted-output functions, which are not safe
// in a signal handler.
void safe_write_number(int fd, int value) {
  char digits[16];
  char* p = digits + sizeof digits;
  *--p = 0;
  // Negating as unsigned also covers INT_MIN: -2147483648 becomes 2147483648, which an int cannot
  // hold.
  unsigned int v = value < 0 ? 0u - static_cast<unsigned int>(value)
                             : static_cast<unsigned int>(value);
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  if (value < 0) *--p = '-';
  safe_write_text(fd, p);
}

void prepare_stack_trace() {
  // The first backtrace() loads the unwinder, which allocates.
  void* frames[1];
  backtrace(frames, 1);
}

void write_stack_trace(int fd) {
  void* frames[MAX_FRAMES];
  int n = backtrace(frames, MAX_FRAMES);
  safe_write_text(fd, "Stack trace (");
  safe_write_number(fd, n);
  safe_write_text(fd, " frames):\n");
  backtrace_symbols_fd(frames, n, fd);
}
