// The retry policy of the command runner, its error report and trace files,
// and the rendering of an argument list as a shell command line.
#include "vbox/command_runner.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "lib/error_numbers.h"
#include "lib/wrapper_log.h"

namespace {

const char* const PROGRAM = "VBoxManage";
const int MAX_RETRIES = 5;  // attempts after the first

const char* const LOCK_NOTE =
    "Another VirtualBox management application has locked the session for\n"
    "this VM. ZIVRA cannot properly monitor this VM\n"
    "and so this job will be aborted.\n\n";
const char* const SERVER_NOTE =
    "Unable to communicate with VirtualBox.  VirtualBox may need to\n"
    "be reinstalled.\n\n";

bool is_plain_shell_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '_': case '-': case '.': case ',': case ':': case '/': case '=': case '+':
    case '@': case '%':
      return true;
    default:
      return false;
  }
}

// Characters that a shell still interprets between double quotes.
bool needs_more_than_double_quotes(const std::string& value) {
  return value.find_first_of("\"$`\\!") != std::string::npos;
}

std::string single_quoted(const std::string& value) {
  std::string shown = "'";
  for (char c : value) {
    if (c == '\'') {
      shown += "'\\''";
    } else {
      shown += c;
    }
  }
  return shown + "'";
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code after "(0x" read as "%x" would: hexadecimal digits up to the first
// other character. A code too large for 32 bits stays a failure (all ones)
// rather than wrapping round to a success.
int parse_status_code(const std::string& text) {
  uint64_t value = 0;
  for (size_t i = 2; i < text.size(); ++i) {
    int digit = hex_digit(text[i]);
    if (digit < 0) break;
    value = value * 16 + static_cast<uint64_t>(digit);
    if (value > 0xFFFFFFFFu) value = 0xFFFFFFFFu;
  }
  return static_cast<int>(static_cast<uint32_t>(value));
}

void add_note_once(std::string& notes, const char* marker, const char* note) {
  if (notes.find(marker) == std::string::npos) notes += note;
}

// The commands that answer within seconds: the state poll, the host
// queries and the controls of a running VM. `action` is the argument after
// the VM operand ("" = any); a prefix match, so "setlinkstate" covers every
// adapter.
struct QUICK_COMMAND {
  const char* verb;
  const char* action;
};
const QUICK_COMMAND quick_commands[] = {
    {"--version", ""},
    {"list", ""},
    {"showvminfo", ""},
    {"showhdinfo", ""},
    {"debugvm", ""},
    {"controlvm", "pause"},
    {"controlvm", "resume"},
    {"controlvm", "cpuexecutioncap"},
    {"controlvm", "setlinkstate"},
    {"modifyvm", "--cableconnected"},
    {"modifyvm", "--nicspeed"},
    {"bandwidthctl", "set"},
};

bool is_quick(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return false;
  for (const QUICK_COMMAND& quick : quick_commands) {
    if (arguments[0] != quick.verb) continue;
    if (*quick.action == '\0') return true;
    if (arguments.size() > 2 && arguments[2].compare(0, strlen(quick.action), quick.action) == 0) {
      return true;
    }
  }
  return false;
}

// The start of the first line at or after `from` that begins with
// "VBoxManage", or npos. The program's name is searched for rather than
// every line compared, since a long answer (the state poll's) holds no such
// line at all.
size_t next_line_naming_the_program(const std::string& output, size_t from) {
  for (size_t at = output.find(PROGRAM, from); at != std::string::npos;
       at = output.find(PROGRAM, at + 1)) {
    if (at == 0 || output[at - 1] == '\n') return at;
  }
  return std::string::npos;
}

// "VBoxManage: error: " or "VBoxManage.exe: error: " at the start of the
// line that begins at `start`.
bool is_error_line(const std::string& output, size_t start) {
  static const char* const prefixes[] = {"VBoxManage: error: ", "VBoxManage.exe: error: "};
  for (const char* prefix : prefixes) {
    if (output.compare(start, strlen(prefix), prefix) == 0) return true;
  }
  return false;
}

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// True when the "(0x" at `at` follows "code NAME " or "Code NAME ", the
// form of every code VBoxManage prints (a quoted path or name may hold
// "(0x" too).
bool follows_code_name(const std::string& line, size_t at) {
  if (at < 2 || line[at - 1] != ' ') return false;
  size_t start = at - 1;
  while (start > 0 && is_name_char(line[start - 1])) --start;
  if (start == at - 1 || start < 5) return false;
  const std::string before = line.substr(start - 5, 5);
  return before == "code " || before == "Code ";
}

int code_at(const std::string& line, size_t at) {
  size_t end = line.find(')', at + 1);
  return parse_status_code(
      line.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1));
}

