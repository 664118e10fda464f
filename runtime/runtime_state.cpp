#include "runtime/runtime_state.h"

#include <new>

// Every tick of the timer thread and every SIGALRM reads both zivra_status
// and the runtime's state. Side by side in static storage (the status starts
// a block of 1 KiB, the state follows within it) they lie in one page, and a
// wake-up touches one page less than with the state on the heap. The state
// is built in place and never destroyed: the process ends through exit()
// while the timer thread may still be running.
alignas(1024) ZIVRA_STATUS zivra_status;
alignas(RUNTIME_STATE) static unsigned char runtime_storage[sizeof(RUNTIME_STATE)];
RUNTIME_STATE& runtime = *new (runtime_storage) RUNTIME_STATE();
FILE_LOCK slot_lock;

void reset_runtime_state() {
  // Rebuilding in place gives every field its declared start value, so the
  // start values are written down once, in the header.
  runtime.~RUNTIME_STATE();
  new (&runtime) RUNTIME_STATE();
  zivra_status = ZIVRA_STATUS{};
}
