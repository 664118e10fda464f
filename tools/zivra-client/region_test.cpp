/*
 * Checks the client's channel code against the runtime's own SHMEM_REGION structures, and the
 * creation and removal of the region. The channel tests lay both views over one zeroed block in
 * ordinary memory, so a message written through one side must come out of the other. The region
 * tests first plant a stale file or segment, then create the region over it, exchange a message
 * through a second attachment, and look for leftovers once the owner is gone.
 */
#include "tools/zivra-client/region.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "lib/file_util.h"
#include "lib/testing/temp_dir.h"
#include "runtime/shmem.h"

namespace {

// A zeroed block of the region's size.
struct MEMORY_REGION {
  alignas(8) unsigned char bytes[REGION_SIZE] = {};
  // Both views share these bytes, and since they start at zero, every channel starts empty.
  SHMEM_REGION* runtime_view() { return reinterpret_cast<SHMEM_REGION*>(bytes); }
};

// Each channel is used in both directions whatever its real direction is, since the point is that
// offset, flag and text position agree on both sides.
TEST(ClientChannels, MeetTheRuntimesChannelsAtTheirOffsets) {
  MEMORY_REGION r;
  SHMEM_REGION* app = r.runtime_view();
  struct Case {
    CLIENT_CHANNEL channel;
    SHMEM_CHANNEL* app_side;
  } cases[] = {
      {CH_CONTROL_REQUEST, &app->control_request}, {CH_CONTROL_REPLY, &app->control_reply},
      {CH_GRAPHICS_REQUEST, &app->graphics_request}, {CH_GRAPHICS_REPLY, &app->graphics_reply},
      {CH_HEARTBEAT, &app->heartbeat},             {CH_APP_STATUS, &app->app_status},
      {CH_TRICKLE_UP, &app->trickle_up},           {CH_TRICKLE_DOWN, &app->trickle_down},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(channel_name(c.channel));
    std::string text = std::string("from the client to ") + channel_name(c.channel);
    ASSERT_TRUE(channel_send(r.bytes, c.channel, text));
    char got[SHMEM_MSG_SIZE];
    ASSERT_TRUE(c.app_side->receive(got));
    EXPECT_EQ(text, got);
    ASSERT_TRUE(c.app_side->send("from the application"));
    CHANNEL_MESSAGE msg;
    ASSERT_TRUE(channel_receive(r.bytes, c.channel, msg));
    EXPECT_EQ("from the application", msg.text);
    EXPECT_EQ("", msg.layout_error);
    EXPECT_FALSE(channel_full(r.bytes, c.channel));
  }
}

TEST(ClientChannels, FullChannelRefusesAndKeepsItsMessage) {
  MEMORY_REGION r;
  ASSERT_TRUE(channel_send(r.bytes, CH_CONTROL_REQUEST, "<suspend/>"));
  EXPECT_FALSE(channel_send(r.bytes, CH_CONTROL_REQUEST, "<resume/>"));
  char got[SHMEM_MSG_SIZE];
  ASSERT_TRUE(r.runtime_view()->control_request.receive(got));
  EXPECT_STREQ("<suspend/>", got);
  CHANNEL_MESSAGE msg;
  EXPECT_FALSE(channel_receive(r.bytes, CH_APP_STATUS, msg));
}

TEST(ClientChannels, LongestTextFitsAndLongerIsRefused) {
  MEMORY_REGION r;
  // One byte over the limit, 1023, would leave no room for the NUL. The refusal must also leave
  // the flag clear, or the send below would find the channel full.
  EXPECT_FALSE(channel_send(r.bytes, CH_HEARTBEAT, std::string(CHANNEL_TEXT_MAX + 1, 'x')));
  EXPECT_FALSE(channel_full(r.bytes, CH_HEARTBEAT));
  std::string longest(CHANNEL_TEXT_MAX, 'y');
  ASSERT_TRUE(channel_send(r.bytes, CH_HEARTBEAT, longest));
  char got[SHMEM_MSG_SIZE];
  ASSERT_TRUE(r.runtime_view()->heartbeat.receive(got));
  EXPECT_EQ(longest, got);
}

TEST(ClientChannels, LayoutFaultsAreReported) {
  struct Case {
    const char* name;
    unsigned char flag;
    bool terminated;
    const char* error_part;
  } cases[] = {
      {"flag other than 1", 2, true, "full flag is 2"},
      {"no NUL in the text area", 1, false, "not terminated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MEMORY_REGION r;
    unsigned char* ch = r.bytes + CH_APP_STATUS * CHANNEL_SIZE;
    // Fills all 1023 text bytes. The byte after them is the flag of the next channel, still 0, so
    // a search that ran too far would find a NUL there and miss the fault.
    memset(ch + 1, 'a', CHANNEL_SIZE - 1);
    // Puts the NUL at text position 3, which leaves "aaa" as a well-formed text, so the flag value
    // 2 is the only fault.
    if (c.terminated) ch[1 + 3] = '\0';
    ch[0] = c.flag;
    CHANNEL_MESSAGE msg;
    ASSERT_TRUE(channel_receive(r.bytes, CH_APP_STATUS, msg));
    EXPECT_NE(std::string::npos, msg.layout_error.find(c.error_part)) << msg.layout_error;
    // A faulty message is still consumed; otherwise the channel would stay full.
    EXPECT_EQ(0, ch[0]);
  }
}

bool all_zero(const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; i++) {
    if (p[i]) return false;
  }
  return true;
}

TEST(ClientRegion, MappedFileIsFreshZeroedAndRemoved) {
  TEMP_DIR slot;
  std::string path = slot.file("zivra_mmap_file");
  // A region left by an earlier run, longer and not zero.
  ASSERT_TRUE(write_test_file(path, std::string(3 * REGION_SIZE, '\x7f')));
  {
    // The inner scope ends the region's life, so that the check after it sees what the destructor
    // left behind.
    CLIENT_REGION region;
    ASSERT_EQ(0, region.create(slot.path(), -1));
    double size = 0;
    ASSERT_EQ(0, file_size(path.c_str(), size));
    // The stale file was 3 * 8192 = 24576 bytes long, so this size shows that it was replaced, not
    // reused.
    EXPECT_EQ(REGION_SIZE, size);
    EXPECT_TRUE(all_zero(region.base(), REGION_SIZE));
    void* p = nullptr;
    ASSERT_EQ(0, attach_mmap_file(path.c_str(), &p));
    ASSERT_TRUE(channel_send(region.base(), CH_CONTROL_REQUEST, "<quit/>"));
    char got[SHMEM_MSG_SIZE];
    ASSERT_TRUE(static_cast<SHMEM_REGION*>(p)->control_request.receive(got));
    EXPECT_STREQ("<quit/>", got);
    detach_mmap(p, REGION_SIZE);
  }
  EXPECT_FALSE(zivra_file_exists(path.c_str()));
}

TEST(ClientRegion, SystemVSegmentIsFreshZeroedAndDestroyed) {
  TEMP_DIR slot;
  // The low 24 bits come from the process id, so test processes running side by side get different
  // keys: pid 0x1234 gives 0x5a001234. The fixed top byte also keeps the key from being -1, which
  // would select the mapped file.
  int key = 0x5a000000 | (getpid() & 0xffffff);
  void* stale = nullptr;
  ASSERT_EQ(0, create_shmem(key, REGION_SIZE, 0, &stale));
  memset(stale, 0x55, REGION_SIZE);
  // Detaching leaves the segment and its 0x55 bytes in place under the key for create() to deal
  // with.
  detach_shmem(stale);
  {
    CLIENT_REGION region;
    ASSERT_EQ(0, region.create(slot.path(), key));
    EXPECT_TRUE(all_zero(region.base(), REGION_SIZE));
    void* p = nullptr;
    ASSERT_EQ(0, attach_shmem(key, &p));
    ASSERT_TRUE(static_cast<SHMEM_REGION*>(p)->app_status.send("<x/>"));
    CHANNEL_MESSAGE msg;
    ASSERT_TRUE(channel_receive(region.base(), CH_APP_STATUS, msg));
    EXPECT_EQ("<x/>", msg.text);
    detach_shmem(p);
  }
  // Without IPC_CREAT this only looks the key up, so -1 means that no segment is left under it.
  EXPECT_EQ(-1, shmget(key, 0, 0));
}

}  // namespace
