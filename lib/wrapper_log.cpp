#include "lib/wrapper_log.h"

#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <string>

#include "lib/log_prefix.h"

namespace {

// Most lines fit; a longer one is formatted on the heap. Small, because the
// timer thread logs too and its stack is small.
constexpr size_t LINE_BUFFER_SIZE = 1024;
constexpr size_t PREFIX_BUFFER_SIZE = 96;  // a stamp of 64, " (", a pid, "): "

// Each thread keeps the stamp of the last second it logged in.
const SECOND_STAMP& stamp_of_this_second() {
  thread_local SECOND_STAMP stamp;
  stamp.move_to(time(nullptr));
  return stamp;
}

// Writes "stamp (pid): " into buf (at least PREFIX_BUFFER_SIZE bytes) and
// returns its length.
size_t format_prefix(char* buf) {
  const SECOND_STAMP& stamp = stamp_of_this_second();
  memcpy(buf, stamp.text(), stamp.size());
  size_t at = stamp.size();
  buf[at++] = ' ';
  buf[at++] = '(';
  char digits[16];
  size_t count = 0;
  // The magnitude as unsigned: a pid is positive, but nothing here may overflow.
  const long long pid = static_cast<long long>(getpid());
  unsigned long long rest = pid < 0 ? 0ULL - static_cast<unsigned long long>(pid)
                                    : static_cast<unsigned long long>(pid);
  do {
    digits[count++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (pid < 0) buf[at++] = '-';
  while (count > 0) buf[at++] = digits[--count];
  memcpy(buf + at, "): ", 3);
  return at + 3;
}

// Through the stream (tests put another in its place), in one call: the
// stream is unbuffered, so the whole line goes out in one write(2), and its
// lock keeps another thread's line out of it.
void write_whole(const char* data, size_t size) {
  fwrite(data, 1, size, stderr);
  fflush(stderr);
}

}  // namespace

void write_wrapper_log_prefix(FILE* f) {
  char prefix[PREFIX_BUFFER_SIZE];
  fwrite(prefix, 1, format_prefix(prefix), f);
}

int wrapper_log(const char* format, ...) {
  if (!format) return 0;
  char line[LINE_BUFFER_SIZE];
  const size_t prefix = format_prefix(line);
  const size_t room = sizeof(line) - prefix;
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = vsnprintf(line + prefix, room, format, args);
  va_end(args);
  // The stamp and the newline go out even when the message cannot be formatted.
  const size_t text = n < 0 ? 0 : static_cast<size_t>(n);
  if (text < room) {
    line[prefix + text] = '\n';
    write_whole(line, prefix + text + 1);
  } else {
    std::string long_line(prefix + text + 1, '\0');
    memcpy(&long_line[0], line, prefix);
    vsnprintf(&long_line[prefix], text + 1, format, again);
    long_line[prefix + text] = '\n';
    write_whole(long_line.data(), long_line.size());
  }
  va_end(again);
  return n;
}

void wrapper_log_text(const char* text, size_t size) {
  const char* end = static_cast<const char*>(memchr(text, '\0', size));
  if (end) size = static_cast<size_t>(end - text);
  char line[LINE_BUFFER_SIZE];
  const size_t prefix = format_prefix(line);
  if (prefix + size < sizeof(line)) {
    memcpy(line + prefix, text, size);
    line[prefix + size] = '\n';
    write_whole(line, prefix + size + 1);
  } else {
    std::string long_line(line, prefix);
    long_line.append(text, size);
    long_line += '\n';
    write_whole(long_line.data(), long_line.size());
  }
}
