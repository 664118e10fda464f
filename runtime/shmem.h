// The shared region between the ZIVRA client and the application: eight
// one-way mailboxes of one short text message each, and the ways to create,
// attach and detach such a region (System V segments or mapped files).
#ifndef KAVLOR_RUNTIME_SHMEM_H
#define KAVLOR_RUNTIME_SHMEM_H

#include <cstddef>

// Size of one channel's text area including its terminating NUL.
constexpr int SHMEM_MSG_SIZE = 1023;

// One mailbox. The writer puts the text in, then publishes the flag (release);
// the reader sees the flag (acquire), copies the text, then clears the flag.
// Only one side writes and only one side reads each channel. The same layout
// is used by the client's side.
struct SHMEM_CHANNEL {
  unsigned char full;         // 0 = empty; nonzero = holds a message
  char buf[SHMEM_MSG_SIZE];   // text of at most 1022 bytes + NUL

  // If empty, stores the first 1022 bytes of `msg` and marks the channel
  // full; returns true. If full, changes nothing and returns false.
  bool send(const char* msg);
  // Stores `msg` and marks the channel full whatever it held.
  void send_overwrite(const char* msg);
  // If full, copies the text into `out` (which must hold SHMEM_MSG_SIZE
  // bytes), marks the channel empty and returns true; else false, `out`
  // untouched.
  bool receive(char* out);
  // The flag, read with acquire order.
  bool has_msg() const;
};

// The whole region: 8192 bytes, the channels in this order.
struct SHMEM_REGION {
  SHMEM_CHANNEL control_request;   // client -> application
  SHMEM_CHANNEL control_reply;     // application -> client (unused)
  SHMEM_CHANNEL graphics_request;  // client -> application (unused)
  SHMEM_CHANNEL graphics_reply;    // application -> client
  SHMEM_CHANNEL heartbeat;         // client -> application
  SHMEM_CHANNEL app_status;        // application -> client
  SHMEM_CHANNEL trickle_up;        // application -> client
  SHMEM_CHANNEL trickle_down;      // client -> application

  // Zeroes all 8192 bytes.
  void clear_region();
};

static_assert(sizeof(SHMEM_CHANNEL) == 1024, "a channel is 1024 bytes");
static_assert(sizeof(SHMEM_REGION) == 8192, "the region is 8192 bytes");

// The file the client maps when init_data.xml gives shm_key -1.
constexpr const char* MMAPPED_FILE_NAME = "zivra_mmap_file";

// Attaches an existing System V segment. On success stores its address in
// *pp (and its size in *size if given) and returns 0; ERR_SHMGET or ERR_SHMAT.
int attach_shmem(int key, void** pp, std::size_t* size = nullptr);

// Creates (mode 0666, else 0600) or opens a segment of `size` bytes, hands it
// to group `gid` if nonzero, and attaches it. 0, ERR_SHMGET or ERR_SHMAT.
int create_shmem(int key, int size, int gid, void** pp);

// Removes a segment; 0 also when there is none; ERR_SHMCTL.
int destroy_shmem(int key);

// Prints a segment's key, id, size and attach count; 0 or ERR_SHMGET.
int print_shmem_info(int key);

// Detaches a System V attachment; 0 or ERR_SHMCTL.
int detach_shmem(void* p);

// Maps an existing, non-empty file read-write and shared, its whole length.
// *pp is null on failure; *size gets the length if given. 0 or ERR_SHMGET.
int attach_mmap_file(const char* path, void** pp, std::size_t* size = nullptr);

// Creates the file (mode 0666) or lengthens it to `size` bytes with zeros (a
// longer file keeps its length) and maps `size` bytes. 0 or ERR_SHMGET.
int create_mmap_file(const char* path, unsigned size, void** pp);

// Unmaps `size` bytes at `p`; 0 or ERR_SHMCTL.
int detach_mmap(void* p, int size);

#endif  // KAVLOR_RUNTIME_SHMEM_H
