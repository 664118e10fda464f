#include "lib/wrapper_log.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "lib/log_prefix.h"

void write_wrapper_log_prefix(FILE* f) {
  char stamp[64];
  // A failed clock names itself in the stamp rather than printing garbage.
  format_local_time(time(nullptr), "%Y-%m-%d %H:%M:%S", stamp, sizeof(stamp));
  fprintf(f, "%s (%d): ", stamp, static_cast<int>(getpid()));
}

int wrapper_log(const char* format, ...) {
  if (!format) return 0;
  write_wrapper_log_prefix(stderr);
  va_list args;
  va_start(args, format);
  int n = vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
  fflush(stderr);
  return n;
}
