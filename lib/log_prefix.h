// The local-time stamps of log lines: the prefix of the runtime's messages on
// standard error (which the reader of the client's init data uses too) and
// the stamp of the wrapper log line.
#ifndef KAVLOR_LIB_LOG_PREFIX_H
#define KAVLOR_LIB_LOG_PREFIX_H

#include <cstddef>
#include <ctime>

// Writes the local time of `now` formatted with the strftime `format` into
// `buf` (at most `size` bytes, always terminated when `size` is not 0). A
// clock that could not be read ((time_t)-1), a time that has no local form
// and a stamp that does not fit give "time() failed", "localtime() failed"
// and "strftime() failed" instead, never an uninitialised text. Returns
// false on such a failure.
bool format_local_time(time_t now, const char* format, char* buf, size_t size)
    __attribute__((format(strftime, 2, 0)));

// The wrapper log's stamp, "%Y-%m-%d %H:%M:%S" in local time, as
// format_local_time gives it, kept from one second to the next. Formatting
// it (the zone rules, strftime) costs more than the rest of a line, and a
// job logs a line or two a second: later in the same local minute only the
// seconds are written again.
class SECOND_STAMP {
 public:
  // Makes the stamp that of `now`.
  void move_to(time_t now);
  const char* text() const { return text_; }
  size_t size() const { return size_; }

 private:
  bool advance_within_minute(time_t now);

  bool valid_ = false;
  bool formatted_ = false;  // text_ is a stamp, not the name of a failed call
  time_t second_ = 0;
  char text_[64] = "";
  size_t size_ = 0;
};

// Writes the local time "%H:%M:%S", a blank and the process id in
// parentheses, then a colon ("14:03:07 (4242):"), into `buf`: at most `size`
// bytes, always terminated when `size` is not 0. When a call on the way
// fails, the text names it instead ("time() failed", "localtime() failed",
// "strftime() failed", "sprintf() failed"). Returns `buf`.
char* format_log_prefix(char* buf, size_t size);

#endif  // KAVLOR_LIB_LOG_PREFIX_H
