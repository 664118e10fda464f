// The release the stand-in behaves as, and the grid of what each release line
// accepts and prints: options that a line does not know, the logo, component
// names, the layout switches of outputs and logs.
#ifndef KAVLOR_TOOLS_VBOXMANAGE_VERSION_H
#define KAVLOR_TOOLS_VBOXMANAGE_VERSION_H

#include <string>

namespace vboxsim {

enum class HOST_OS { LINUX, WINDOWS, MACOS };

struct VERSION_INFO {
  int major = 7;
  int minor = 2;
  int build = 4;
  int revision = 170995;
  // What `--version` prints, e.g. "7.2.4r170995" or "4.3.36_Debianr105129".
  std::string text = "7.2.4r170995";
  // Text between the numbers and the revision, e.g. "_Ubuntu".
  std::string suffix;

  // True when this release is at least major.minor.build.
  bool at_least(int a, int b, int c) const;
  // "7.2.4" (numbers only).
  std::string numbers() const;
  // "7.2.4_Ubuntu r170995", as the VM log header names the build.
  std::string log_text() const;
};

// Reads a version setting: "4.2.18", "5.0.2r102096", "7.0.16_Ubuntur162802".
// Numbers without a revision get the revision of that release when known.
// A text that does not start with three numbers keeps the default release's
// behaviour and is printed verbatim by `--version`.
VERSION_INFO parse_version_setting(const std::string& setting);

// Program name in error lines: "VBoxManage", or "VBoxManage.exe" on Windows.
const char* program_name(HOST_OS host);
// COM callee of the Details line: "nsISupports" (XPCOM) or "IUnknown".
const char* com_callee(HOST_OS host);
// Name of the generic failure code: "NS_ERROR_FAILURE" or "E_FAIL".
const char* fail_code_name(HOST_OS host);
const char* invalid_arg_code_name(HOST_OS host);

// The logo printed before usage texts (with its trailing empty line).
std::string logo(const VERSION_INFO& v);
// API component name: "Machine" before 5.0, "MachineWrap" since.
std::string component(const VERSION_INFO& v, const std::string& base);
// 7.x prints refentry-style syntax errors (error line, then brief usage).
bool new_style_syntax_errors(const VERSION_INFO& v);

// Whether `modifyvm` on this release and host knows the option (given
// without its "--" and without the index digits, e.g. "nic", "clipboard").
bool modifyvm_option_known(const VERSION_INFO& v, HOST_OS host, const std::string& option);
// Same for `storagectl`.
bool storagectl_option_known(const VERSION_INFO& v, const std::string& option);

// Statistics prefix of a network device: "/Devices/e1000#0" (6.1+) or
// "/Devices/E1k0" (before 6.1), chosen by the adapter type.
std::string network_stat_prefix(const VERSION_INFO& v, const std::string& nic_type, int index);

// Name of Oracle's extension pack on this release.
std::string extpack_name(const VERSION_INFO& v);

}  // namespace vboxsim

#endif
