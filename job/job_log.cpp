/*
 * Builds the whole line in memory, stamp and process id first, and passes it to standard error in
 * a single fputs.
 */
#include "job/job_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>
#include <unistd.h>

void job_log(const char* format, ...) {
  char stamp[256] = "";
  time_t now = time(nullptr);
  struct tm tm_now;
  if (localtime_r(&now, &tm_now)) strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &tm_now);
  char head[300];
  snprintf(head, sizeof(head), "%s (%d): ", stamp, static_cast<int>(getpid()));

  va_list ap;
  va_start(ap, format);
  va_list copy;
  va_copy(copy, ap);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string line(head);
  // The measured length leaves out the terminator, so "ab" needs 3 bytes; after a format error n
  // is negative and the head stands alone.
  if (n > 0) {
    std::string text(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(&text[0], text.size(), format, ap);
    text.resize(static_cast<size_t>(n));
    line += text;
  }
  va_end(ap);
  line += '\n';
  fputs(line.c_str(), stderr);
}
