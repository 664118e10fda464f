// VBoxManage stand-in. Run as "VBoxHeadless" it is the VM process that
// `startvm` launches.
#include <cstring>
#include <string>
#include <vector>

#include "tools/vboxmanage/commands.h"
#include "tools/vboxmanage/store.h"
#include "tools/vboxmanage/vm_process.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Only the part after the last slash counts, so a full path and a bare name act alike.
  const char* base = strrchr(argv[0], '/');
  base = base ? base + 1 : argv[0];
  std::string home = vboxsim::resolve_home();
  if (strcmp(base, "VBoxHeadless") == 0) {
    std::string uuid = vboxsim::headless_target(args);
    // Without a uuid the process ends with status 2 and vm_process_main is not entered.
    return uuid.empty() ? 2 : vboxsim::vm_process_main(home, uuid);
  }
  vboxsim::CONSOLE console(true);
  vboxsim::CONTEXT ctx(home, console);
  return vboxsim::run_vboxmanage(ctx, args);
}
