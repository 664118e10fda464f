// VBox.log followed from poll to poll: each call reads only the bytes the file
// gained since the one before, so a log of hundreds of kilobytes costs a poll no
// more than a new one, while the detectors' tail and the guest messages come
// out as the tail readers would give them.
#ifndef KAVLOR_VBOX_VM_LOG_FOLLOWER_H
#define KAVLOR_VBOX_VM_LOG_FOLLOWER_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/fd_owner.h"

class VM_LOG_FOLLOWER {
 public:
  VM_LOG_FOLLOWER() = default;
  VM_LOG_FOLLOWER(const VM_LOG_FOLLOWER&) = delete;
  VM_LOG_FOLLOWER& operator=(const VM_LOG_FOLLOWER&) = delete;

  // Reads what the file at path gained since the last call, keeping it open
  // in between. The file is read afresh, as on a first call, when another file
  // took its place (VirtualBox starts a new VBox.log for every run) or when it
  // shrank. False, nothing changed, when there is no file at path; a file that
  // is there but cannot be read gives true, an empty tail and no lines.
  bool follow(const std::string& path);

  // The last 8192 bytes of the file less their cut first line: what the tail
  // reader gives for 8192 bytes, the input of the log-failure detectors. It
  // stays valid until the next call.
  std::string_view detector_tail() const {
    return std::string_view(window_).substr(tail_begin_);
  }

  // Whether detector_tail() holds the guest's out-of-memory report. Known
  // from the new bytes of each call, without a scan of the whole tail.
  bool tail_holds_guest_out_of_memory() const;

  // The lines (each with its newline) the last call completed, oldest first.
  // A line counts once its newline is there. A file read afresh, and more than
  // 16384 new bytes at once, give only the complete lines of the last 16384
  // bytes less their cut first line, as the guest-log copier's tail would
  // hold them; a line longer than that is never given.
  const std::string& new_lines() const { return new_lines_; }

 private:
  bool open_afresh(const std::string& path);
  void forget_file();
  void take_lines(const char* data, size_t size);
  void keep_last_bytes(const char* data, size_t size, bool afresh);
  void note_guest_out_of_memory(size_t from);

  FD_OWNER file_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  int64_t offset_ = 0;     // bytes of the file read so far
  std::string window_;     // the last bytes of the file, at most 16384
  int64_t window_begin_ = 0;  // where in the file window_ begins
  size_t tail_begin_ = 0;     // where in window_ the detectors' tail begins
  int64_t guest_out_of_memory_at_ = -1;  // in the file: the last report read, -1 none
  std::string pending_;    // the text after the last newline read
  bool inside_long_line_ = false;  // pending_ overflowed: skip to the next newline
  std::string chunk_;      // the bytes of one read, kept for its buffer
  std::string new_lines_;
};

#endif  // KAVLOR_VBOX_VM_LOG_FOLLOWER_H
