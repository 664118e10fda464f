// System V segments and mapped files: the two ways the client offers its
// shared region.
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "lib/error_numbers.h"
#include "runtime/shmem.h"

int attach_shmem(int key, void** pp, std::size_t* size) {
  // Size 0 without IPC_CREAT finds an existing segment of whatever size. On a failure *pp keeps
  // its old value, unlike in the mapped-file functions, which null it first.
  int id = shmget(key, 0, 0);
  if (id < 0) {
    perror("shmget in attach_shmem");
    return ERR_SHMGET;
  }
  void* p = shmat(id, nullptr, 0);
  // shmat reports failure as address -1, not as null.
  if (p == reinterpret_cast<void*>(-1)) {
    perror("shmat");
    return ERR_SHMAT;
  }
  if (size) {
    // Only the caller that asks for the size needs it; a failing status read
    // reports an empty segment, which that caller refuses.
    struct shmid_ds buf;
    *size = shmctl(id, IPC_STAT, &buf) == 0 ? buf.shm_segsz : 0;
  }
  *pp = p;
  return 0;
}

namespace {

int hand_segment_to_group(int id, int gid) {
  struct shmid_ds buf;
  // IPC_SET writes the owner, group and mode together, so the present values are read first and
  // only the group is changed.
  if (shmctl(id, IPC_STAT, &buf) != 0) {
    perror("shmget: shmctl STAT");
    return ERR_SHMGET;
  }
  buf.shm_perm.gid = static_cast<gid_t>(gid);
  if (shmctl(id, IPC_SET, &buf) != 0) {
    perror("shmget: shmctl IPC_SET");
    return ERR_SHMGET;
  }
  return 0;
}

}  // namespace

int create_shmem(int key, int size, int gid, void** pp) {
  // Without IPC_EXCL a segment already under this key is opened with its contents kept, so the
  // caller can't count on zeroed memory.
  int id = shmget(key, static_cast<size_t>(size), IPC_CREAT | 0666);
  if (id < 0) id = shmget(key, static_cast<size_t>(size), IPC_CREAT | 0600);
  if (id < 0) {
    perror("shmget");
    fprintf(stderr, "shmem size: %d\n", size);
    return ERR_SHMGET;
  }
  if (gid) {
    int retval = hand_segment_to_group(id, gid);
    if (retval) return retval;
  }
  return attach_shmem(key, pp);
}

int destroy_shmem(int key) {
  int id = shmget(key, 0, 0);
  if (id < 0) return 0;
  struct shmid_ds buf;
  if (shmctl(id, IPC_STAT, &buf) != 0) {
    perror("shmctl STAT");
    return ERR_SHMCTL;
  }
  // The key stops leading to the segment at once, but on Linux the memory lasts until the last
  // attached process detaches.
  if (shmctl(id, IPC_RMID, nullptr) != 0) {
    perror("shmctl RMID");
    return ERR_SHMCTL;
  }
  return 0;
}

int print_shmem_info(int key) {
  int id = shmget(key, 0, 0);
  if (id < 0) return ERR_SHMGET;
  struct shmid_ds buf;
  if (shmctl(id, IPC_STAT, &buf) != 0) return ERR_SHMCTL;
  fprintf(stderr, "shmem key: %x\t\tid: %d, size: %d, nattach: %d\n",
          static_cast<unsigned>(key), id, static_cast<int>(buf.shm_segsz),
          static_cast<int>(buf.shm_nattch));
  return 0;
}

int detach_shmem(void* p) { return shmdt(p) == 0 ? 0 : ERR_SHMCTL; }

int attach_mmap_file(const char* path, void** pp, std::size_t* size) {
  *pp = nullptr;
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return ERR_SHMGET;
  struct stat sbuf;
  // mmap refuses a length of 0, so an empty file is turned away before it.
  if (fstat(fd, &sbuf) != 0 || sbuf.st_size <= 0) {
    close(fd);
    return ERR_SHMGET;
  }
  std::size_t len = static_cast<std::size_t>(sbuf.st_size);
  void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // The mapping stays valid after its descriptor is closed, so callers only have the address and
  // length to look after.
  close(fd);
  if (p == MAP_FAILED) return ERR_SHMGET;
  *pp = p;
  if (size) *size = len;
  return 0;
}

int create_mmap_file(const char* path, unsigned size, void** pp) {
  *pp = nullptr;
  if (size == 0) return ERR_SHMGET;
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return ERR_SHMGET;
  struct stat sbuf;
  if (fstat(fd, &sbuf) != 0) {
    close(fd);
    return ERR_SHMGET;
  }
  if (sbuf.st_size < static_cast<off_t>(size)) {
    // One zero byte at the new end lengthens the file with zeros.
    const char zero = 0;
    // For a 3-byte file and size 8192 the byte goes to offset 8191, and the gap from 3 to 8190
    // reads as zeros. Without this, touching a mapped page wholly past the file's end would raise
    // SIGBUS.
    if (pwrite(fd, &zero, 1, static_cast<off_t>(size) - 1) != 1) {
      close(fd);
      return ERR_SHMGET;
    }
  }
  // Only `size` bytes are mapped even when the file is longer, so `size` is also the length to
  // give detach_mmap.
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) return ERR_SHMGET;
  *pp = p;
  return 0;
}

int detach_mmap(void* p, int size) {
  return munmap(p, static_cast<size_t>(size)) == 0 ? 0 : ERR_SHMCTL;
}
