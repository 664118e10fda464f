// The prefix of every runtime message: local time and process id.
#include <unistd.h>

#include <cstdio>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include "lib/str_util.h"
#include "runtime/runtime_log.h"
#include "runtime/zivra_api.h"

char* zivra_log_prefix(char* buf, int len) {
  if (len <= 0) return buf;
  size_t size = static_cast<size_t>(len);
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

void runtime_log(const char* format, ...) {
  char line[1024];
  zivra_log_prefix(line, sizeof(line));
  size_t used = strlen(line);
  va_list args;
  va_start(args, format);
  vsnprintf(line + used, sizeof(line) - used, format, args);
  va_end(args);
  fputs(line, stderr);
}
