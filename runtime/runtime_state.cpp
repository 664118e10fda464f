#include "runtime/runtime_state.h"

#include <new>

ZIVRA_STATUS zivra_status;
RUNTIME_STATE& runtime = *new RUNTIME_STATE();
FILE_LOCK slot_lock;

void reset_runtime_state() {
  // Rebuilding in place gives every field its declared start value, so the
  // start values are written down once, in the header.
  runtime.~RUNTIME_STATE();
  new (&runtime) RUNTIME_STATE();
  zivra_status = ZIVRA_STATUS{};
}
