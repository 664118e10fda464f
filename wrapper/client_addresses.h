// What the wrapper hands out once the VM runs: the addresses of the guest's
// web application and remote desktop to the client, and the user's
// credentials (or the client's init data) to the guest.
#ifndef KAVLOR_WRAPPER_CLIENT_ADDRESSES_H
#define KAVLOR_WRAPPER_CLIENT_ADDRESSES_H

#include <string>

struct APP_INIT_DATA;
class VBOX_BASE;
class WRAPPER_RUNTIME;

// The host name of the addresses the client is given.
constexpr const char* LOOPBACK_HOST_NAME = "localhost";

// With a web-application port and no "graphics_app" file in the slot
// directory: logs "http://localhost:<port>" and hands it to the client.
void report_web_application(VBOX_BASE& vm, WRAPPER_RUNTIME& runtime);

// With a remote desktop port: logs "localhost:<port>" and hands it to the
// client.
void report_remote_desktop(VBOX_BASE& vm, WRAPPER_RUNTIME& runtime);

// The six credential lines of the guest's data format, each ended by a
// newline. They hold the authenticator: never log them.
std::string guest_credential_lines(const APP_INIT_DATA& init_data);

// With the floppy channel enabled: writes the credential lines (with the
// job's data format) or else the whole "init_data.xml" to the floppy. The
// authenticator reaches only the floppy.
void send_guest_credentials(const APP_INIT_DATA& init_data, VBOX_BASE& vm);

#endif  // KAVLOR_WRAPPER_CLIENT_ADDRESSES_H
