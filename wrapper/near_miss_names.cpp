/*
 * Compares the names found in "shared" with the guest file names of the job and logs those exactly
 * one edit away. Each call first checks the directory against the identity and time kept in the
 * caller's watch, and skips the reading when a trusted listing still holds. The warned names in
 * the same watch keep a repeated listing from repeating a warning.
 */
#include "wrapper/near_miss_names.h"

#include <sys/stat.h>
#include <time.h>

#include <utility>
#include <vector>

#include "job/vbox_job.h"
#include "lib/dir_reader.h"
#include "lib/nearest_name.h"
#include "lib/wrapper_log.h"

namespace {

// The guest files the job names, each with what it is for.
std::vector<std::pair<std::string, const char*>> named_files(const VBOX_JOB& job) {
  // Names the job leaves unset stay in the list as empty strings; warn_of_names passes over them.
  std::vector<std::pair<std::string, const char*>> files = {
      {job.completion_trigger_file, "completion file"},
      {job.temporary_exit_trigger_file, "temporary-exit file"},
      {job.fraction_done_filename, "progress file"},
      {job.heartbeat_filename, "heartbeat file"}};
  for (const std::string& name : job.trickle_trigger_files) files.push_back({name, "trickle file"});
  for (const VBOX_INTERMEDIATE_UPLOAD& upload : job.intermediate_upload_files) {
    files.push_back({upload.file, "upload file"});
  }
  return files;
}

// Seconds a listing must come after the directory's last change to be
// trusted: beyond any file system's time-stamp granularity.
const time_t TRUSTED_AFTER = 2;

bool unchanged_since_listing(const struct stat& st, const NEAR_MISS_WATCH& watch) {
  // Device and inode catch a "shared" replaced by another directory that carries the same time.
  return watch.listed && st.st_dev == watch.device && st.st_ino == watch.inode &&
         st.st_mtim.tv_sec == watch.modified.tv_sec &&
         st.st_mtim.tv_nsec == watch.modified.tv_nsec;
}

void warn_of_names(const VBOX_JOB& job, std::set<std::string>& warned) {
  const auto files = named_files(job);
  DIR_READER dir("shared");
  std::string entry;
  while (dir.next_name(entry)) {
    if (warned.count(entry)) continue;
    bool named = false;
    // Exact matches are ruled out before distances are measured: with "out1" and "out2" both
    // named, neither is reported as a misspelling of the other.
    for (const auto& file : files) named = named || file.first == entry;
    if (named) continue;
    for (const auto& file : files) {
      if (file.first.empty() || edit_distance(entry, file.first) != 1) continue;
      warned.insert(entry);
      wrapper_log("WARNING: 'shared/%s' is not the %s '%s' the job names, but one letter from "
                  "it: is the guest's name misspelt?",
                  entry.c_str(), file.second, file.first.c_str());
      // An entry close to several names is reported for the first in the list only.
      break;
    }
  }
}

}  // namespace

void warn_of_near_miss_names(const VBOX_JOB& job, NEAR_MISS_WATCH& watch) {
  struct stat st;
  if (stat("shared", &st) != 0) {
    watch.listed = false;
    return;
  }
  if (unchanged_since_listing(st, watch)) return;
  warn_of_names(job, watch.warned);
  // Taken before the listing: a change made during it shows as a new time.
  watch.listed = time(nullptr) - st.st_mtim.tv_sec >= TRUSTED_AFTER;
  watch.device = st.st_dev;
  watch.inode = st.st_ino;
  watch.modified = st.st_mtim;
}
