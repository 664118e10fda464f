#include "lib/log_prefix.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "lib/str_util.h"

char* format_log_prefix(char* buf, size_t size) {
  if (size == 0) return buf;
  time_t now = time(nullptr);
  if (now == static_cast<time_t>(-1)) {
    strlcpy(buf, "time() failed", size);
    return buf;
  }
  struct tm tm_now;
  if (!localtime_r(&now, &tm_now)) {
    strlcpy(buf, "localtime() failed", size);
    return buf;
  }
  char clock[64];
  if (strftime(clock, sizeof(clock), "%H:%M:%S", &tm_now) == 0) {
    strlcpy(buf, "strftime() failed", size);
    return buf;
  }
  if (snprintf(buf, size, "%s (%d):", clock, static_cast<int>(getpid())) < 0) {
    strlcpy(buf, "sprintf() failed", size);
  }
  return buf;
}
