// What `list hostinfo` and `list bridgedifs` report about the real host.
#ifndef KAVLOR_TOOLS_VBOXMANAGE_HOST_FACTS_H
#define KAVLOR_TOOLS_VBOXMANAGE_HOST_FACTS_H

#include <string>
#include <vector>

namespace vboxsim {

struct HOST_FACTS {
  int cpus = 1;
  int cpus_online = 1;
  int cores = 1;
  std::string cpu_description;
  int cpu_mhz = 0;  // 0 when unknown
  bool vmx = false, svm = false, pae = false, long_mode = false;
  long long memory_mb = 0;
  long long available_mb = 0;
  std::string os_release;  // uname -r
  std::string os_version;  // uname -v
  std::string machine;     // uname -m
  std::string distribution;  // PRETTY_NAME of /etc/os-release
};

struct HOST_INTERFACE {
  std::string name, ip, mask, mac;
  bool up = false;
};

HOST_FACTS gather_host_facts();
// Non-loopback interfaces with an IPv4 address.
std::vector<HOST_INTERFACE> gather_host_interfaces();

}  // namespace vboxsim

#endif
