#include "lib/log_prefix.h"

#include <unistd.h>

#include <cstdio>

#include "lib/str_util.h"

bool format_local_time(time_t now, const char* format, char* buf, size_t size) {
  if (size == 0) return false;
  if (now == static_cast<time_t>(-1)) {
    strlcpy(buf, "time() failed", size);
    return false;
  }
  struct tm tm_now;
  if (!localtime_r(&now, &tm_now)) {
    strlcpy(buf, "localtime() failed", size);
    return false;
  }
  // The callers' formats are literals, checked where they are written (the
  // declaration carries the strftime format attribute).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  size_t written = strftime(buf, size, format, &tm_now);
#pragma GCC diagnostic pop
  if (written == 0) {
    strlcpy(buf, "strftime() failed", size);
    return false;
  }
  return true;
}

char* format_log_prefix(char* buf, size_t size) {
  if (size == 0) return buf;
  char clock[64];
  if (!format_local_time(time(nullptr), "%H:%M:%S", clock, sizeof(clock))) {
    strlcpy(buf, clock, size);
    return buf;
  }
  if (snprintf(buf, size, "%s (%d):", clock, static_cast<int>(getpid())) < 0) {
    strlcpy(buf, "sprintf() failed", size);
  }
  return buf;
}
