// The port-report files "vbox_webapi.xml" and "vbox_remote_desktop.xml" in
// the slot directory, by which the client learns the host ports of the VM.
#ifndef KAVLOR_JOB_PORT_FILES_H
#define KAVLOR_JOB_PORT_FILES_H

#include <cstdint>

class FILE_OPS;

// Writes each of the two files that does not exist yet, so each keeps the
// port of its first write until it is removed. Returns 0, or the status of
// the first file that could not be written.
int write_port_files(int32_t webapi_port, int32_t remote_desktop_port, FILE_OPS& ops);

#endif  // KAVLOR_JOB_PORT_FILES_H