// The code of one error line: the number after its "code NAME (0x", else
// after its first "(0x"; 0 without one. `named` tells which it was.
int code_of_line(const std::string& line, bool& named) {
  named = false;
  for (size_t at = line.find("(0x"); at != std::string::npos; at = line.find("(0x", at + 1)) {
    if (follows_code_name(line, at)) {
      named = true;
      return code_at(line, at);
    }
  }
  size_t first = line.find("(0x");
  return first == std::string::npos ? 0 : code_at(line, first);
}

bool starts_with_variable(const char* entry, const char* name) {
  size_t length = strlen(name);
  return strncmp(entry, name, length) == 0 && entry[length] == '=';
}

}  // namespace

VBM_COMMAND::VBM_COMMAND(const char* literal) { text(literal); }

VBM_COMMAND& VBM_COMMAND::text(const std::string& literal) {
  forget_run_details();
  bool in_double_quotes = false;
  for (char c : literal) {
    if (c == '"') {
      in_double_quotes = !in_double_quotes;
      in_word_ = true;
    } else if (c == ' ' && !in_double_quotes) {
      if (in_word_) arguments_.push_back(current_);
      current_.clear();
      in_word_ = false;
    } else {
      current_ += c;
      in_word_ = true;
    }
  }
  shown_ += literal;
  return *this;
}

VBM_COMMAND& VBM_COMMAND::quoted(const std::string& value) {
  forget_run_details();
  shown_ += needs_more_than_double_quotes(value) ? single_quoted(value) : "\"" + value + "\"";
  append_to_word(value);
  return *this;
}

VBM_COMMAND& VBM_COMMAND::word(const std::string& value) {
  forget_run_details();
  shown_ += vbm_shell_quote(value);
  append_to_word(value);
  return *this;
}

VBM_COMMAND& VBM_COMMAND::number(long long value) { return word(std::to_string(value)); }

void VBM_COMMAND::append_to_word(const std::string& value) {
  current_ += value;
  in_word_ = true;
}

std::vector<std::string> VBM_COMMAND::arguments() const {
  std::vector<std::string> all = arguments_;
  if (in_word_) all.push_back(current_);
  return all;
}

std::string VBM_COMMAND::command_line() const {
  return std::string(PROGRAM) + " -q " + shown_;
}

const std::vector<std::string>& VBM_COMMAND::run_arguments() const {
  if (run_arguments_.empty()) {
    run_arguments_ = {PROGRAM, "-q"};
    for (const std::string& argument : arguments()) run_arguments_.push_back(argument);
  }
  return run_arguments_;
}

double VBM_COMMAND::deadline() const {
  if (deadline_ == 0) deadline_ = vbm_deadline_for(*this);
  return deadline_;
}

void VBM_COMMAND::forget_run_details() {
  run_arguments_.clear();
  deadline_ = 0;
}

std::string vbm_shell_quote(const std::string& argument) {
  bool plain = !argument.empty();
  for (char c : argument) {
    if (!is_plain_shell_char(c)) plain = false;
  }
  return plain ? argument : single_quoted(argument);
}

double vbm_deadline_for(const VBM_COMMAND& command) {
  return is_quick(command.arguments()) ? VBM_SHORT_DEADLINE : VBM_LONG_DEADLINE;
}

int vbm_status_from_output(const std::string& output) {
  int named_status = 0, first_status = 0;
  bool rpc_unavailable = false;
  for (size_t start = next_line_naming_the_program(output, 0); start != std::string::npos;) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    if (is_error_line(output, start)) {
      const std::string line = output.substr(start, end - start);
      bool named = false;
      const int code = code_of_line(line, named);
      if (named && named_status == 0) named_status = code;
      if (first_status == 0) first_status = code;
      if (line.find("RPC_S_SERVER_UNAVAILABLE") != std::string::npos) rpc_unavailable = true;
    }
    start = next_line_naming_the_program(output, end + 1);
  }
  if (rpc_unavailable) return VBOX_STATUS_RPC_SERVER_UNAVAILABLE;
  return named_status != 0 ? named_status : first_status;
}

int vbm_status_of_run(const std::string& output, int exit_status) {
  const int status = vbm_status_from_output(output);
  if (status != 0) return status;
  // A negative exit status is no exit status (the child could not be waited for).
  return exit_status > 0 ? VBM_STATUS_EXIT_FAILURE : 0;
}

std::vector<std::string> vbm_child_environment(const char* const* environment) {
  std::vector<std::string> kept;
  for (const char* const* entry = environment; entry && *entry; ++entry) {
    if (starts_with_variable(*entry, "LC_ALL") || starts_with_variable(*entry, "LANGUAGE")) {
      continue;
    }
    kept.push_back(*entry);
  }
  kept.push_back("LC_ALL=C");
  return kept;
}

void escape_percent(std::string& text) {
  for (size_t i = text.find('%'); i != std::string::npos; i = text.find('%', i + 2)) {
    text.insert(i, 1, '%');
  }
}

VBM_RUNNER::VBM_RUNNER() : VBM_RUNNER(vbm_spawn_process(), vbm_real_sleeper()) {}

