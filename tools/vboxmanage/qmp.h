// A client of QEMU's machine protocol (QMP): JSON objects, one a line, on a
// Unix socket. After the greeting the client negotiates capabilities; then
// every command gets one reply ("return" or "error"), and events ("event")
// arrive in between at any time.
#ifndef KAVLOR_TOOLS_VBOXMANAGE_QMP_H
#define KAVLOR_TOOLS_VBOXMANAGE_QMP_H

#include <deque>
#include <string>

namespace vboxsim {

// The string value of a key of one JSON line ("event", "status"), at any
// depth, with the escapes \" and \\ read; empty when absent or not a string.
std::string json_string_field(const std::string& line, const std::string& key);
// Whether the line is a reply: it holds a top-level "return" or "error".
bool qmp_is_reply(const std::string& line);
// The JSON text of a string (quotes and escapes).
std::string json_quote(const std::string& text);

class QMP {
 public:
  QMP() = default;
  ~QMP();
  QMP(const QMP&) = delete;
  QMP& operator=(const QMP&) = delete;

  // Connects, retrying until the socket accepts or `timeout` seconds have
  // passed, and negotiates capabilities. 0, ERR_CONNECT or ERR_TIMEOUT.
  int connect(const std::string& socket_path, double timeout);
  bool connected() const { return fd_ >= 0; }
  void close();

  // Sends `{"execute": command[, "arguments": arguments], "id": ...}` and
  // waits for the reply with that id (others are dropped). 0 for a "return", ERR_INVALID_PARAM for an "error" (its text in
  // `reply`), ERR_TIMEOUT, or ERR_IO when the socket closed.
  int execute(const std::string& command, const std::string& arguments, double timeout,
              std::string* reply = nullptr);
  // Waits until the event arrives (or was already read). 0 or ERR_TIMEOUT.
  int wait_event(const std::string& name, double timeout);
  // Reads what has arrived without waiting; the events in order of arrival.
  std::deque<std::string> take_events();

 private:
  // Reads one line within the timeout (0: only what is there). 0, ERR_TIMEOUT
  // or ERR_IO.
  int read_line(std::string& line, double timeout);
  void keep_event(const std::string& line);

  int fd_ = -1;
  unsigned serial_ = 0;
  std::string buffer_;
  std::deque<std::string> events_;
};

}  // namespace vboxsim

#endif
