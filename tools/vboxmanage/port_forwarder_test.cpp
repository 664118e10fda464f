/*
 * Runs a forwarder end to end over real loopback sockets: a thread plays the guest, the test
 * itself is the client on the host port, and one request and its answer cross the relay. It also
 * checks that a UDP rule yields no environment entry and that stop() gives the host port back.
 */
#include "tools/vboxmanage/port_forwarder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace vboxsim {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A free loopback port for the rule's host side.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(0);
  // Binding to port 0 makes the kernel pick an unused port, read back below.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

TEST(PortForwarder, AConnectionToTheHostPortReachesTheGuestWhereItWasToldToListen) {
  const int host_port = free_port();
  PORT_FORWARDER forwarder;
  std::vector<std::string> problems;
  std::vector<std::string> env =
      forwarder.start({{"", "tcp", "127.0.0.1", "", host_port, 80}, {"", "udp", "", "", 5353, 53}},
                      problems);
  ASSERT_EQ(env.size(), 1u) << "TCP rules only";
  ASSERT_EQ(env[0].rfind("VBOXSIM_FORWARD_80=127.0.0.1:", 0), 0u) << env[0];
  const int guest_port = atoi(env[0].c_str() + env[0].rfind(':') + 1);

  // The guest: answers one request with a page.
  const int server = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in g = loopback(guest_port);
  // The guest's socket is bound and listening before the client connects; otherwise the
  // forwarder's own connect would be refused and the client's connection closed.
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&g), sizeof g), 0);
  ASSERT_EQ(listen(server, 1), 0);
  std::thread guest([server] {
    const int c = accept(server, nullptr, nullptr);
    char request[64] = {};
    (void)!read(c, request, sizeof request - 1);
    const std::string page = std::string("page for ") + request;
    (void)!write(c, page.data(), page.size());
    close(c);
  });

  const int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in h = loopback(host_port);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&h), sizeof h), 0);
  ASSERT_EQ(write(client, "GET /", 5), 5);
  // The loop below ends when the guest closes its side: the relay sees the end of the stream and
  // closes the client's connection too.
  std::string answer;
  char buffer[64];
  ssize_t n;
  while ((n = read(client, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(n));
  close(client);
  guest.join();
  close(server);
  EXPECT_EQ(answer, "page for GET /");
  forwarder.stop();
  // Once stopped, the host port is free again.
  const int again = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;  // the relayed connection may linger in TIME_WAIT
  setsockopt(again, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  EXPECT_EQ(bind(again, reinterpret_cast<sockaddr*>(&h), sizeof h), 0);
  close(again);
}

}  // namespace
}  // namespace vboxsim
