/*
 * Copies a file the guest left in the shared directory to the same name in the slot directory, so
 * that the client can upload it. The name is first checked against the slot's own files, then the
 * data goes to a temporary file that is renamed over the final name only when each byte was
 * written and the close succeeded. A failure after the temporary file is opened removes it and
 * leaves an earlier copy at the final name as it was.
 */
#include "wrapper/upload_staging.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lib/error_numbers.h"
#include "lib/wrapper_log.h"
#include "wrapper/guest_files.h"

namespace {

// Prefixes and names of the files the client, the runtime and the wrapper
// keep in the slot.
const char* const OWN_PREFIXES[] = {"zivra_", "vbox_", "vm_image", "vm_floppy"};
// Compared as whole names, unlike the prefixes: "output" is refused while "output.tar.gz" is
// allowed.
const char* const OWN_NAMES[] = {"init_data.xml", "stderr.txt", "vm_cache.vdi",
                                 "vm_isocontext.iso", "shared", "trickle_up.xml",
                                 "graphics_status.xml", "graphics_app", "output"};

// write may take only part of the data, so the loop advances by what was taken. An interrupted
// call is repeated; a result of 0 counts as failure, since repeating it could loop for ever.
bool write_all(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// 0, ERR_READ or ERR_WRITE.
int copy_stream(FILE* from, int to) {
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), from)) > 0) {
    if (!write_all(to, buffer, n)) return ERR_WRITE;
  }
  // fread returns 0 both at the end of the file and on an error; only ferror tells a complete copy
  // from a cut one.
  return ferror(from) ? ERR_READ : 0;
}

}  // namespace

bool is_slot_own_file_name(const std::string& name) {
  for (const char* prefix : OWN_PREFIXES) {
    if (name.compare(0, strlen(prefix), prefix) == 0) return true;
  }
  for (const char* own : OWN_NAMES) {
    if (name == own) return true;
  }
  return false;
}

int stage_upload_in_slot(const std::string& name) {
  if (is_slot_own_file_name(name)) {
    wrapper_log("ERROR: Intermediate file '%s' has the name of a file of the slot directory; "
                "it is not uploaded.",
                name.c_str());
    return ERR_FOPEN;
  }
  FILE* from = open_in_shared(name);
  if (!from) return ERR_FOPEN;
  const std::string temporary = name + ".tmp";
  // O_NOFOLLOW and O_TRUNC on the temporary name only: the final name is
  // replaced by the rename, never written through.
  unlink(temporary.c_str());
  // O_EXCL makes the open fail if anything, a link included, has appeared at the name since the
  // unlink.
  const int to = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0644);
  if (to < 0) {
    fclose(from);
    wrapper_log("ERROR: Cannot copy the intermediate file '%s' into the slot directory "
                "(errno = '%d').",
                name.c_str(), errno);
    return ERR_FOPEN;
  }
  int status = copy_stream(from, to);
  fclose(from);
  // A delayed write error may surface only at close, so it must be checked before the rename. An
  // earlier error keeps its own code.
  if (close(to) != 0 && status == 0) status = ERR_WRITE;
  if (status == 0 && rename(temporary.c_str(), name.c_str()) != 0) status = ERR_RENAME;
  if (status != 0) {
    unlink(temporary.c_str());
    wrapper_log("ERROR: Cannot copy the intermediate file '%s' into the slot directory (%d).",
                name.c_str(), status);
  }
  return status;
}
