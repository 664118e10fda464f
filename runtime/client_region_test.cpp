// Named shared-memory files, for an application's own companion programs.
#include <sys/stat.h>

#include <cstring>

#include <gtest/gtest.h>

#include "runtime/testing/runtime_fixture.h"

namespace {

class NamedShmem : public RuntimeStepsTest {};

// The slot is read at every call, so going from 0 to 3 changes the very next name.
TEST_F(NamedShmem, NameCarriesTheSlotNumber) {
  char name[64];
  zivra_shmem_file_name("gfx", name);
  EXPECT_STREQ("zivra_gfx_0", name);
  runtime_init_data.slot = 3;
  zivra_shmem_file_name("gfx", name);
  EXPECT_STREQ("zivra_gfx_3", name);
}

TEST_F(NamedShmem, CreatedFileIsSharedWithItsAttachments) {
  runtime_init_data.slot = 3;
  EXPECT_EQ(nullptr, zivra_attach_named_shmem("gfx")) << "nothing to attach yet";
  char* created = static_cast<char*>(zivra_create_named_shmem("gfx", 4096));
  ASSERT_NE(nullptr, created);
  struct stat sbuf;
  ASSERT_EQ(0, stat("zivra_gfx_3", &sbuf));
  EXPECT_EQ(4096, sbuf.st_size);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(0660u, sbuf.st_mode & 0777);

  char* attached = static_cast<char*>(zivra_attach_named_shmem("gfx"));
  ASSERT_NE(nullptr, attached);
  // These are two mappings of one file, so text written through the first has to show in the
  // second without any copying step.
  strcpy(created, "frame 1");
  EXPECT_STREQ("frame 1", attached);
  detach_mmap(attached, 4096);
  detach_mmap(created, 4096);
  // A size of 0 is turned away before a file is created.
  EXPECT_EQ(nullptr, zivra_create_named_shmem("empty", 0));
}

}  // namespace
