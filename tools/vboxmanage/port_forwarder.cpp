/*
 * Relays TCP connections made to host ports on to loopback ports, with one thread serving them
 * all. start() opens the listening sockets and the wake pipe before it creates the thread; run()
 * then polls the sockets, passes data through relay() and takes new connections through
 * accept_on(). No lock guards the listener and link lists, so they belong to the thread while it
 * runs. stop() therefore wakes and joins the thread before it closes or clears anything.
 */
#include "tools/vboxmanage/port_forwarder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vboxsim {

namespace {

sockaddr_in address_of(const std::string& ip, int port) {
  sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // An address that does not parse falls back to loopback, while an empty one means every
  // interface.
  if (!ip.empty() && inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1) {
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  if (ip.empty()) a.sin_addr.s_addr = htonl(INADDR_ANY);
  return a;
}

int listening_socket(const sockaddr_in& a) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A loopback port nobody listens on now, for the guest.
int free_loopback_port() {
  // Port 0 lets the kernel choose; getsockname() then tells which port it took. A result of 0
  // means failure, which start() checks for.
  const int fd = listening_socket(address_of("127.0.0.1", 0));
  if (fd < 0) return 0;
  sockaddr_in a {};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

}  // namespace

PORT_FORWARDER::~PORT_FORWARDER() { stop(); }

std::vector<std::string> PORT_FORWARDER::start(const std::vector<NAT_RULE>& rules,
                                               std::vector<std::string>& problems) {
  std::vector<std::string> env;
  for (const NAT_RULE& rule : rules) {
    if (rule.proto != "tcp" || rule.host_port <= 0 || rule.guest_port <= 0) continue;
    LISTENER listener;
    listener.fd = listening_socket(address_of(rule.host_ip, rule.host_port));
    listener.guest_port = free_loopback_port();
    if (listener.fd < 0 || listener.guest_port == 0) {
      // Reached with an open listener when only the guest's port could not be found.
      if (listener.fd >= 0) close(listener.fd);
      problems.push_back("NAT: cannot listen on host port " + std::to_string(rule.host_port) +
                         " (errno " + std::to_string(errno) + ")");
      continue;
    }
    listeners_.push_back(listener);
    env.push_back("VBOXSIM_FORWARD_" + std::to_string(rule.guest_port) + "=127.0.0.1:" +
                  std::to_string(listener.guest_port));
  }
  if (!listeners_.empty() && pipe2(wake_, O_CLOEXEC) == 0) {
    thread_ = std::thread([this] { run(); });
  }
  return env;
}

void PORT_FORWARDER::stop() {
  // Not joinable when start() made no thread or stop() has already run, so the destructor may
  // follow an explicit stop().
  if (thread_.joinable()) {
    const char byte = 0;
    (void)!write(wake_[1], &byte, 1);
    thread_.join();
  }
  for (LISTENER& l : listeners_) close(l.fd);
  listeners_.clear();
  for (LINK& link : links_) {
    close(link.client);
    close(link.guest);
  }
  links_.clear();
  for (int& fd : wake_) {
    if (fd >= 0) close(fd);
    // Marks the pipe end as closed, so that a second stop() does not close a descriptor number
    // that may since belong to something else.
    fd = -1;
  }
}

void PORT_FORWARDER::accept_on(const LISTENER& listener) {
  const int client = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  const int guest = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The guest is contacted per connection, so it may begin to listen long after start() has
  // returned.
  const sockaddr_in a = address_of("127.0.0.1", listener.guest_port);
  // A guest that does not listen: the connection is refused, as NAT does.
  if (guest < 0 || connect(guest, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    if (guest >= 0) close(guest);
    close(client);
    return;
  }
  links_.push_back({client, guest});
}

// False once `from` has ended or failed.
bool PORT_FORWARDER::relay(int from, int to) {
  char buffer[16384];
  const ssize_t n = read(from, buffer, sizeof buffer);
  if (n <= 0) return false;
  // write() may take less than it is offered: if it takes 10000 of 16384 bytes, the next round
  // sends the remaining 6384 from offset 10000.
  for (ssize_t done = 0; done < n;) {
    const ssize_t w = write(to, buffer + done, static_cast<size_t>(n - done));
    if (w <= 0) return false;
    done += w;
  }
  return true;
}

void PORT_FORWARDER::run() {
  for (;;) {
    std::vector<pollfd> fds;
    // The order here fixes the indices used below: the wake pipe, the listeners, then two entries
    // per link. With 2 listeners, links_at is 3 and link 1 has its client at 5 and its guest at 6.
    fds.push_back({wake_[0], POLLIN, 0});
    for (const LISTENER& l : listeners_) fds.push_back({l.fd, POLLIN, 0});
    for (const LINK& link : links_) {
      fds.push_back({link.client, POLLIN, 0});
      fds.push_back({link.guest, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;
    const size_t links_at = 1 + listeners_.size();
    std::vector<LINK> kept;
    for (size_t i = 0; i < links_.size(); ++i) {
      const pollfd& c = fds[links_at + 2 * i];
      const pollfd& g = fds[links_at + 2 * i + 1];
      bool open = true;
      // Hang-ups and errors also set revents; the read in relay() turns them into the end of the
      // link.
      if (c.revents) open = relay(links_[i].client, links_[i].guest);
      if (open && g.revents) open = relay(links_[i].guest, links_[i].client);
      if (open) {
        kept.push_back(links_[i]);
      } else {
        close(links_[i].client);
        close(links_[i].guest);
      }
    }
    links_.swap(kept);
    // New connections are taken last because accept_on() appends to links_, which must match the
    // polled entries while the loop above indexes both.
    for (size_t i = 0; i < listeners_.size(); ++i) {
      if (fds[1 + i].revents) accept_on(listeners_[i]);
    }
  }
}

}  // namespace vboxsim
