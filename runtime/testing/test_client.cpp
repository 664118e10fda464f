/*
 * Builds the slot directory's init data and mapped region, and gives tests a child process body
 * and a polled channel read.
 */
#include "runtime/testing/test_client.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "lib/testing/wait_until.h"

// Both arguments are copied into the closure, so it can outlive them. If chdir fails it returns
// 125 and `body` never runs.
std::function<int()> in_directory(const std::string& dir, const std::function<int()>& body) {
  return [dir, body]() -> int {
    if (chdir(dir.c_str()) != 0) return 125;
    exit(body());
  };
}

// `region_` stays null until create_region succeeds; the unmapping runs before `dir_` is
// destroyed.
TEST_SLOT::~TEST_SLOT() {
  if (region_) detach_mmap(region_, static_cast<int>(region_size_));
}

void TEST_SLOT::write_init_data(const std::string& elements) {
  write_test_file(file("init_data.xml"), "<app_init_data>\n" + elements + "</app_init_data>\n");
}

void TEST_SLOT::write_mmap_init_data(const std::string& more) {
  write_init_data("<shm_key>-1</shm_key>\n" + more);
}

void TEST_SLOT::create_region(unsigned size) {
  void* p = nullptr;
  if (create_mmap_file(file(MMAPPED_FILE_NAME).c_str(), size, &p) != 0) {
    fprintf(stderr, "can't create the region\n");
    abort();
  }
  region_ = static_cast<SHMEM_REGION*>(p);
  region_size_ = size;
}

// Polls until one receive succeeds; on timeout `msg` keeps its old value.
bool take_message(SHMEM_CHANNEL& channel, std::string& msg, double timeout) {
  char buf[SHMEM_MSG_SIZE];
  bool taken = wait_until([&] { return channel.receive(buf); }, timeout);
  if (taken) msg = buf;
  return taken;
}
