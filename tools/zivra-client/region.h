// The shared region seen from the client's side: created before the
// application starts, removed after it ends, and read and written with the
// client's own channel code. The channel code follows the region's layout
// directly (a flag byte, then the text, every 1024 bytes) instead of sharing
// the application's structures, so that a layout fault on either side shows
// up as a protocol error.
#ifndef KAVLOR_TOOLS_ZIVRA_CLIENT_REGION_H
#define KAVLOR_TOOLS_ZIVRA_CLIENT_REGION_H

#include <string>

// The eight channels in region order.
enum CLIENT_CHANNEL {
  CH_CONTROL_REQUEST = 0,  // client -> application
  CH_CONTROL_REPLY,        // application -> client (unused by the runtime)
  CH_GRAPHICS_REQUEST,     // client -> application (unused by the runtime)
  CH_GRAPHICS_REPLY,       // application -> client
  CH_HEARTBEAT,            // client -> application
  CH_APP_STATUS,           // application -> client
  CH_TRICKLE_UP,           // application -> client
  CH_TRICKLE_DOWN,         // client -> application
  NUM_CLIENT_CHANNELS
};

constexpr int REGION_SIZE = 8192;
constexpr int CHANNEL_SIZE = 1024;
// Longest text a channel carries; a NUL follows it.
constexpr int CHANNEL_TEXT_MAX = 1022;

// "control_request", "app_status", ...: the names used in the transcript.
const char* channel_name(CLIENT_CHANNEL channel);
// True for the four channels the application writes.
bool is_app_to_client(CLIENT_CHANNEL channel);

// What a receive found on an application-to-client channel.
struct CHANNEL_MESSAGE {
  std::string text;
  // Empty, or why the message breaks the channel's layout (a flag other
  // than 1, no NUL within the text area). The text is taken all the same.
  std::string layout_error;
};

// Writes `text` into the channel at `base` if its flag is 0: the text and
// its NUL first, then the flag 1 with release order. False, and nothing
// changed, when the channel is still full or the text is longer than
// CHANNEL_TEXT_MAX.
bool channel_send(unsigned char* base, CLIENT_CHANNEL channel, const std::string& text);

// If the flag is set (read with acquire order), copies the text into `out`
// and clears the flag; true. False when the channel is empty.
bool channel_receive(unsigned char* base, CLIENT_CHANNEL channel, CHANNEL_MESSAGE& out);

// The flag of the channel is set.
bool channel_full(const unsigned char* base, CLIENT_CHANNEL channel);

// The client's region: a mapped file "zivra_mmap_file" in the slot
// directory (key -1) or a System V segment with a chosen key. It is created
// zeroed and removed again when the owner is destroyed.
class CLIENT_REGION {
 public:
  CLIENT_REGION() = default;
  ~CLIENT_REGION();
  CLIENT_REGION(const CLIENT_REGION&) = delete;
  CLIENT_REGION& operator=(const CLIENT_REGION&) = delete;

  // Creates a fresh region of REGION_SIZE zero bytes: with `shm_key` -1 the
  // file "zivra_mmap_file" in `slot_dir` (an old one is removed first),
  // otherwise the segment `shm_key` (an old one is destroyed first). Any
  // region held before is removed. 0, ERR_SHMGET, ERR_SHMAT or ERR_UNLINK.
  int create(const std::string& slot_dir, int shm_key);
  // Detaches and removes the region: the file is deleted, the segment
  // destroyed. Nothing when none is held.
  void remove();

  bool attached() const { return base_ != nullptr; }
  unsigned char* base() { return base_; }

 private:
  unsigned char* base_ = nullptr;
  int shm_key_ = -1;
  std::string path_;
};

#endif  // KAVLOR_TOOLS_ZIVRA_CLIENT_REGION_H
