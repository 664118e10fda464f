// The mailbox protocol of the shared region. The flag byte is the hand-over
// between two processes (and, within the application, between two threads):
// the text is written before the flag is published with release order, and
// the flag is read with acquire order before the text.
#include "runtime/shmem.h"

#include <cstring>

#include "lib/str_util.h"
#include "lib/wake_path.h"

namespace {

unsigned char load_flag(const unsigned char* flag) {
  return __atomic_load_n(flag, __ATOMIC_ACQUIRE);
}

void publish_flag(unsigned char* flag, unsigned char value) {
  __atomic_store_n(flag, value, __ATOMIC_RELEASE);
}

}  // namespace

KAVLOR_WAKE_PATH bool SHMEM_CHANNEL::has_msg() const { return load_flag(&full) != 0; }

bool SHMEM_CHANNEL::send(const char* msg) {
  if (has_msg()) return false;
  send_overwrite(msg);
  return true;
}

void SHMEM_CHANNEL::send_overwrite(const char* msg) {
  strlcpy(buf, msg, sizeof(buf));
  publish_flag(&full, 1);
}

KAVLOR_WAKE_PATH bool SHMEM_CHANNEL::receive(char* out) {
  if (!has_msg()) return false;
  // The client may leave the text unterminated: never look past the text
  // area, and keep at most its first 1022 bytes.
  size_t n = strnlen(buf, sizeof(buf) - 1);
  memcpy(out, buf, n);
  out[n] = '\0';
  publish_flag(&full, 0);
  return true;
}

void SHMEM_REGION::clear_region() { memset(static_cast<void*>(this), 0, sizeof(*this)); }
