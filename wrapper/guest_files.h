// The files through which the guest talks to the wrapper: plain names in the
// directory "shared" of the slot directory. Guest files are untrusted: they
// are read only when they are regular files, never through a symbolic link,
// so a guest cannot make the wrapper read, upload or send a host file.
#ifndef KAVLOR_WRAPPER_GUEST_FILES_H
#define KAVLOR_WRAPPER_GUEST_FILES_H

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

struct VBOX_JOB;

// Names of "shared" have fewer bytes than this.
constexpr size_t GUEST_FILE_NAME_MAX = 256;
// The longest message a trigger file may pass on, in bytes; a longer one is
// refused, never read whole.
constexpr size_t TRIGGER_MESSAGE_MAX = 4096;

// True for a name that stays inside its directory: not empty, not "." or
// "..", no "/", and fewer than GUEST_FILE_NAME_MAX bytes.
bool is_plain_file_name(const std::string& name);

// Removes from the job every guest file name that is not plain (see
// is_plain_file_name), logging one line for each; an empty single name
// means "none" and is kept. Names copied into "shared" are checked the same
// way.
void refuse_unsafe_file_names(VBOX_JOB& job);

// "shared/" followed by `name`.
std::string shared_path(const std::string& name);

// False for an empty name; otherwise whether "shared/<name>" exists.
bool exists_in_shared(const std::string& name);

// True when "shared/<name>" is a regular file itself (a link is not).
bool is_regular_in_shared(const std::string& name);

// Opens "shared/<name>" for reading when it is a regular file, without
// following a symbolic link. Null otherwise; a file that exists but is
// refused is logged.
FILE* open_in_shared(const std::string& name);

// The whole of "shared/<name>" (see open_in_shared), when it has at most
// `max_bytes` bytes: 0, ERR_FOPEN, ERR_READ, or ERR_FILE_TOO_BIG (then at
// most max_bytes + 1 bytes were read, and `out` is empty).
int read_shared_file_string(const std::string& name, std::string& out,
                            size_t max_bytes = SIZE_MAX);

// Reads a trigger file of "shared": line 1 gives `value` (a decimal number,
// blanks around it allowed; an empty line or none means 0), line 2 the
// notice flag (atoi non-zero), every further line is appended to `message`
// as read. value = 0 and message = "" first; an unreadable file leaves them
// so, and `notice` keeps what the caller gave it. False (and a log line)
// when line 1 holds something that is not a number; value is then 0.
// A message longer than TRIGGER_MESSAGE_MAX is refused with a log line
// (message "", the rest of the file unread).
bool read_trigger_file(const std::string& name, int& value, bool& notice,
                       std::string& message);

// What one look at a file saw, without following a link: its identity,
// size, type and modification time. A file the guest is still writing looks
// different at the next look; a file replaced by another has another
// identity.
struct FILE_LOOK {
  bool seen = false;  // the file was there at the look
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  uint32_t mode = 0;
  int64_t mtime_seconds = 0;
  int64_t mtime_nanoseconds = 0;
};
bool operator==(const FILE_LOOK& a, const FILE_LOOK& b);

// A look at `path` now (`seen` false when there is nothing).
FILE_LOOK look_at(const std::string& path);
// A look at "shared/<name>" now; nothing is seen for an empty name.
FILE_LOOK look_in_shared(const std::string& name);

// True when "shared/<name>" is there and looks as it did at `last`, the
// previous look; `last` becomes this look. A file that has just appeared or
// changed is thus acted on one look later, once the guest has finished
// writing it.
bool unchanged_since_last_look(const std::string& name, FILE_LOOK& last);

// Reads the progress file `name` of "shared" from its last 32 bytes: the last
// line that begins with a finite number gives `fraction` (0 when none),
// clamped to 0..1. False when the file cannot be opened (fraction untouched).
bool read_fraction_done_file(const std::string& name, double& fraction);

#endif  // KAVLOR_WRAPPER_GUEST_FILES_H
