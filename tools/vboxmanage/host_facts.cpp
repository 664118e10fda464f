/*
 * Collects CPU, memory, system and network details of the host from sysconf, uname, getifaddrs and
 * files under /proc, /etc and /sys. gather_host_facts first fills in values that hold without
 * /proc/cpuinfo and then lets read_cpuinfo refine them, so that order matters. A source that
 * cannot be read is no error: its fields keep their defaults, and an interface query that fails
 * gives an empty list.
 */
#include "tools/vboxmanage/host_facts.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <set>
#include <sys/utsname.h>
#include <unistd.h>

#include "tools/vboxmanage/store.h"

namespace vboxsim {

namespace {

std::string field_value(const std::string& line) {
  size_t colon = line.find(':');
  if (colon == std::string::npos) return "";
  std::string v = line.substr(colon + 1);
  size_t s = v.find_first_not_of(" \t");
  return s == std::string::npos ? "" : v.substr(s);
}

void read_cpuinfo(HOST_FACTS& f) {
  std::string text;
  if (!read_file("/proc/cpuinfo", text)) return;
  std::set<std::string> cores;
  std::string physical;
  size_t p = 0;
  while (p < text.size()) {
    size_t nl = text.find('\n', p);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(p, nl - p);
    p = nl + 1;
    if (line.compare(0, 10, "model name") == 0 && f.cpu_description.empty()) {
      f.cpu_description = field_value(line);
    } else if (line.compare(0, 7, "cpu MHz") == 0 && f.cpu_mhz == 0) {
      // atoi stops at the decimal point, so "2399.998" becomes 2399; only the first CPU's figure
      // is kept.
      f.cpu_mhz = atoi(field_value(line).c_str());
    } else if (line.compare(0, 11, "physical id") == 0) {
      physical = field_value(line);
    } else if (line.compare(0, 7, "core id") == 0) {
      // Core ids repeat from one package to the next, so the package id is put in front. Two
      // hardware threads of one core both give "0/0" and count once, while core 0 of a second
      // package gives "1/0". This needs "physical id" to come before "core id" in each CPU's
      // block.
      cores.insert(physical + "/" + field_value(line));
    } else if (line.compare(0, 5, "flags") == 0) {
      // The added blanks make each search match a whole word at either end of the list too; " lm "
      // does not match inside "lahf_lm".
      std::string flags = " " + field_value(line) + " ";
      f.vmx = flags.find(" vmx ") != std::string::npos;
      f.svm = flags.find(" svm ") != std::string::npos;
      f.pae = flags.find(" pae ") != std::string::npos;
      f.long_mode = flags.find(" lm ") != std::string::npos;
    }
  }
  // Without core ids the count set by the caller stays, which is one core per CPU.
  if (!cores.empty()) f.cores = static_cast<int>(cores.size());
}

std::string os_release_name() {
  std::string text;
  if (!read_file("/etc/os-release", text)) return "";
  size_t p = text.find("PRETTY_NAME=");
  if (p == std::string::npos) return "";
  // 12 is the length of "PRETTY_NAME=". When no newline follows, the count comes out huge and
  // substr takes the rest of the text.
  std::string v = text.substr(p + 12, text.find('\n', p) - p - 12);
  if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

HOST_FACTS gather_host_facts() {
  HOST_FACTS f;
  long conf = sysconf(_SC_NPROCESSORS_CONF), onln = sysconf(_SC_NPROCESSORS_ONLN);
  f.cpus = conf > 0 ? static_cast<int>(conf) : 1;
  f.cpus_online = onln > 0 ? static_cast<int>(onln) : f.cpus;
  f.cores = f.cpus;
  read_cpuinfo(f);
  long long page = sysconf(_SC_PAGESIZE);
  long long phys = sysconf(_SC_PHYS_PAGES), avail = sysconf(_SC_AVPHYS_PAGES);
  // sysconf gives -1 for an unknown value, which becomes 0 here. For example, 4194304 pages of
  // 4096 bytes are 17179869184 bytes, or 16384 MB.
  f.memory_mb = page > 0 && phys > 0 ? page * phys / (1024 * 1024) : 0;
  f.available_mb = page > 0 && avail > 0 ? page * avail / (1024 * 1024) : 0;
  struct utsname u;
  if (uname(&u) == 0) {
    f.os_release = u.release;
    f.os_version = u.version;
    f.machine = u.machine;
  }
  f.distribution = os_release_name();
  return f;
}

std::vector<HOST_INTERFACE> gather_host_interfaces() {
  std::vector<HOST_INTERFACE> out;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (struct ifaddrs* a = list; a; a = a->ifa_next) {
    // getifaddrs lists one entry per address, so an interface with two IPv4 addresses is reported
    // twice; an entry may also have no address at all.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    if (a->ifa_flags & IFF_LOOPBACK) continue;
    HOST_INTERFACE i;
    i.name = a->ifa_name;
    char buf[INET_ADDRSTRLEN];
    const struct sockaddr_in* sin = reinterpret_cast<const struct sockaddr_in*>(a->ifa_addr);
    if (inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) i.ip = buf;
    if (a->ifa_netmask) {
      const struct sockaddr_in* m = reinterpret_cast<const struct sockaddr_in*>(a->ifa_netmask);
      if (inet_ntop(AF_INET, &m->sin_addr, buf, sizeof buf)) i.mask = buf;
    }
    i.up = (a->ifa_flags & IFF_UP) != 0;
    std::string mac;
    if (read_file("/sys/class/net/" + i.name + "/address", mac)) {
      while (!mac.empty() && (mac.back() == '\n' || mac.back() == ' ')) mac.pop_back();
    }
    i.mac = mac.empty() ? "00:00:00:00:00:00" : mac;
    out.push_back(i);
  }
  freeifaddrs(list);
  return out;
}

}  // namespace vboxsim
