// Chooses the engine that runs a VM's guest.
#include "tools/vboxmanage/engine.h"

namespace vboxsim {

std::unique_ptr<ENGINE> make_engine(const SETTINGS&, const VM_SPEC&) { return make_scripted_engine(); }

}  // namespace vboxsim
