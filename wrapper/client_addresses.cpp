/*
 * Passes connection details in two directions: addresses on this host go to the runtime, and the
 * user's credentials go to the guest through the VM's floppy. The two report functions do nothing
 * while their port is 0 and log the same address that they hand over. The credentials stay out of
 * the log; the sending path logs only that the init data could not be read.
 */
#include "wrapper/client_addresses.h"

#include <cstdio>

#include "lib/file_util.h"
#include "lib/init_data.h"
#include "vbox/vbox_base.h"
#include "lib/wrapper_log.h"
#include "wrapper/wrapper_runtime.h"

void report_web_application(VBOX_BASE& vm, WRAPPER_RUNTIME& runtime) {
  if (vm.pf_host_port == 0 || zivra_file_exists("graphics_app")) return;
  char address[256];
  snprintf(address, sizeof(address), "http://%s:%d", LOOPBACK_HOST_NAME,
           static_cast<int>(vm.pf_host_port));
  wrapper_log("Detected: Web Application Enabled (%s)", address);
  runtime.set_web_graphics_url(address);
}

void report_remote_desktop(VBOX_BASE& vm, WRAPPER_RUNTIME& runtime) {
  if (vm.remote_desktop_port == 0) return;
  char address[256];
  snprintf(address, sizeof(address), "%s:%d", LOOPBACK_HOST_NAME, vm.remote_desktop_port);
  wrapper_log("Detected: Remote Desktop Enabled (%s)", address);
  runtime.set_remote_desktop_addr(address);
}

std::string guest_credential_lines(const APP_INIT_DATA& init_data) {
  char number[64];
  std::string text;
  text += "ZIVRA_USERNAME=" + std::string(init_data.user_name) + "\n";
  text += "ZIVRA_AUTHENTICATOR=" + std::string(init_data.authenticator) + "\n";
  snprintf(number, sizeof(number), "%d", static_cast<int>(init_data.userid));
  text += "ZIVRA_USERID=" + std::string(number) + "\n";
  snprintf(number, sizeof(number), "%d", static_cast<int>(init_data.hostid));
  text += "ZIVRA_HOSTID=" + std::string(number) + "\n";
  // %.17g prints enough digits for the guest to read back the same double; 0.1 goes out as
  // 0.10000000000000001.
  snprintf(number, sizeof(number), "%.17g", init_data.user_total_credit);
  text += "ZIVRA_USER_TOTAL_CREDIT=" + std::string(number) + "\n";
  snprintf(number, sizeof(number), "%.17g", init_data.host_total_credit);
  text += "ZIVRA_HOST_TOTAL_CREDIT=" + std::string(number) + "\n";
  return text;
}

void send_guest_credentials(const APP_INIT_DATA& init_data, VBOX_BASE& vm) {
  if (!vm.enable_dorsel) return;
  std::string text;
  if (vm.enable_tesk_dataformat) {
    text = guest_credential_lines(init_data);
  } else if (read_file_string("init_data.xml", text) != 0) {
    wrapper_log("WARNING: Cannot write init_data.xml to floppy abstration device");
    // Nothing that the failed read may have left goes out; the write below still happens, with an
    // empty text.
    text.clear();
  }
  vm.write_floppy(text);
}
