/*
 * Passes messages through the eight fixed-size channels of a shared block and manages the lifetime
 * of that block. Each channel's flag byte decides whose turn it is: a sender writes only while it
 * is 0, and a receiver takes the text only while it is not. The channel functions work on a plain
 * base pointer, so they serve any block with this layout. CLIENT_REGION supplies such a block from
 * a mapped file or a System V segment, and its stored key decides how the block is released.
 */
#include "tools/zivra-client/region.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/error_numbers.h"
#include "runtime/shmem.h"

namespace {

// Indexed by the enum value, so the order must match CLIENT_CHANNEL.
const char* const CHANNEL_NAMES[NUM_CLIENT_CHANNELS] = {
    "control_request", "control_reply", "graphics_request", "graphics_reply",
    "heartbeat",       "app_status",    "trickle_up",       "trickle_down"};

unsigned char* flag_of(unsigned char* base, CLIENT_CHANNEL channel) {
  return base + channel * CHANNEL_SIZE;
}

// The text starts one byte after the flag: for CH_APP_STATUS (5) the flag is at 5 * 1024 = 5120
// and the text at 5121.
char* text_of(unsigned char* base, CLIENT_CHANNEL channel) {
  return reinterpret_cast<char*>(base + channel * CHANNEL_SIZE + 1);
}

}  // namespace

const char* channel_name(CLIENT_CHANNEL channel) {
  if (channel < 0 || channel >= NUM_CLIENT_CHANNELS) return "unknown";
  return CHANNEL_NAMES[channel];
}

bool is_app_to_client(CLIENT_CHANNEL channel) {
  return channel == CH_CONTROL_REPLY || channel == CH_GRAPHICS_REPLY ||
         channel == CH_APP_STATUS || channel == CH_TRICKLE_UP;
}

bool channel_full(const unsigned char* base, CLIENT_CHANNEL channel) {
  return __atomic_load_n(base + channel * CHANNEL_SIZE, __ATOMIC_ACQUIRE) != 0;
}

bool channel_send(unsigned char* base, CLIENT_CHANNEL channel, const std::string& text) {
  if (text.size() > static_cast<size_t>(CHANNEL_TEXT_MAX)) return false;
  if (channel_full(base, channel)) return false;
  char* dst = text_of(base, channel);
  memcpy(dst, text.data(), text.size());
  dst[text.size()] = '\0';
  __atomic_store_n(flag_of(base, channel), static_cast<unsigned char>(1), __ATOMIC_RELEASE);
  return true;
}

bool channel_receive(unsigned char* base, CLIENT_CHANNEL channel, CHANNEL_MESSAGE& out) {
  unsigned char flag = __atomic_load_n(flag_of(base, channel), __ATOMIC_ACQUIRE);
  if (flag == 0) return false;
  const char* src = text_of(base, channel);
  // The search stops at the channel's 1023 text bytes, so an unterminated text can't run on into
  // the next channel.
  const void* nul = memchr(src, '\0', CHANNEL_SIZE - 1);
  out.layout_error.clear();
  if (!nul) {
    out.text.assign(src, CHANNEL_SIZE - 1);
    out.layout_error = "message not terminated within the channel";
  } else {
    out.text.assign(src, static_cast<const char*>(nul) - src);
  }
  if (flag != 1 && out.layout_error.empty()) {
    out.layout_error = "full flag is " + std::to_string(flag) + ", not 1";
  }
  // Cleared only after the copy, because the sender may overwrite the text as soon as it sees 0.
  __atomic_store_n(flag_of(base, channel), static_cast<unsigned char>(0), __ATOMIC_RELEASE);
  return true;
}

CLIENT_REGION::~CLIENT_REGION() { remove(); }

int CLIENT_REGION::create(const std::string& slot_dir, int shm_key) {
  remove();
  void* p = nullptr;
  int retval;
  if (shm_key == -1) {
    std::string path = slot_dir + "/" + MMAPPED_FILE_NAME;
    // The region must start zeroed: a file left by an earlier run goes.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return ERR_UNLINK;
    retval = create_mmap_file(path.c_str(), REGION_SIZE, &p);
    if (retval) return retval;
    path_ = path;
  } else {
    destroy_shmem(shm_key);
    retval = create_shmem(shm_key, REGION_SIZE, 0, &p);
    if (retval) return retval;
  }
  // Members are set only once creation has succeeded; after a failure base_ stays null and
  // remove() has nothing to do.
  shm_key_ = shm_key;
  base_ = static_cast<unsigned char*>(p);
  memset(base_, 0, REGION_SIZE);
  return 0;
}

void CLIENT_REGION::remove() {
  if (!base_) return;
  if (shm_key_ == -1) {
    detach_mmap(base_, REGION_SIZE);
    unlink(path_.c_str());
  } else {
    detach_shmem(base_);
    destroy_shmem(shm_key_);
  }
  base_ = nullptr;
  path_.clear();
}
