/*
 * Exercises the shared region from the text in one channel up to the memory that carries it. The
 * channel tests work on regions in this process's own memory, which hold arbitrary bytes until
 * clear_region runs, so they clear them first. The layout tests pin the offsets and the clearing,
 * and the two fixtures cover mapped files and System V segments, including an exchange of messages
 * between two processes. SysvSegment removes its segment after each case, because such a segment
 * would outlive the process.
 */
#include "runtime/shmem.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "lib/error_numbers.h"
#include "lib/testing/forked_child.h"
#include "runtime/testing/test_client.h"

namespace {

TEST(ShmemChannel, MessageTravelsAndEmptiesTheChannel) {
  SHMEM_REGION region;
  region.clear_region();
  // The marker text shows that a receive from an empty channel leaves the caller's buffer alone.
  char out[SHMEM_MSG_SIZE] = "untouched";
  EXPECT_FALSE(region.heartbeat.receive(out));
  EXPECT_STREQ("untouched", out);

  EXPECT_TRUE(region.heartbeat.send("<heartbeat/>"));
  EXPECT_TRUE(region.heartbeat.has_msg());
  EXPECT_TRUE(region.heartbeat.receive(out));
  EXPECT_STREQ("<heartbeat/>", out);
  EXPECT_FALSE(region.heartbeat.has_msg());
  EXPECT_FALSE(region.heartbeat.receive(out));
}

TEST(ShmemChannel, FullChannelKeepsItsMessage) {
  SHMEM_REGION region;
  region.clear_region();
  ASSERT_TRUE(region.app_status.send("first"));
  EXPECT_FALSE(region.app_status.send("second"));
  char out[SHMEM_MSG_SIZE];
  ASSERT_TRUE(region.app_status.receive(out));
  EXPECT_STREQ("first", out);

  // The earlier receive emptied the channel, so this send succeeds and the overwrite meets a full
  // channel, the case in which send would refuse.
  region.app_status.send("first");
  region.app_status.send_overwrite("replaced");
  ASSERT_TRUE(region.app_status.receive(out));
  EXPECT_STREQ("replaced", out);
}

TEST(ShmemChannel, LongMessageIsCutTo1022Bytes) {
  SHMEM_REGION region;
  region.clear_region();
  // The text area starts at offset 6145 of the region and the next channel at 7168. Uncut, 1100
  // characters would run on into trickle_down and set its flag byte to 'x', which has_msg would
  // report as a message.
  std::string msg(1100, 'x');
  ASSERT_TRUE(region.trickle_up.send(msg.c_str()));
  char out[SHMEM_MSG_SIZE];
  ASSERT_TRUE(region.trickle_up.receive(out));
  EXPECT_EQ(std::string(1022, 'x'), out);
  // The next channel is untouched by the long copy.
  EXPECT_FALSE(region.trickle_down.has_msg());
}

TEST(ShmemChannel, UnterminatedTextIsReadNoFurtherThanItsChannel) {
  // The client may leave no NUL in a channel. The last channel of a region
  // that ends right before an unmapped page shows a read past the text area.
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Rounds the region up to whole pages, since mprotect works on pages: 8192 stays 8192 with
  // 4096-byte pages and becomes 16384 with 16384-byte pages.
  size_t mapped = (sizeof(SHMEM_REGION) + page - 1) / page * page;
  char* base = static_cast<char*>(
      mmap(nullptr, mapped + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(MAP_FAILED, static_cast<void*>(base));
  ASSERT_EQ(0, mprotect(base + mapped, page, PROT_NONE));
  // Placed at the end of the accessible part, so the last byte of trickle_down.buf is the last one
  // that may be read; one byte further faults.
  SHMEM_REGION* region = reinterpret_cast<SHMEM_REGION*>(base + mapped - sizeof(SHMEM_REGION));
  region->clear_region();
  memset(region->trickle_down.buf, 'x', sizeof(region->trickle_down.buf));
  // The flag is set by hand because send would terminate the text. All 1023 bytes are 'x', and
  // receive keeps 1022 of them to leave room for its own NUL.
  region->trickle_down.full = 1;
  char out[SHMEM_MSG_SIZE];
  ASSERT_TRUE(region->trickle_down.receive(out));
  EXPECT_EQ(std::string(1022, 'x'), out);
  munmap(base, mapped + page);
}

// The client's side uses the same layout, so moving or resizing a channel would break the exchange
// even though this program still compiled.
TEST(ShmemRegion, ChannelsLieAtTheirOffsets) {
  SHMEM_REGION region;
  const char* base = reinterpret_cast<const char*>(&region);
  struct Case {
    const SHMEM_CHANNEL* channel;
    long offset;
  } cases[] = {
      {&region.control_request, 0},  {&region.control_reply, 1024},
      {&region.graphics_request, 2048}, {&region.graphics_reply, 3072},
      {&region.heartbeat, 4096},     {&region.app_status, 5120},
      {&region.trickle_up, 6144},    {&region.trickle_down, 7168},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.offset, reinterpret_cast<const char*>(c.channel) - base);
  }
}

TEST(ShmemRegion, ClearRegionZeroesEveryByte) {
  SHMEM_REGION region;
  // A nonzero pattern first, so bytes that clear_region missed can't pass by happening to be zero.
  memset(static_cast<void*>(&region), 0x5a, sizeof(region));
  region.clear_region();
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&region);
  for (size_t i = 0; i < sizeof(region); i++) ASSERT_EQ(0, bytes[i]) << "byte " << i;
}

class MmapFile : public ::testing::Test {
 protected:
  TEMP_DIR dir;
  std::string path = dir.file("region");
};

TEST_F(MmapFile, CreateLengthensAShortFileWithZeros) {
  write_test_file(path, "abc");
  void* p = nullptr;
  ASSERT_EQ(0, create_mmap_file(path.c_str(), 8192, &p));
  ASSERT_NE(nullptr, p);
  const char* bytes = static_cast<const char*>(p);
  EXPECT_EQ(0, memcmp(bytes, "abc", 3));
  for (int i = 3; i < 8192; i++) ASSERT_EQ(0, bytes[i]) << "byte " << i;
  EXPECT_EQ(8192u, read_test_file(path).size());
  detach_mmap(p, 8192);
}

TEST_F(MmapFile, CreateLeavesALongerFileItsLength) {
  write_test_file(path, std::string(10000, 'y'));
  void* p = nullptr;
  ASSERT_EQ(0, create_mmap_file(path.c_str(), 8192, &p));
  detach_mmap(p, 8192);
  EXPECT_EQ(10000u, read_test_file(path).size());
}

TEST_F(MmapFile, CreateOfSizeZeroFails) {
  // Starts as a non-null address, so the null seen afterwards must have been stored by the failing
  // call.
  void* p = &p;
  EXPECT_EQ(ERR_SHMGET, create_mmap_file(path.c_str(), 0, &p));
  EXPECT_EQ(nullptr, p);
}

TEST_F(MmapFile, AttachRefusesMissingAndEmptyFiles) {
  void* p = &p;
  EXPECT_EQ(ERR_SHMGET, attach_mmap_file(path.c_str(), &p));
  EXPECT_EQ(nullptr, p);
  write_test_file(path, "");
  EXPECT_EQ(ERR_SHMGET, attach_mmap_file(path.c_str(), &p));
  EXPECT_EQ(nullptr, p);
}

TEST_F(MmapFile, TwoProcessesShareTheChannels) {
  void* p = nullptr;
  // The file gets its full length before the child starts, so the child's size check can hold. Its
  // new bytes are zeros, which makes all channels empty without clear_region.
  ASSERT_EQ(0, create_mmap_file(path.c_str(), sizeof(SHMEM_REGION), &p));
  SHMEM_REGION* mine = static_cast<SHMEM_REGION*>(p);
  FORKED_CHILD child(in_directory(dir.path(), [&] {
    void* q = nullptr;
    size_t size = 0;
    // Each failing step returns its own number, so the exit code checked below tells where the
    // child stopped: 1 for attaching, 2 for the request, 3 for the reply.
    if (attach_mmap_file(path.c_str(), &q, &size) || size != sizeof(SHMEM_REGION)) return 1;
    SHMEM_REGION* theirs = static_cast<SHMEM_REGION*>(q);
    std::string got;
    if (!take_message(theirs->control_request, got, 10)) return 2;
    return theirs->app_status.send(("echo " + got).c_str()) ? 0 : 3;
  }));
  ASSERT_TRUE(mine->control_request.send("<quit/>"));
  std::string reply;
  EXPECT_TRUE(take_message(mine->app_status, reply, 10));
  EXPECT_EQ("echo <quit/>", reply);
  EXPECT_EQ(0, child.exit_code(10));
  detach_mmap(p, sizeof(SHMEM_REGION));
}

// A System V segment under a key of this process, removed afterwards.
class SysvSegment : public ::testing::Test {
 protected:
  // The low 16 bits of the process id go into the key, so test processes running side by side
  // seldom share a segment: id 0x1234 gives 0x6b761234.
  int key = 0x6b760000 | (getpid() & 0xffff);
  // Runs after a failed ASSERT too. When the case has already removed the segment, destroy_shmem
  // finds none and returns 0.
  void TearDown() override { destroy_shmem(key); }
};

TEST_F(SysvSegment, CreateAttachAndDestroy) {
  void* p = nullptr;
  ASSERT_EQ(0, create_shmem(key, sizeof(SHMEM_REGION), 0, &p));
  SHMEM_REGION* created = static_cast<SHMEM_REGION*>(p);
  // create_shmem may have opened a segment left under the same key, so the old contents go before
  // the send, which a full channel would refuse.
  created->clear_region();
  created->heartbeat.send("<heartbeat/>");

  void* q = nullptr;
  size_t size = 0;
  // A second attachment of the same segment in one process: what was sent through p is received
  // through q.
  ASSERT_EQ(0, attach_shmem(key, &q, &size));
  EXPECT_EQ(sizeof(SHMEM_REGION), size);
  char out[SHMEM_MSG_SIZE];
  ASSERT_TRUE(static_cast<SHMEM_REGION*>(q)->heartbeat.receive(out));
  EXPECT_STREQ("<heartbeat/>", out);
  EXPECT_EQ(0, print_shmem_info(key));

  EXPECT_EQ(0, detach_shmem(q));
  EXPECT_EQ(0, detach_shmem(p));
  EXPECT_EQ(0, destroy_shmem(key));
  // The key no longer leads to a segment, and attach_shmem doesn't create one.
  EXPECT_EQ(ERR_SHMGET, attach_shmem(key, &q));
  EXPECT_EQ(ERR_SHMGET, print_shmem_info(key));
  EXPECT_EQ(0, destroy_shmem(key)) << "nothing left to remove";
}

TEST(Sysv, KeyZeroIsRefused) {
  // Key 0 asks for a new private segment of size 0, which the system refuses.
  void* p = nullptr;
  EXPECT_EQ(ERR_SHMGET, attach_shmem(0, &p));
}

}  // namespace
