// Following VBox.log: one stat per poll while the log stands still, one read of
// the new bytes when it grew.
#include "vbox/vm_log_follower.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "lib/file_util.h"
#include "vbox/vbox_logs.h"

namespace {

// Where the text of a tail of buffer_size bytes begins once its cut first
// line is gone (the tail readers' rule): its size when it holds no newline.
size_t after_cut_line(std::string_view tail, unsigned int buffer_size) {
  if (tail.size() < buffer_size - VM_LOG_CUT_LINE_MARGIN) return 0;
  const size_t newline = tail.find('\n');
  return newline == std::string_view::npos ? tail.size() : newline + 1;
}

// The window of the last bytes is trimmed back to the detectors' tail only
// once it holds twice that: the tail moves without moving its bytes.
constexpr size_t WINDOW_LIMIT = 2 * VM_LOG_DETECTOR_TAIL_SIZE;

}  // namespace

void VM_LOG_FOLLOWER::forget_file() {
  file_.reset();
  offset_ = 0;
}

bool VM_LOG_FOLLOWER::open_afresh(const std::string& path) {
  forget_file();
  window_.clear();
  window_begin_ = 0;
  tail_begin_ = 0;
  guest_out_of_memory_at_ = -1;
  pending_.clear();
  inside_long_line_ = false;
  file_.reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!file_.valid() || fstat(file_.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    forget_file();
    return false;
  }
  device_ = st.st_dev;
  inode_ = st.st_ino;
  return true;
}

void VM_LOG_FOLLOWER::take_lines(const char* data, size_t size) {
  if (inside_long_line_) {
    const char* newline = static_cast<const char*>(memchr(data, '\n', size));
    if (!newline) return;
    inside_long_line_ = false;
    size -= static_cast<size_t>(newline + 1 - data);
    data = newline + 1;
  }
  size_t complete = size;
  while (complete > 0 && data[complete - 1] != '\n') --complete;
  if (complete > 0) {
    new_lines_.assign(pending_);
    new_lines_.append(data, complete);
    pending_.clear();
  }
  pending_.append(data + complete, size - complete);
  if (pending_.size() > VM_LOG_GUEST_TAIL_SIZE) {
    pending_.clear();
    inside_long_line_ = true;
  }
}

void VM_LOG_FOLLOWER::keep_last_bytes(const char* data, size_t size, bool afresh) {
  const size_t taken = size > VM_LOG_DETECTOR_TAIL_SIZE ? VM_LOG_DETECTOR_TAIL_SIZE : size;
  if (afresh || size >= VM_LOG_DETECTOR_TAIL_SIZE) window_.clear();
  // The bytes the window ended with that a report could begin in: a report
  // cut by the last read is completed by this one.
  const size_t overlap = GUEST_OUT_OF_MEMORY_TEXT_SIZE - 1;
  const size_t scan_from = window_.size() > overlap ? window_.size() - overlap : 0;
  window_.append(data + size - taken, taken);
  window_begin_ = offset_ - static_cast<int64_t>(window_.size());
  note_guest_out_of_memory(scan_from);
  if (window_.size() > WINDOW_LIMIT) {
    const size_t dropped = window_.size() - VM_LOG_DETECTOR_TAIL_SIZE;
    window_.erase(0, dropped);
    window_begin_ += static_cast<int64_t>(dropped);
  }
  const size_t tail_start =
      window_.size() > VM_LOG_DETECTOR_TAIL_SIZE ? window_.size() - VM_LOG_DETECTOR_TAIL_SIZE : 0;
  tail_begin_ = tail_start + after_cut_line(std::string_view(window_).substr(tail_start),
                                            VM_LOG_DETECTOR_TAIL_SIZE);
}

void VM_LOG_FOLLOWER::note_guest_out_of_memory(size_t from) {
  const std::string_view window(window_);
  for (size_t at = window.find(GUEST_OUT_OF_MEMORY_TEXT, from); at != std::string_view::npos;
       at = window.find(GUEST_OUT_OF_MEMORY_TEXT, at + 1)) {
    guest_out_of_memory_at_ = window_begin_ + static_cast<int64_t>(at);
  }
}

bool VM_LOG_FOLLOWER::tail_holds_guest_out_of_memory() const {
  return guest_out_of_memory_at_ >= 0 &&
         guest_out_of_memory_at_ >= window_begin_ + static_cast<int64_t>(tail_begin_);
}

bool VM_LOG_FOLLOWER::follow(const std::string& path) {
  new_lines_.clear();
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    // Gone (the VM was removed, or its log is being replaced): the next file
    // there is a new one.
    forget_file();
    return false;
  }
  bool afresh = !file_.valid() || st.st_dev != device_ || st.st_ino != inode_ ||
                static_cast<int64_t>(st.st_size) < offset_;
  if (afresh && !open_afresh(path)) return true;
  const int64_t size = static_cast<int64_t>(st.st_size);
  if (!afresh && size == offset_) return true;
  // More than the copier's tail at once: as a tail read would, take only the
  // last of it, the line it cuts into dropped.
  const bool whole_tail = afresh || size - offset_ > VM_LOG_GUEST_TAIL_SIZE;
  const int64_t from = whole_tail && size > VM_LOG_GUEST_TAIL_SIZE
                           ? size - VM_LOG_GUEST_TAIL_SIZE
                           : (whole_tail ? 0 : offset_);
  chunk_.resize(static_cast<size_t>(size - from));
  chunk_.resize(read_at(file_.get(), &chunk_[0], chunk_.size(), from));
  offset_ = from + static_cast<int64_t>(chunk_.size());
  keep_last_bytes(chunk_.data(), chunk_.size(), whole_tail);
  if (whole_tail) {
    pending_.clear();
    inside_long_line_ = false;
    const size_t start = after_cut_line(chunk_, VM_LOG_GUEST_TAIL_SIZE);
    // A tail with no newline at all lies inside one long line.
    if (start == chunk_.size() && start != 0 && chunk_.back() != '\n') inside_long_line_ = true;
    take_lines(chunk_.data() + start, chunk_.size() - start);
  } else {
    take_lines(chunk_.data(), chunk_.size());
  }
  return true;
}
