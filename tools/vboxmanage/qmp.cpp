/*
 * Speaks QMP, the line-based JSON protocol of QEMU's monitor, over a Unix socket, with small
 * string scanners in place of a JSON parser. connect() must succeed before commands can be sent,
 * since it also takes the greeting and negotiates capabilities. execute() and wait_event() both
 * draw lines from read_line(), so either may meet events it did not ask for. These go into
 * events_, where wait_event() and take_events() find them later.
 */
#include "tools/vboxmanage/qmp.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "lib/error_numbers.h"
#include "tools/vboxmanage/vbox_log.h"

namespace vboxsim {

namespace {

// The position just after the closing quote of the string that starts at
// `at` (a quote), or npos.
size_t string_end(const std::string& s, size_t at) {
  for (size_t i = at + 1; i < s.size(); i++) {
    // Steps over the escaped character, so the \" inside "a\"b" does not end the string.
    if (s[i] == '\\') i++;
    else if (s[i] == '"') return i + 1;
  }
  return std::string::npos;
}

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char c = s[++i];
      out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    } else {
      out += s[i];
    }
  }
  return out;
}

void nap_ms(int ms) {
  // ms must stay below 1000, because nanosleep() rejects a nanosecond part of a full second or
  // more.
  struct timespec ts = {0, ms * 1000L * 1000L};
  nanosleep(&ts, nullptr);
}

}  // namespace

std::string json_string_field(const std::string& line, const std::string& key) {
  std::string quoted = "\"" + key + "\"";
  // Walks string by string so that a key inside a value is not taken.
  for (size_t i = line.find('"'); i != std::string::npos;) {
    size_t end = string_end(line, i);
    if (end == std::string::npos) return "";
    size_t colon = line.find_first_not_of(" \t", end);
    bool is_key = colon != std::string::npos && line[colon] == ':';
    if (is_key && line.compare(i, end - i, quoted) == 0) {
      size_t v = line.find_first_not_of(" \t", colon + 1);
      if (v == std::string::npos || line[v] != '"') return "";
      size_t ve = string_end(line, v);
      // v and ve enclose the quotes, hence the 2: in {"event": "STOP"} v is 10 and ve is 16, so 4
      // characters are taken from 11.
      return ve == std::string::npos ? "" : unescape(line.substr(v + 1, ve - v - 2));
    }
    i = line.find('"', end);
  }
  return "";
}

// Only a key of the outermost object counts, so an event whose data holds an "error" key at depth
// 2 is not taken for a reply.
bool qmp_is_reply(const std::string& line) {
  int depth = 0;
  for (size_t i = 0; i < line.size(); i++) {
    char c = line[i];
    if (c == '"') {
      size_t end = string_end(line, i);
      if (end == std::string::npos) return false;
      bool key = depth == 1 && line.find_first_not_of(" \t", end) != std::string::npos &&
                 line[line.find_first_not_of(" \t", end)] == ':';
      std::string name = line.substr(i, end - i);
      if (key && (name == "\"return\"" || name == "\"error\"")) return true;
      // The loop's own increment then lands just after the string, so braces inside strings never
      // change the depth.
      i = end - 1;
    } else if (c == '{' || c == '[') {
      depth++;
    } else if (c == '}' || c == ']') {
      depth--;
    }
  }
  return false;
}

std::string json_quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    // Control characters are dropped, which keeps a command on one line whatever the text holds.
    if (static_cast<unsigned char>(c) < 0x20) continue;
    out += c;
  }
  return out + "\"";
}

QMP::~QMP() { close(); }

void QMP::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Half a line from the old connection must not be joined to the next one's. Events already kept
  // stay available.
  buffer_.clear();
}

