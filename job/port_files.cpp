#include "job/port_files.h"

#include <cstdio>
#include <string>

#include "lib/atomic_file.h"
#include "lib/file_util.h"

namespace {

// "<root>\n  <host_port>N</host_port>\n</root>\n" in `name`, unless the
// file is there already.
int write_once(const char* name, const char* root, int32_t port, FILE_OPS& ops) {
  if (zivra_file_exists(name)) return 0;
  char text[256];
  snprintf(text, sizeof(text), "<%s>\n  <host_port>%d</host_port>\n</%s>\n", root, port, root);
  // Written like the checkpoint: a file cut by a crash would never be
  // rewritten, since only a missing file is.
  return replace_file(name, text, ops);
}

}  // namespace

int write_port_files(int32_t webapi_port, int32_t remote_desktop_port, FILE_OPS& ops) {
  int retval = write_once("vbox_webapi.xml", "webapi", webapi_port, ops);
  int rd_retval = write_once("vbox_remote_desktop.xml", "remote_desktop", remote_desktop_port, ops);
  return retval ? retval : rd_retval;
}
