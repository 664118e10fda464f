/*
 * Connects the runtime to the client's shared region, or makes it standalone when that fails, and
 * creates or attaches the mapped files an application shares with companion programs. The region
 * comes from a System V key or, for -1, from a mapped file, and runtime.client_shm is set only
 * when it can hold a whole SHMEM_REGION. The named files carry the slot number in their name, so
 * creator and attacher meet only when both name and slot agree.
 */
#include "runtime/client_region.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "lib/error_numbers.h"
#include "lib/init_data.h"
#include "runtime/runtime_log.h"
#include "runtime/runtime_state.h"

namespace {

// The attachment and the length the client offers.
int attach_by_key(int shm_key, void** p, size_t* size) {
  if (shm_key != -1) return attach_shmem(shm_key, p, size);
  return attach_mmap_file(MMAPPED_FILE_NAME, p, size);
}

}  // namespace

void attach_client_region(int shm_key) {
  if (runtime.standalone) {
    runtime_log(" Standalone mode, so not using shared memory.\n");
    return;
  }
  void* p = nullptr;
  size_t size = 0;
  int retval = attach_by_key(shm_key, &p, &size);
  // A shorter region would put the last channels outside the mapping.
  if (retval == 0 && size < sizeof(SHMEM_REGION)) {
    runtime_log(" Shared memory of %llu bytes is too small (%llu needed)\n",
                static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(sizeof(SHMEM_REGION)));
    // The release must match the way the region was attached, and -1 is the mapped file.
    if (shm_key == -1) {
      detach_mmap(p, static_cast<int>(size));
    } else {
      detach_shmem(p);
    }
    retval = ERR_SHMGET;
  }
  if (retval) {
    runtime_log(" Can't set up shared mem: %d. Will run in standalone mode.\n", -1);
    runtime.standalone = true;
    return;
  }
  runtime.client_shm = static_cast<SHMEM_REGION*>(p);
}

void zivra_shmem_file_name(const char* name, char* out) {
  // The slot of the runtime's record, without a copy of all 72 KiB of it.
  sprintf(out, "zivra_%s_%d", name, static_cast<int>(runtime_init_data.slot));
}

void* zivra_attach_named_shmem(const char* name) {
  // Beyond the name, "zivra_", "_", a slot of at most 11 characters and the terminator need 19
  // bytes of the 32.
  std::string path(strlen(name) + 32, '\0');
  zivra_shmem_file_name(name, &path[0]);
  void* p = nullptr;
  attach_mmap_file(path.c_str(), &p);
  return p;
}

void* zivra_create_named_shmem(const char* name, int size) {
  std::string path(strlen(name) + 32, '\0');
  zivra_shmem_file_name(name, &path[0]);
  void* p = nullptr;
  if (size <= 0 || create_mmap_file(path.c_str(), static_cast<unsigned>(size), &p)) return nullptr;
  // Unlike a mode given at creation, chmod is not reduced by the umask, so the group keeps its
  // write access.
  chmod(path.c_str(), 0660);
  return p;
}
