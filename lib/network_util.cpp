/*
 * Finds a free TCP port by binding a short-lived socket to port 0 and reading back the number the
 * kernel chose.
 */
#include "lib/network_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "lib/error_numbers.h"
#include "lib/time_util.h"

namespace {

// Closes the socket on every way out.
struct SOCKET_OWNER {
  int fd;
  ~SOCKET_OWNER() {
    // A negative fd means socket() failed and there is nothing to close.
    if (fd >= 0) close(fd);
  }
};

}  // namespace

int find_free_port(bool any_address, int& port) {
  SOCKET_OWNER sock{socket(AF_INET, SOCK_STREAM, 0)};
  if (sock.fd < 0) {
    char prefix[64];
    snprintf(prefix, sizeof prefix, "%s: socket", time_to_string(dtime()));
    perror(prefix);
    return ERR_SOCKET;
  }
  // A VBoxManage started meanwhile must not inherit the socket.
  if (fcntl(sock.fd, F_SETFD, FD_CLOEXEC) == -1) return ERR_FCNTL;
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(any_address ? INADDR_ANY : INADDR_LOOPBACK);
  if (bind(sock.fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
    return ERR_BIND;
  }
  socklen_t len = sizeof addr;
  // bind does not fill in addr, so the chosen port is known only after this call.
  if (getsockname(sock.fd, reinterpret_cast<struct sockaddr*>(&addr), &len) != 0) {
    // errno is copied into the result before the destructor's close can change it.
    return errno;
  }
  port = ntohs(addr.sin_port);
  return 0;
}
