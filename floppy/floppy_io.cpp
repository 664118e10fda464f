/*
 * Passes text messages between two sides through one image file, where each direction has a text
 * area and a flag byte. The constructor works out the offsets, opens the image and zeroes it
 * unless told not to. After that send() fills the output area and raises its flag, and receive()
 * reads the input area and lowers its flag, both polling in wait_for_sync() when waiting is on.
 * Failed calls record their code through set_error(), and a pending code makes ready() refuse
 * further work until clear_error().
 */
#include "floppy/floppy_io.h"

#include <algorithm>
#include <cmath>

#include "lib/time_util.h"

namespace DorselNS {

namespace {

constexpr int kImageSize = 0x7000;
constexpr int kDefaultTimeout = 5;
constexpr double kSyncPollSeconds = 0.25;

const char kSyncStreamText[] =
    "I/O Stream reported no-good state while waiting for sync!";
const char kReceiveStreamText[] =
    "I/O Stream reported no-good state while receiving!";
const char kSendStreamText[] =
    "I/O Stream reported no-good state while sending!";
const char kTimeoutText[] = "Timed-out while waiting for sync!";
const char kCreateText[] = "Error while creating floppy I/O file!";
const char kNoCreateText[] =
    "Error while creating floppy I/O file, because it wasn't found even though "
    "F_NOCREATE was specified!";
const char kNotReadyText[] = "Stream is not ready!";

long long whole_seconds_now() {
  // The monotonic clock: a step of the wall clock must not cut a wait short
  // nor stretch it.
  return static_cast<long long>(std::floor(monotonic_time()));
}

}  // namespace

// The full text is built here so that what(), which is noexcept, only hands out a pointer that
// lives as long as the exception.
DorselException::DorselException(int code_, const std::string& message_)
    : code(code_),
      message(message_),
      what_text_(message_ + ". Error code = " + std::to_string(code_)) {}

const char* DorselException::what() const noexcept {
  return what_text_.c_str();
}

Dorsel::Dorsel(const char* filename, int flags)
    : wait_sync((flags & F_WAITSYNC) != 0),
      timeout(kDefaultTimeout),
      error_code(0),
      use_exceptions((flags & F_THROW) != 0),
      image_size(kImageSize) {
  // The layout comes first so that a failed object has defined offsets too.
  set_layout((flags & F_GUEST) != 0);
  // The flags go by pointer because open_image() clears F_NORESET for an image it had to create,
  // and the next line must see that change.
  if (!open_image(filename, &flags)) return;
  if (!(flags & F_NORESET)) reset();
}

Dorsel::~Dorsel() { stream.close(); }

bool Dorsel::open_image(const char* filename, int* flags) {
  if (!(*flags & F_NOCREATE)) {
    if (stream.create(filename)) return true;
    set_error(E_CREATE, kCreateText);
    return false;
  }
  if (stream.open_existing(filename)) return true;
  if (!stream.create(filename)) {
    set_error(E_CREATE, kNoCreateText);
    return false;
  }
  // A fresh image holds no messages yet: it is always zeroed.
  *flags &= ~F_NORESET;
  return true;
}

void Dorsel::set_layout(bool guest) {
  // 28672 / 2 - 1 = 14335, so the two areas end at 28670, just where the two control bytes begin.
  in_size = image_size / 2 - 1;
  out_size = in_size;
  const int first_area = 0;
  const int second_area = in_size;
  const int first_ctrl = image_size - 2;
  const int second_ctrl = image_size - 1;
  out_offset = guest ? second_area : first_area;
  in_offset = guest ? first_area : second_area;
  ctrl_out_offset = guest ? second_ctrl : first_ctrl;
  ctrl_in_offset = guest ? first_ctrl : second_ctrl;
}

bool Dorsel::ready() const { return error_code == 0 && stream.good(); }

void Dorsel::reset() {
  if (!ready()) {
    set_error(E_NOT_READY, kNotReadyText);
    return;
  }
  const std::string zeros(static_cast<size_t>(image_size), '\0');
  // A failed write sets no error code here; the stream's sticky failure is what makes ready()
  // false.
  stream.write_at(0, zeros.data(), zeros.size());
}

int Dorsel::send(const std::string& data) {
  std::string area(static_cast<size_t>(out_size), '\0');
  if (!ready()) return set_error(E_NOT_READY, kNotReadyText);
  // One byte is kept back for the closing zero: 20000 bytes of data are cut to 14334.
  const size_t count = std::min(data.size(), area.size() - 1);
  data.copy(&area[0], count);

  const char raised = 1;
  // The whole area is written, not just the text, so that nothing of a longer earlier message
  // remains behind a shorter one.
  if (!stream.write_at(out_offset, area.data(), area.size())) {
    return set_error(E_BAD_STREAM, kSendStreamText);
  }
  // A message whose control byte never reached the image is not sent.
  if (!stream.write_at(ctrl_out_offset, &raised, 1)) {
    return set_error(E_BAD_STREAM, kSendStreamText);
  }
  if (wait_sync) {
    // A timeout here comes after the message was placed: the text and its raised control byte stay
    // in the image, and the other side may still take them.
    const int status = wait_for_sync(ctrl_out_offset, 0, timeout);
    if (status < 0) return status;
  }
  return static_cast<int>(count);
}

int Dorsel::receive(std::string* out) {
  if (!ready()) return set_error(E_NOT_READY, kNotReadyText);
  // Without wait_sync the control byte is not looked at, so the call returns whatever text the
  // area holds, and 0 for a zeroed one.
  if (wait_sync) {
    const int status = wait_for_sync(ctrl_in_offset, 1, timeout);
    if (status < 0) return status;
  }
  std::string area(static_cast<size_t>(in_size), '\0');
  const char lowered = 0;
  // The control byte is lowered only for a message that was read whole.
  if (!stream.read_at(in_offset, &area[0], area.size()) ||
      !stream.write_at(ctrl_in_offset, &lowered, 1)) {
    return set_error(E_BAD_STREAM, kReceiveStreamText);
  }
  // With no zero byte in the area, find() gives npos and assign() takes all 14335 bytes.
  const size_t end = area.find('\0');
  out->assign(area, 0, end);
  return static_cast<int>(out->size());
}

std::string Dorsel::receive() {
  // After an error nothing was received: an earlier message must not come
  // back as if it were new.
  std::string text;
  if (receive(&text) < 0) return std::string();
  return text;
}

int Dorsel::wait_for_sync(int offset, char state, int timeout_seconds) {
  const long long deadline = whole_seconds_now() + timeout_seconds;
  for (;;) {
    // Whole seconds are compared, so the test must be strict: a wait of 5 begun at 10.9 has
    // deadline 15 and ends at 16.0, after 5.1 s, while ">=" would end it after 4.1 s.
    if (timeout_seconds != 0 && whole_seconds_now() > deadline) {
      return set_error(E_SYNC_TIMEOUT, kTimeoutText);
    }
    if (!stream.good()) return set_error(E_BAD_STREAM, kSyncStreamText);
    char byte = 0;
    // A failed read is not reported at once: it leaves the stream not good, which the next turn
    // finds after the sleep.
    if (stream.read_at(offset, &byte, 1) && byte == state) return 0;
    zivra_sleep(kSyncPollSeconds);
  }
}

int Dorsel::set_error(int code, const std::string& message) {
  error_code = code;
  error_text = error_text.empty() ? message
                                  : message + " (" + error_text + ")";
  // Code and text are stored before the throw, so a caller that catches it still finds both in the
  // object.
  if (use_exceptions) throw DorselException(code, message);
  return code;
}

void Dorsel::clear_error() {
  error_code = 0;
  error_text.clear();
  // ready() checks the stream's state as well as error_code, so both must be cleared.
  stream.clear();
}

}  // namespace DorselNS
