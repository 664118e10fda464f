// The retry policy of the command runner, its error report and trace files,
// and the rendering of an argument list as a shell command line.
#include "vbox/command_runner.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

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

}  // namespace

VBM_COMMAND::VBM_COMMAND(const char* literal) { text(literal); }

VBM_COMMAND& VBM_COMMAND::text(const std::string& literal) {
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
  shown_ += needs_more_than_double_quotes(value) ? single_quoted(value) : "\"" + value + "\"";
  append_to_word(value);
  return *this;
}

VBM_COMMAND& VBM_COMMAND::word(const std::string& value) {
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

std::string vbm_shell_quote(const std::string& argument) {
  bool plain = !argument.empty();
  for (char c : argument) {
    if (!is_plain_shell_char(c)) plain = false;
  }
  return plain ? argument : single_quoted(argument);
}

int vbm_status_from_output(const std::string& output) {
  int status = 0;
  size_t start = output.find("(0x");
  if (start != std::string::npos) {
    size_t end = output.find(')', start + 1);
    status = parse_status_code(output.substr(start + 1, end - start - 1));
  }
  if (output.find("RPC_S_SERVER_UNAVAILABLE") != std::string::npos) {
    status = VBOX_STATUS_RPC_SERVER_UNAVAILABLE;
  }
  return status;
}

void escape_percent(std::string& text) {
  for (size_t i = text.find('%'); i != std::string::npos; i = text.find('%', i + 2)) {
    text.insert(i, 1, '%');
  }
}

VBM_RUNNER::VBM_RUNNER() : VBM_RUNNER(vbm_spawn_process(), vbm_real_sleeper()) {}

VBM_RUNNER::VBM_RUNNER(VBM_PROCESS& process, VBM_SLEEPER& sleeper)
    : process_(&process), sleeper_(&sleeper) {}

int VBM_RUNNER::popen_raw(const VBM_COMMAND& command, std::string& output) {
  output.clear();
  std::vector<std::string> arguments = {PROGRAM, "-q"};
  for (const std::string& argument : command.arguments()) arguments.push_back(argument);
  int exit_status = 0;
  int start_error = process_->run(arguments, output, exit_status);
  if (start_error != 0) {
    wrapper_log("vbm_popen popen failed! (%d).", -start_error);
    return ERR_FOPEN;
  }
  // The exit status is not used: VBoxManage reports a failure by its code,
  // and some versions exit 0 after a failed power-up.
  return vbm_status_from_output(output);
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
    if (status == 0) break;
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
