// The prefix of every runtime message: local time and process id.
#include <cstdio>
#include <cstdarg>
#include <cstring>

#include "lib/log_prefix.h"
#include "runtime/runtime_log.h"
#include "runtime/zivra_api.h"

char* zivra_log_prefix(char* buf, int len) {
  if (len <= 0) return buf;
  return format_log_prefix(buf, static_cast<size_t>(len));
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
