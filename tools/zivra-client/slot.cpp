/*
 * Fills the init data record of a job and exchanges small files with the application through its
 * slot directory. A record goes through base_init_data, then apply_settings, then
 * write_slot_init_data; base_init_data comes first because it clears whatever the record held.
 * Init data and upload answers share one helper that writes a temporary file and renames it.
 * Nothing is remembered between calls, so upload_requests lists the directory afresh each time.
 */
#include "tools/zivra-client/slot.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "lib/dir_reader.h"
#include "lib/error_numbers.h"
#include "lib/error_string.h"
#include "lib/file_util.h"
#include "tools/zivra-client/init_settings.h"

std::string slot_path(const std::string& slot_dir, const std::string& name) {
  return slot_dir + "/" + name;
}

namespace {

// Writes `name` in `dir` through a hidden temporary file and a rename;
// `body` prints into it. The temporary name starts with a dot, so the
// application's directory scans never see it.
template <typename BODY>
int write_by_rename(const std::string& dir, const std::string& name, BODY body) {
  // Both names lie in the same directory, since rename() can't move a file across file systems.
  std::string path = slot_path(dir, name), temp = slot_path(dir, "." + name + ".tmp");
  FILE* f = fopen(temp.c_str(), "we");
  if (!f) return ERR_FOPEN;
  body(f);
  bool ok = fflush(f) == 0 && !ferror(f);
  // fclose() stands before `ok` so that the file is closed even after a failed flush.
  ok = fclose(f) == 0 && ok;
  if (!ok) {
    unlink(temp.c_str());
    return ERR_FWRITE;
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return ERR_RENAME;
  }
  return 0;
}

void client_defaults(APP_INIT_DATA& aid) {
  aid.major_version = 7;
  aid.minor_version = 24;
  aid.release = 1;
  aid.ncpus = 1;
  aid.fraction_done_start = 0;
  aid.fraction_done_end = 1.0;
}

}  // namespace

int base_init_data(const std::string& template_path, APP_INIT_DATA& aid, std::string& error) {
  // The pointer must be null or come from malloc. Nulling it after the free lets the same record
  // be passed in again without a double free.
  free(aid.project_preferences);
  aid.project_preferences = nullptr;
  aid.clear();
  client_defaults(aid);
  if (template_path.empty()) return 0;
  FILE* f = zivra_fopen(template_path.c_str(), "r");
  if (!f) {
    error = "can't open init data template " + template_path;
    return ERR_FOPEN;
  }
  int retval = parse_init_data_file(f, aid);
  fclose(f);
  if (retval) {
    error = "can't read init data template " + template_path + ": " +
            zivra_error_string(retval);
  }
  return retval;
}

int apply_settings(APP_INIT_DATA& aid,
                   const std::vector<std::pair<std::string, std::string>>& settings,
                   std::string& error) {
  for (const auto& s : settings) {
    int retval = apply_setting(aid, s.first, s.second, error);
    // Settings before the refused one stay applied, so after an error the record is partly
    // changed.
    if (retval) return retval;
  }
  return 0;
}

int write_slot_init_data(const std::string& slot_dir, const APP_INIT_DATA& aid) {
  return write_by_rename(slot_dir, INIT_DATA_FILE,
                         [&](FILE* f) { write_init_data_file(f, aid); });
}

void clear_markers(const std::string& slot_dir) {
  for (const char* name : {FINISH_FILE, TEMPORARY_EXIT_FILE}) {
    // The result is ignored because a marker that doesn't exist is the normal case.
    unlink(slot_path(slot_dir, name).c_str());
  }
}

std::vector<std::string> upload_requests(const std::string& slot_dir) {
  std::vector<std::string> names;
  DIR_READER dir(slot_dir);
  std::string entry;
  const std::string prefix = UPLOAD_REQUEST_PREFIX;
  while (dir.next_name(entry)) {
    // "zivra_ufr_b.txt" yields "b.txt"; a bare "zivra_ufr_" names no file and is skipped.
    if (entry.compare(0, prefix.size(), prefix) == 0 && entry.size() > prefix.size()) {
      names.push_back(entry.substr(prefix.size()));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

int write_upload_status(const std::string& slot_dir, const std::string& name, int status) {
  return write_by_rename(slot_dir, UPLOAD_STATUS_PREFIX + name,
                         [&](FILE* f) { fprintf(f, "<status>%d</status>\n", status); });
}
