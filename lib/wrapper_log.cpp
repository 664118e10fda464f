#include "lib/wrapper_log.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>

void write_wrapper_log_prefix(FILE* f) {
  char stamp[255];
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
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
