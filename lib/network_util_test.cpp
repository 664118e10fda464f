/*
 * Asks for a free port on loopback and on all addresses, then proves each number usable by
 * listening on it with a new socket.
 */
#include "lib/network_util.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Binds a listener to `port` on `address`; true if the bind succeeds.
bool can_listen(in_addr_t address, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(address);
  // listen is not tried when bind fails, and the result is kept until the socket is closed.
  bool ok = bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0 &&
            listen(fd, 1) == 0;
  close(fd);
  return ok;
}

TEST(FindFreePort, GivesAPortThatCanBeBound) {
  struct Case {
    bool any_address;
    // In host byte order; can_listen converts it.
    in_addr_t listen_on;
  } cases[] = {{false, INADDR_LOOPBACK}, {true, INADDR_ANY}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.any_address);
    int port = 0;
    ASSERT_EQ(find_free_port(c.any_address, port), 0);
    EXPECT_GT(port, 0);
    EXPECT_LT(port, 65536);
    EXPECT_TRUE(can_listen(c.listen_on, port));
  }
}

}  // namespace
