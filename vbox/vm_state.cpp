#include "vbox/vm_state.h"

namespace vboxmanage {

namespace {

struct STATE_ROW {
  const char* state;
  VM_STATE_FLAGS flags;
};

//                 online suspended saving restoring crashed
const STATE_ROW state_table[] = {
    {"running",                    {true,  false, false, false, false}},
    {"paused",                     {true,  true,  false, false, false}},
    {"starting",                   {true,  false, false, false, false}},
    {"stopping",                   {true,  false, false, false, false}},
    {"saving",                     {true,  false, true,  false, false}},
    {"restoring",                  {true,  false, false, true,  false}},
    {"livesnapshotting",           {true,  false, false, false, false}},
    // VirtualBox 5.0 and later report a snapshot of a running VM as
    // "onlinesnapshotting" where 4.x reported "saving": still running.
    {"onlinesnapshotting",         {true,  false, false, false, false}},
    {"deletingsnapshotlive",       {true,  false, false, false, false}},
    {"deletingsnapshotlivepaused", {true,  false, false, false, false}},
    {"aborted",                    {false, false, false, false, true}},
    // VirtualBox 7.0 and later: a VM that crashed while it had a saved
    // state. Read as an ordinary stop, a crashed job would end as a success.
    {"aborted-saved",              {false, false, false, false, true}},
    {"gurumeditation",             {false, false, false, false, true}},
};

}  // namespace

bool vm_state_flags(const std::string& state, VM_STATE_FLAGS& flags) {
  for (const STATE_ROW& row : state_table) {
    if (state == row.state) {
      flags = row.flags;
      return true;
    }
  }
  flags = VM_STATE_FLAGS{false, false, false, false, false};
  return false;
}

}  // namespace vboxmanage
