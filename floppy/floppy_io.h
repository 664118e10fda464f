// The floppy I/O channel: a floppy-disk image attached to the VM that serves
// as a two-way mailbox between the host and the guest's agent.
//
// Image layout (28672 bytes):
//   0      14335 bytes  host to guest area
//   14335  14335 bytes  guest to host area
//   28670  1 byte       control byte of the host to guest area
//   28671  1 byte       control byte of the guest to host area
// A message is text padded with zero bytes to the area's full size, at most
// 14334 text bytes, so a zero byte always follows it. A control byte is 1
// while a message written into its area waits to be read, 0 once the reader
// has taken it. Data is written before its control byte.
#ifndef KAVLOR_FLOPPY_FLOPPY_IO_H
#define KAVLOR_FLOPPY_FLOPPY_IO_H

#include <exception>
#include <string>

#include "floppy/image_file.h"

namespace DorselNS {

// Open flags, combined with "or".
enum : int {
  F_NORESET = 1,   // do not zero the image after opening
  F_NOCREATE = 2,  // keep an existing image; create (and zero) a missing one
  F_WAITSYNC = 4,  // wait for the other side at every send and receive
  F_THROW = 8,     // throw DorselException on every error
  F_GUEST = 16,    // the guest's view: its output is the host's input
};

// Error codes of the channel (its own, not the system-wide status codes).
enum : int {
  E_BAD_STREAM = -1,    // the image could not be read or written
  E_SYNC_TIMEOUT = -2,  // the other side did not answer in time
  E_CREATE = -3,        // the image could not be opened or created
  E_NOT_READY = -4,     // an earlier error is still pending
};

// Thrown instead of returning an error code when the channel was opened with
// F_THROW. what() is the message followed by ". Error code = " and the code.
class DorselException : public std::exception {
 public:
  DorselException(int code, const std::string& message);
  const char* what() const noexcept override;

  int code;
  std::string message;

 private:
  std::string what_text_;
};

class Dorsel {
 public:
  // Opens the image, or creates it with mode 0600: truncated and zeroed
  // unless the flags say otherwise. Every failure leaves the object not
  // ready (error_code < 0), or throws with F_THROW.
  Dorsel(const char* filename, int flags);
  virtual ~Dorsel();
  Dorsel(const Dorsel&) = delete;
  Dorsel& operator=(const Dorsel&) = delete;

  // True when no error is pending and the image can be read and written.
  bool ready() const;

  // Writes data (its first 14334 bytes, padded with zeros) into the output
  // area and raises the output control byte; with wait_sync, then waits for
  // the other side to lower it. Returns the number of text bytes placed, or
  // a negative error code.
  int send(const std::string& data);

  // Takes the text of the input area (up to its first zero byte) into *out
  // and lowers the input control byte; with wait_sync, first waits for the
  // other side to raise it. Returns the length of the text, or a negative
  // error code, in which case *out is left alone.
  int receive(std::string* out);

  // The text receive(std::string*) takes, or the empty string after an error.
  std::string receive();

  // Zeroes the whole image; error E_NOT_READY when the object is not ready.
  // A failed write leaves the object not ready.
  void reset();

  // Waits until the byte at offset equals state, polling every 0.25 s, for at
  // least timeout seconds (0: forever). Returns 0, or E_SYNC_TIMEOUT, or
  // E_BAD_STREAM when the image cannot be read.
  int wait_for_sync(int offset, char state, int timeout);

  // Records an error: error_code = code, and message becomes error_text with
  // the earlier text, if any, nested after it in parentheses. Throws a
  // DorselException with code and message when use_exceptions is set;
  // otherwise returns code.
  int set_error(int code, const std::string& message);

  // Forgets every error, so that an open image can be used again.
  void clear_error();

  int in_offset;        // input area: host 14335, guest 0
  int in_size;          // 14335
  int out_offset;       // output area: host 0, guest 14335
  int out_size;         // 14335
  int ctrl_in_offset;   // control byte of the input area: host 28671, guest 28670
  int ctrl_out_offset;  // control byte of the output area: host 28670, guest 28671
  bool wait_sync;       // wait for the other side at every send and receive
  int timeout;          // seconds to wait for the other side; 0 means forever
  int error_code;       // last error, 0 = none
  std::string error_text;  // every error text, newest first
  bool use_exceptions;  // throw DorselException on errors
  ImageFile stream;     // the open image
  int image_size;       // 28672

 private:
  bool open_image(const char* filename, int* flags);
  void set_layout(bool guest);
};

}  // namespace DorselNS

#endif  // KAVLOR_FLOPPY_FLOPPY_IO_H
