// Soft-link files: a small text file whose first line holds "<soft_link>"
// and the physical path of the file a logical name stands for.
#include <cstdio>
#include <cstring>

#include "lib/error_numbers.h"
#include "lib/file_util.h"
#include "lib/init_data.h"
#include "lib/str_util.h"
#include "lib/xml_parser.h"

namespace {

// The first line of `path` into buf; false when the file cannot be opened or
// is empty.
bool read_first_line(const char* path, char* buf, int len) {
  FILE* f = open_regular_file(path);
  if (!f) return false;
  char* line = fgets(buf, len, f);
  fclose(f);
  return line != nullptr;
}

}  // namespace

int zivra_resolve_filename(const char* name, char* out, int len) {
  if (!name) return ERR_NULL;
  if (len <= 0) return 0;
  strlcpy(out, name, static_cast<size_t>(len));
  if (is_symlink(name)) return 0;
  char line[512];
  if (read_first_line(name, line, sizeof(line)) && strstr(line, "<soft_link>")) {
    scan_str(line, "<soft_link>", out, static_cast<size_t>(len));
  }
  return 0;
}

int zivra_resolve_filename(const char* name, std::string& out) {
  if (!name) return ERR_NULL;
  out = name;
  if (is_symlink(name)) return 0;
  char line[512];
  if (read_first_line(name, line, sizeof(line)) && strstr(line, "<soft_link>")) {
    scan_string(line, "<soft_link>", out);
  }
  return 0;
}

std::string soft_link_target(const char* project_dir, const char* path) {
  char line[1024];
  if (!read_first_line(path, line, sizeof(line))) return "";
  std::string link;
  if (!scan_string(line, "<soft_link>", link)) return "";
  std::string prefix = std::string("../../") + project_dir + "/";
  if (link.compare(0, prefix.size(), prefix) != 0) return "";
  return link.substr(prefix.size());
}

void project_dir_for_url(const char* url, char* out, int len) {
  if (len <= 0) return;
  char name[4096];
  project_dir_name(url, name, sizeof(name));
  snprintf(out, static_cast<size_t>(len), "%s/%s", "projects", name);
}
