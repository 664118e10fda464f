// Trickle-up messages, intermediate uploads and trickle-down messages: files
// in the slot directory, announced on the trickle channels.
#ifndef KAVLOR_RUNTIME_TRICKLE_H
#define KAVLOR_RUNTIME_TRICKLE_H

#include <string>

// Prefixes of the upload request and upload status files.
constexpr const char* UPLOAD_REQUEST_PREFIX = "zivra_ufr_";
constexpr const char* UPLOAD_STATUS_PREFIX = "zivra_ufs_";

// Once a second (timer thread): announces a new trickle-up file and new
// upload requests in one message, the trickle line first. The flags stay up
// while the channel is full or the runtime is standalone.
void send_trickle_up_notice();

// Applies one message of the trickle_down channel: "<have_trickle_down/>"
// arms zivra_receive_trickle_down, "<upload_file_status/>" rescans the
// upload status files.
void handle_trickle_down_message(const char* msg);

// Reads every "zivra_ufs_" file of the current directory and appends its
// (logical name, status) to the upload statuses; files that cannot be read
// or parsed are reported and skipped.
void scan_upload_statuses();

// The status in the first line of an upload status file: the integer after
// "<status>" as strtol base 0 reads it. False when the tag is missing or the
// value is out of range.
bool parse_upload_status_line(const char* line, int& status);

#endif  // KAVLOR_RUNTIME_TRICKLE_H
