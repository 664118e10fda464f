// An intermediate upload is written by the guest into "shared", while the
// client uploads the slot-directory file its request names. Before the
// request the wrapper copies the guest's file to that name in the slot.
#ifndef KAVLOR_WRAPPER_UPLOAD_STAGING_H
#define KAVLOR_WRAPPER_UPLOAD_STAGING_H

#include <string>

// True for the names of the slot's own files (the job file, the client's
// init data, the disk images, the wrapper's and the runtime's files, the
// log): an upload's copy must never replace one of them.
bool is_slot_own_file_name(const std::string& name);

// Copies "shared/<name>" (a regular file, read without following a link) to
// "<name>" in the slot directory, through "<name>.tmp" and a rename, so the
// client never finds half a file. 0; ERR_FOPEN when the source cannot be
// opened or the name is one of the slot's own files (logged); ERR_READ,
// ERR_WRITE or ERR_RENAME otherwise (the temporary file is removed).
int stage_upload_in_slot(const std::string& name);

#endif  // KAVLOR_WRAPPER_UPLOAD_STAGING_H
