// The prefix of every runtime message: local time and process id.
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "lib/diagnostics_backtrace.h"
#include "lib/log_prefix.h"
#include "runtime/runtime_log.h"
#include "runtime/runtime_state.h"
#include "runtime/zivra_api.h"

namespace {

// Seconds east of UTC of the local time, as last converted; lock-free.
std::atomic<long> kept_utc_offset{0};

// With act_on_control a suspend holds the worker in its SIGALRM handler,
// wherever it was: perhaps inside the C library's time-zone conversion,
// whose lock the timer thread would then wait for without end.
bool worker_may_be_held() {
  return runtime.options.act_on_control && zivra_status.suspended;
}

// The prefix from the clock and the kept offset alone, without the C
// library's time-zone lock.
void prefix_from_kept_offset(char* buf, size_t size) {
  time_t now = time(nullptr);
  if (now == static_cast<time_t>(-1)) {
    snprintf(buf, size, "time() failed");
    return;
  }
  long long seconds = (static_cast<long long>(now) + kept_utc_offset.load()) % 86400;
  if (seconds < 0) seconds += 86400;
  snprintf(buf, size, "%02lld:%02lld:%02lld (%d):", seconds / 3600, seconds / 60 % 60,
           seconds % 60, static_cast<int>(getpid()));
}

void prefix_for_log_line(char* buf, size_t size) {
  if (worker_may_be_held()) {
    prefix_from_kept_offset(buf, size);
    return;
  }
  format_log_prefix(buf, size);
  keep_local_time_offset();
}

}  // namespace

void keep_local_time_offset() {
  time_t now = time(nullptr);
  struct tm local;
  if (now != static_cast<time_t>(-1) && localtime_r(&now, &local)) {
    kept_utc_offset = local.tm_gmtoff;
  }
}

char* zivra_log_prefix(char* buf, int len) {
  if (len <= 0) return buf;
  return format_log_prefix(buf, static_cast<size_t>(len));
}

void runtime_log(const char* format, ...) {
  char line[1024];
  prefix_for_log_line(line, sizeof(line));
  size_t used = strlen(line);
  va_list args;
  va_start(args, format);
  vsnprintf(line + used, sizeof(line) - used, format, args);
  va_end(args);
  // Straight to the descriptor, past the stream and its lock: the worker may
  // be held in its SIGALRM handler while it has standard error locked, and
  // the timer thread must still be able to log (the stream is unbuffered, so
  // the order of lines is kept).
  safe_write_text(STDERR_FILENO, line);
}
