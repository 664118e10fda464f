#include "wrapper/guest_relay.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "job/vbox_job.h"
#include "lib/error_numbers.h"
#include "lib/error_string.h"
#include "lib/file_util.h"
#include "lib/wrapper_log.h"
#include "wrapper/guest_files.h"
#include "wrapper/upload_staging.h"
#include "wrapper/wrapper_runtime.h"

namespace {

void send_trickle_file(const std::string& name, WRAPPER_RUNTIME& runtime) {
  std::string text;
  const int read_status = read_shared_file_string(name, text, TRICKLE_BODY_MAX);
  if (read_status == ERR_FILE_TOO_BIG) {
    wrapper_log("ERROR: The trickle file '%s' is larger than %u bytes; it is not sent.",
                name.c_str(), static_cast<unsigned>(TRICKLE_BODY_MAX));
    return;
  }
  if (read_status != 0) {
    wrapper_log("ERROR: can't read trickle trigger file %s", name.c_str());
    return;
  }
  const int status = runtime.send_trickle_up(name.c_str(), text.c_str());
  if (status != 0) {
    wrapper_log("zivra_send_trickle_up() failed: %s (%d)", zivra_error_string(status), status);
  }
}

// A directory in place of the file cannot be unlinked; trying would stall
// the loop in the delete's retries every tenth pass.
void delete_trickle_file(const std::string& name) {
  const std::string path = shared_path(name);
  struct stat sb {};
  if (lstat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) return;
  zivra_delete_file(path.c_str());
}

void request_upload(VBOX_INTERMEDIATE_UPLOAD& upload, WRAPPER_RUNTIME& runtime) {
  // The client uploads what the name leads to: never through a link.
  if (!is_regular_in_shared(upload.file)) {
    wrapper_log("ERROR: Intermediate file '%s' is not a regular file; it is not uploaded.",
                upload.file.c_str());
    upload.ignore = true;
    return;
  }
  // The client uploads the slot's file of that name, not the guest's.
  if (stage_upload_in_slot(upload.file) != 0) {
    upload.ignore = true;
    return;
  }
  wrapper_log("Reporting an intermediate file. (%s)", upload.file.c_str());
  const int status = runtime.upload_file(upload.file);
  if (status != 0) {
    wrapper_log("zivra_upload_file() failed: %s", zivra_error_string(status));
    upload.ignore = true;
  } else {
    upload.reported = true;
  }
}

void follow_upload(VBOX_INTERMEDIATE_UPLOAD& upload, WRAPPER_RUNTIME& runtime) {
  const int status = runtime.upload_status(upload.file);
  if (status == ERR_NOT_FOUND) return;  // not answered yet: asked again next time
  upload.ignore = true;
  if (status == 0) {
    wrapper_log("Intermediate file uploaded. (%s)", upload.file.c_str());
  } else {
    wrapper_log("WARNING: The client did not upload the intermediate file '%s': %s (%d).",
                upload.file.c_str(), zivra_error_string(status), status);
  }
}

void report_upload(VBOX_INTERMEDIATE_UPLOAD& upload, WRAPPER_RUNTIME& runtime) {
  if (upload.ignore) return;
  if (upload.reported) {
    follow_upload(upload, runtime);
  } else {
    request_upload(upload, runtime);
  }
}

}  // namespace

void report_trickle_triggers(VBOX_JOB& job, WRAPPER_RUNTIME& runtime) {
  for (const std::string& name : job.trickle_trigger_files) {
    if (!exists_in_shared(name)) continue;
    // The trigger stays in place until a later pass finds the client has
    // taken the last trickle.
    if (runtime.trickle_up_uncollected()) return;
    wrapper_log("Reporting a trickle. (%s)", name.c_str());
    send_trickle_file(name, runtime);
    delete_trickle_file(name);
  }
}

void report_intermediate_uploads(VBOX_JOB& job, WRAPPER_RUNTIME& runtime) {
  for (VBOX_INTERMEDIATE_UPLOAD& upload : job.intermediate_upload_files) {
    if (!exists_in_shared(upload.file)) continue;
    report_upload(upload, runtime);
  }
}

std::vector<std::string> undelivered_guest_files(const VBOX_JOB& job) {
  std::vector<std::string> files;
  for (const std::string& name : job.trickle_trigger_files) {
    if (exists_in_shared(name)) files.push_back("trickle '" + name + "'");
  }
  for (const VBOX_INTERMEDIATE_UPLOAD& upload : job.intermediate_upload_files) {
    if (!upload.ignore && exists_in_shared(upload.file)) {
      files.push_back("upload '" + upload.file + "'");
    }
  }
  return files;
}

void warn_of_undelivered_guest_files(const VBOX_JOB& job) {
  const std::vector<std::string> files = undelivered_guest_files(job);
  if (files.empty()) return;
  std::string list;
  for (const std::string& file : files) list += (list.empty() ? "" : ", ") + file;
  wrapper_log("WARNING: The job ends with files of the guest the client did not get: %s.",
              list.c_str());
}

void send_elapsed_trickle(double elapsed_time, double period, double& last_trickle_time,
                          WRAPPER_RUNTIME& runtime) {
  if (period > elapsed_time - last_trickle_time) return;
  if (runtime.trickle_up_uncollected()) return;  // tried again next pass
  last_trickle_time = elapsed_time;
  wrapper_log("Status Report: Trickle-Up Event.");
  char text[512];
  snprintf(text, sizeof(text), "<cpu_time>%f</cpu_time>", last_trickle_time);
  const int status = runtime.send_trickle_up("cpu_time", text);
  if (status != 0) wrapper_log("Sending Trickle-Up Event failed (%d).", status);
}
