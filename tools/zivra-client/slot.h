// Slot preparation: the client's "init_data.xml", written with the
// project's own writer, and the files the client clears before a start and
// reads after the end.
#ifndef KAVLOR_TOOLS_ZIVRA_CLIENT_SLOT_H
#define KAVLOR_TOOLS_ZIVRA_CLIENT_SLOT_H

#include <string>
#include <utility>
#include <vector>

#include "lib/init_data.h"

constexpr const char* INIT_DATA_FILE = "init_data.xml";
constexpr const char* FINISH_FILE = "zivra_finish_called";
constexpr const char* TEMPORARY_EXIT_FILE = "zivra_temporary_exit";
constexpr const char* TRICKLE_UP_FILE = "trickle_up.xml";
constexpr const char* UPLOAD_REQUEST_PREFIX = "zivra_ufr_";
constexpr const char* UPLOAD_STATUS_PREFIX = "zivra_ufs_";

// The init data of a job before the command line's settings: the template
// file read with the project's reader when `template_path` is not empty,
// else a cleared record with the client's defaults (client version 7.24.1,
// one CPU, progress range 0 to 1). 0, ERR_FOPEN, or the reader's error,
// with `error` saying why.
int base_init_data(const std::string& template_path, APP_INIT_DATA& aid, std::string& error);

// Applies NAME=VALUE settings in order (init_settings.h). 0 or the first
// error, with `error` saying why.
int apply_settings(APP_INIT_DATA& aid,
                   const std::vector<std::pair<std::string, std::string>>& settings,
                   std::string& error);

// Writes `aid` as "init_data.xml" of `slot_dir` with write_init_data_file,
// through a temporary file renamed into place, so the application never
// reads half a file. 0, ERR_FOPEN, ERR_FWRITE or ERR_RENAME.
int write_slot_init_data(const std::string& slot_dir, const APP_INIT_DATA& aid);

// Removes the marker files of an earlier run, so that what is read after
// the end comes from this run.
void clear_markers(const std::string& slot_dir);

// `slot_dir` + "/" + `name`.
std::string slot_path(const std::string& slot_dir, const std::string& name);

// The logical names of the upload requests ("zivra_ufr_" files) present in
// `slot_dir`, sorted.
std::vector<std::string> upload_requests(const std::string& slot_dir);

// Writes "zivra_ufs_<name>" holding "<status>N</status>\n" by temporary
// file and rename. 0, ERR_FOPEN, ERR_FWRITE or ERR_RENAME.
int write_upload_status(const std::string& slot_dir, const std::string& name, int status);

#endif  // KAVLOR_TOOLS_ZIVRA_CLIENT_SLOT_H
