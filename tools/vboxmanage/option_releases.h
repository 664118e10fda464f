// Whether a release of VirtualBox knows an option of a command, from the
// table in option_releases.inc. Shared, as a header, by the VBoxManage
// stand-in (its refusals) and kavlor-check (what its plan would have refused).
#ifndef KAVLOR_TOOLS_VBOXMANAGE_OPTION_RELEASES_H
#define KAVLOR_TOOLS_VBOXMANAGE_OPTION_RELEASES_H

#include <cstring>
#include <string>

namespace option_releases {

struct RANGE {
  const char* command;
  const char* option;
  int from[3];
  int until[3];  // 0, 0, 0: no end
};

inline const RANGE RANGES[] = {
#define OPTION_RELEASES(command, option, a, b, c, x, y, z) {command, option, {a, b, c}, {x, y, z}},
#include "tools/vboxmanage/option_releases.inc"
#undef OPTION_RELEASES
};

inline bool at_least(const int release[3], const int other[3]) {
  for (int i = 0; i < 3; ++i) {
    if (release[i] != other[i]) return release[i] > other[i];
  }
  return true;
}

}  // namespace option_releases

// `option` is the option's name without "--" and index digits ("nic" for
// "--nic1"); one the table does not list is known to every release.
inline bool release_knows_option(const int release[3], const char* command,
                                 const std::string& option) {
  bool listed = false;
  for (const option_releases::RANGE& r : option_releases::RANGES) {
    if (std::strcmp(r.command, command) != 0 || option != r.option) continue;
    listed = true;
    const bool open_ended = r.until[0] == 0 && r.until[1] == 0 && r.until[2] == 0;
    if (option_releases::at_least(release, r.from) &&
        (open_ended || !option_releases::at_least(release, r.until))) {
      return true;
    }
  }
  return !listed;
}

#endif  // KAVLOR_TOOLS_VBOXMANAGE_OPTION_RELEASES_H
