// Output of one VBoxManage invocation and the shapes of its messages: the
// three-line COM error, syntax errors with logo and usage, the progress line.
// Refused commands are also appended to "vboxsim-refused.log" in the home.
#ifndef KAVLOR_TOOLS_VBOXMANAGE_CONSOLE_H
#define KAVLOR_TOOLS_VBOXMANAGE_CONSOLE_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/vboxmanage/settings.h"
#include "tools/vboxmanage/store.h"

namespace vboxsim {

// Standard output and error, written at once in order (live) or captured.
class CONSOLE {
 public:
  explicit CONSOLE(bool live) : live_(live) {}
  void out(const std::string& text);
  void err(const std::string& text);
  std::string captured_out, captured_err, captured_all;

 private:
  bool live_;
};

// Everything one invocation works with.
struct CONTEXT {
  CONTEXT(const std::string& home, CONSOLE& console);
  std::string home;
  SETTINGS settings;
  STORE store;
  CONSOLE& con;
  std::vector<std::string> argv;  // the whole command line, for the refusal log
  std::string command_key;        // "controlvm.pause" etc., for fault rules
};

struct COM_ERROR {
  std::string text;
  std::string code_name;  // e.g. "VBOX_E_OBJECT_NOT_FOUND"
  uint32_t code = 0;
  std::string component;  // already versioned, e.g. "MachineWrap"
  std::string interface_name;
  std::string context;    // the C++ call; empty for progress errors
  std::string file;       // e.g. "VBoxManageModifyVM.cpp"
};

// Known result codes.
constexpr uint32_t VBOX_E_OBJECT_NOT_FOUND = 0x80bb0001;
constexpr uint32_t VBOX_E_INVALID_VM_STATE = 0x80bb0002;
constexpr uint32_t VBOX_E_FILE_ERROR = 0x80bb0004;
constexpr uint32_t VBOX_E_INVALID_OBJECT_STATE = 0x80bb0007;
constexpr uint32_t VBOX_E_OBJECT_IN_USE = 0x80bb000c;
constexpr uint32_t E_FAIL_CODE = 0x80004005;
constexpr uint32_t E_INVALIDARG_CODE = 0x80070057;

// One line per text line, each prefixed "VBoxManage: error: ".
void error_lines(CONTEXT& ctx, const std::string& text);
// Text, Details and Context lines; returns exit code 1.
int com_error(CONTEXT& ctx, const COM_ERROR& e);
// As com_error, and records the refusal under the category.
int refused_com_error(CONTEXT& ctx, const char* category, const COM_ERROR& e);
// Old-style errorSyntax: logo, usage, "Syntax error: <message>"; 7.x prints
// the refentry form. Recorded as a "syntax" refusal. Returns exit_code.
int syntax_error(CONTEXT& ctx, const std::string& usage, const std::string& message,
                 int exit_code = 2);
// errorGetOpt: logo, usage, "VBoxManage: error: <message>".
int getopt_error(CONTEXT& ctx, const std::string& usage, const std::string& message,
                 int exit_code);
// errorArgument: one error line; recorded as an "argument" refusal.
int argument_error(CONTEXT& ctx, const std::string& message, int exit_code = 2);
// "0%...10%...100%" on standard error, stopping after stop_at when >= 0.
void progress(CONTEXT& ctx, int stop_at = -1);
// Appends a line to the refusal log.
void record_refusal(CONTEXT& ctx, const char* category, int exit_code, const std::string& message);

// "Machine 'N' is not currently running" (with a final "." when final_dot),
// one error line without a code, as 5.0 and later print it for a command
// that needs a running VM; recorded as a "state" refusal. Returns 1.
int machine_not_running(CONTEXT& ctx, const std::string& name, bool final_dot);

// The common errors.
COM_ERROR machine_not_found(CONTEXT& ctx, const std::string& name, const std::string& file);
COM_ERROR machine_locked(CONTEXT& ctx, const std::string& name, const std::string& file);
COM_ERROR invalid_vm_state(CONTEXT& ctx, const std::string& text, const std::string& context,
                           const std::string& file);
// The API's refusal to change a VM whose state does not allow it, e.g. "The
// machine is not mutable (state is Saved)"; `allowed` names the states that
// would ("mutable", "mutable or running").
COM_ERROR machine_not_mutable(CONTEXT& ctx, const std::string& state, const std::string& allowed,
                              const std::string& context, const std::string& file);

}  // namespace vboxsim

#endif
