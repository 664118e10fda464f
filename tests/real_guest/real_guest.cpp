/*
 * Puts a scenario on the prepared guest image and watches that guest from outside. Its progress
 * comes from a counter file in the shared directory, its web page over a loopback socket, and its
 * processor use from the process tree. The image has to be in the slot before the scenario
 * launches.
 */
#include "tests/real_guest/real_guest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "lib/proc_info.h"

namespace e2e {

bool REAL_GUEST_SCENARIO::use_real_guest() {
  if (!copy_file(REAL_GUEST_IMAGE, dir.in_slot("vm_image.vdi"))) {
    ADD_FAILURE() << "cannot copy the real guest " << REAL_GUEST_IMAGE << " (does the real_guest_image test pass?)";
    return false;
  }
  job.set("memory_size_mb", 128);
  client.timeout = 300;
  return true;
}

int REAL_GUEST_SCENARIO::guest_ticks() const {
  std::string text = read_text(dir.in_shared("ticks"));
  return text.empty() ? -1 : atoi(text.c_str());
}

bool REAL_GUEST_SCENARIO::wait_for_ticks(int ticks, double limit) const {
  // The comparison is strict, so waiting past 0 holds out for the first counted pass: both -1 (no
  // count yet) and 0 fail it.
  return wait_for([&] { return guest_ticks() > ticks; }, limit, 0.25);
}

std::string http_get(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "";
  struct timeval limit = {10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0) {
    // With HTTP/1.0 the server closes the connection after its answer, which ends the read loop
    // below without parsing a length.
    const char request[] = "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n";
    if (write(fd, request, sizeof request - 1) == static_cast<ssize_t>(sizeof request - 1)) {
      char buf[4096];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) answer.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  size_t body = answer.find("\r\n\r\n");
  return body == std::string::npos ? "" : answer.substr(body + 4);
}

double cpu_seconds(int pid) { return pid > 0 ? process_tree_cpu_time(pid) : 0; }

}  // namespace e2e