VBM_RUNNER::VBM_RUNNER(VBM_PROCESS& process, VBM_SLEEPER& sleeper)
    : process_(&process), sleeper_(&sleeper) {
  short_limits_.deadline = VBM_SHORT_DEADLINE;
  long_limits_.deadline = VBM_LONG_DEADLINE;
}

void VBM_RUNNER::set_give_up_check(std::function<bool()> check) {
  // A long run is left to its deadline while VirtualBox answers: ending a
  // snapshot or a save half-way because the client wants to quit would lose
  // what the quit is meant to keep.
  short_limits_.patience = check ? VBM_GIVE_UP_PATIENCE : 0;
  short_limits_.give_up = std::move(check);
}

void VBM_RUNNER::set_seam(VBM_PROCESS& process, VBM_SLEEPER& sleeper) {
  process_ = &process;
  sleeper_ = &sleeper;
}

const VBM_RUN_LIMITS& VBM_RUNNER::limits_for(const VBM_COMMAND& command) const {
  return not_answering_ || command.deadline() == VBM_SHORT_DEADLINE ? short_limits_
                                                                     : long_limits_;
}

int VBM_RUNNER::popen_raw(const VBM_COMMAND& command, std::string& output) {
  output.clear();
  int exit_status = 0;
  VBM_RUN_REPORT report;
  int start_error = process_->run_limited(command.run_arguments(), limits_for(command), output,
                                          exit_status, report);
  if (start_error != 0) {
    wrapper_log("vbm_popen popen failed! (%d).", -start_error);
    return ERR_FOPEN;
  }
  not_answering_ = report.end != VBM_RUN_END::EXITED;
  if (report.end == VBM_RUN_END::DEADLINE) {
    wrapper_log("ERROR: VirtualBox did not answer: VBoxManage was stopped after %.1f seconds. "
                "(%s)", report.seconds, command.command_line().c_str());
    return VBM_STATUS_NO_ANSWER;
  }
  if (report.end == VBM_RUN_END::GAVE_UP) {
    wrapper_log("NOTE: VirtualBox did not answer and the job is to end: VBoxManage was stopped "
                "after %.1f seconds. (%s)", report.seconds, command.command_line().c_str());
    return VBM_STATUS_NO_ANSWER;
  }
  // Some versions exit 0 after a failed power-up and report it only by the
  // code; 7.1 and later refuse many arguments with exit 1 and no code.
  return report.status_known ? report.status : vbm_status_of_run(output, exit_status);
}

int VBM_RUNNER::popen(const VBM_COMMAND& command, std::string& output, const char* item,
                      bool log_error, bool retry_failures, bool log_trace) {
  int retry_count = 0;
  double retry_delay = 1.0;
  std::string notes;
  int status = 0;
  while (true) {
    status = popen_raw(command, output);
    if (log_trace) trace(command, output, status);
    if (status == 0 || status == VBM_STATUS_NO_ANSWER) break;
    bool vbox_condition = status == VBOX_STATUS_INVALID_OBJECT_STATE ||
                          status == VBOX_STATUS_SERVER_EXEC_FAILURE;
    if (status == VBOX_STATUS_INVALID_OBJECT_STATE) {
      add_note_once(notes, "Another VirtualBox management", LOCK_NOTE);
    } else if (status == VBOX_STATUS_SERVER_EXEC_FAILURE) {
      add_note_once(notes, "Unable to communicate with VirtualBox", SERVER_NOTE);
    }
    if (vbox_condition && retry_count != 0) retry_delay *= 2;
    if (!retry_failures && !vbox_condition) break;
    if (retry_count >= MAX_RETRIES) break;
    ++retry_count;
    sleeper_->sleep(retry_delay);
  }
  if (status != 0 && log_error) {
    if (!notes.empty()) output += "\nNotes:\n\n" + notes;
    wrapper_log("Error in %s for VM: %d\nCommand:\n%s\nOutput:\n%s", item, status,
                command.command_line().c_str(), output.c_str());
  }
  return status;
}

int VBM_PROCESS::run_limited(const std::vector<std::string>& arguments, const VBM_RUN_LIMITS&,
                             std::string& output, int& exit_status, VBM_RUN_REPORT& report) {
  report = VBM_RUN_REPORT();
  return run(arguments, output, exit_status);
}

void VBM_RUNNER::replay(const VBM_COMMAND& command) {
  FILE* f = fopen("vbox_replay.txt", "ae");
  if (!f) return;
  fprintf(f, "%s\n", command.command_line().c_str());
  fclose(f);
}

void VBM_RUNNER::trace(const VBM_COMMAND& command, const std::string& output, int status) {
  replay(command);
  FILE* f = fopen("vbox_trace.txt", "ae");
  if (!f) return;
  write_wrapper_log_prefix(f);
  fprintf(f, "\nCommand: %s\nExit Code: %d\nOutput:\n%s\n", command.command_line().c_str(),
          status, output.c_str());
  fclose(f);
}
