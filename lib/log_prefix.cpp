#include "lib/log_prefix.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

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

// Zones change their offsets, and leap seconds fall, only at the end of a
// minute, where the whole stamp is formatted again.
bool SECOND_STAMP::advance_within_minute(time_t now) {
  if (!formatted_ || now <= second_ || now - second_ >= 60) return false;
  char* digits = text_ + size_ - 2;
  const int seconds =
      (digits[0] - '0') * 10 + (digits[1] - '0') + static_cast<int>(now - second_);
  if (seconds > 59) return false;
  digits[0] = static_cast<char>('0' + seconds / 10);
  digits[1] = static_cast<char>('0' + seconds % 10);
  second_ = now;
  return true;
}

void SECOND_STAMP::move_to(time_t now) {
  if (valid_ && now == second_) return;
  if (advance_within_minute(now)) return;
  formatted_ = format_local_time(now, "%Y-%m-%d %H:%M:%S", text_, sizeof(text_));
  size_ = strlen(text_);
  second_ = now;
  valid_ = true;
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
