// The NAT port forwards of a scripted guest: each rule's host port is
// listened on, as VirtualBox's NAT engine does, and every connection is
// relayed to a loopback port where the guest program listens. The guest
// learns that port from its environment: VBOXSIM_FORWARD_<guest port> =
// "127.0.0.1:<port>".
#ifndef KAVLOR_TOOLS_VBOXMANAGE_PORT_FORWARDER_H
#define KAVLOR_TOOLS_VBOXMANAGE_PORT_FORWARDER_H

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/vboxmanage/model.h"

namespace vboxsim {

class PORT_FORWARDER {
 public:
  PORT_FORWARDER() = default;
  ~PORT_FORWARDER();
  PORT_FORWARDER(const PORT_FORWARDER&) = delete;
  PORT_FORWARDER& operator=(const PORT_FORWARDER&) = delete;

  // Listens on each TCP rule's host address and port and chooses the guest's
  // loopback port for it; a rule whose host port cannot be bound is left out
  // (its reason appended to `problems`). Returns the environment entries that
  // tell the guest where to listen. Starts the relaying thread.
  std::vector<std::string> start(const std::vector<NAT_RULE>& rules,
                                 std::vector<std::string>& problems);
  // Closes every socket and ends the thread.
  void stop();

 private:
  struct LISTENER {
    int fd = -1;
    int guest_port = 0;  // the loopback port the guest listens on
  };
  struct LINK {
    int client = -1;
    int guest = -1;
  };
  void run();
  void accept_on(const LISTENER& listener);
  bool relay(int from, int to);

  std::vector<LISTENER> listeners_;
  std::vector<LINK> links_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace vboxsim

#endif  // KAVLOR_TOOLS_VBOXMANAGE_PORT_FORWARDER_H