int QMP::connect(const std::string& socket_path, double timeout) {
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // The path must leave room for its terminating zero, which the copy below includes.
  if (socket_path.size() >= sizeof addr.sun_path) return ERR_CONNECT;
  memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  double end = monotonic_now() + timeout;
  for (;;) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return ERR_CONNECT;
    if (::connect(fd_, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0) break;
    // Each attempt gets a fresh socket. The deadline is checked only after a failure, so even a
    // timeout of 0 tries once.
    close();
    if (monotonic_now() >= end) return ERR_TIMEOUT;
    nap_ms(50);
  }
  // read_line() relies on reads that do not block: it waits in poll() instead, where its deadline
  // holds.
  fcntl(fd_, F_SETFL, O_NONBLOCK);
  std::string greeting;
  int rc = read_line(greeting, end - monotonic_now() + 1);
  // QMP accepts no other command until this one has been carried out.
  if (rc == 0) rc = execute("qmp_capabilities", "", end - monotonic_now() + 1);
  if (rc != 0) close();
  return rc;
}

int QMP::read_line(std::string& line, double timeout) {
  double end = monotonic_now() + timeout;
  for (;;) {
    // One read may bring several lines, so the buffer is searched first and the rest is left for
    // later calls.
    size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return 0;
    }
    if (fd_ < 0) return ERR_IO;
    char buf[4096];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n > 0) {
      buffer_.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      close();
      return ERR_IO;
    }
    // Checked only after a read found nothing, so a timeout of 0 still returns input that is
    // already there.
    double left = end - monotonic_now();
    if (left <= 0) return ERR_TIMEOUT;
    struct pollfd p = {fd_, POLLIN, 0};
    // The added millisecond keeps a wait shorter than 1 ms from becoming a poll of 0 and a busy
    // loop; 0.25 s left gives 251.
    poll(&p, 1, static_cast<int>(left * 1000) + 1);
  }
}

void QMP::keep_event(const std::string& line) {
  std::string name = json_string_field(line, "event");
  if (!name.empty()) events_.push_back(name);
}

int QMP::execute(const std::string& command, const std::string& arguments, double timeout,
                 std::string* reply) {
  if (fd_ < 0) return ERR_IO;
  // Each command its own id: a reply that comes after its command timed out
  // is not taken for the reply to the next one.
  std::string id = "kavlor-" + std::to_string(++serial_);
  std::string text = "{\"execute\": " + json_quote(command);
  // The arguments go in as they are, so the caller must pass finished JSON; the command and the id
  // are quoted here.
  if (!arguments.empty()) text += ", \"arguments\": " + arguments;
  text += ", \"id\": " + json_quote(id) + "}\n";
  for (size_t done = 0; done < text.size();) {
    // MSG_NOSIGNAL turns a peer that has gone into an error return instead of a SIGPIPE that would
    // end the process.
    ssize_t n = send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EAGAIN) {
      struct pollfd p = {fd_, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) {
      close();
      return ERR_IO;
    }
    done += static_cast<size_t>(n);
  }
  double end = monotonic_now() + timeout;
  for (;;) {
    std::string line;
    int rc = read_line(line, end - monotonic_now());
    if (rc != 0) return rc;
    if (!qmp_is_reply(line)) {
      keep_event(line);
      continue;
    }
    if (json_string_field(line, "id") != id) continue;
    // Filled for a refused command as well, so the caller can read the error text.
    if (reply) *reply = line;
    return line.find("\"error\"") != std::string::npos && line.find("\"return\"") == std::string::npos
               ? ERR_INVALID_PARAM
               : 0;
  }
}

int QMP::wait_event(const std::string& name, double timeout) {
  double end = monotonic_now() + timeout;
  for (;;) {
    // Events kept earlier come first, as the one awaited may have arrived during execute(). Only
    // the match is removed; the others keep their order.
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if (*it != name) continue;
      events_.erase(it);
      return 0;
    }
    std::string line;
    int rc = read_line(line, end - monotonic_now());
    if (rc != 0) return rc;
    keep_event(line);
  }
}

// Drains what has arrived without waiting, then hands over the kept events and leaves the queue
// empty. A closed connection still yields those kept before.
std::deque<std::string> QMP::take_events() {
  std::string line;
  while (fd_ >= 0 && read_line(line, 0) == 0) keep_event(line);
  std::deque<std::string> out;
  out.swap(events_);
  return out;
}

}  // namespace vboxsim
