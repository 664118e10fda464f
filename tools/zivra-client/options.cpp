/*
 * Turns the command line into CLIENT_OPTIONS and prints the usage text. parse_client_options walks
 * the arguments with one ARG_READER, whose position is shared by the steps, and hands each option
 * to apply_option, which sorts it into flag, init-data setting or valued option. What follows the
 * options becomes the command, untouched. Checks that involve several options wait until all are
 * read. The first error stops the parse, and opts may then be partly filled.
 */
#include "tools/zivra-client/options.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lib/error_numbers.h"
#include "tools/zivra-client/init_settings.h"
#include "tools/zivra-client/schedule.h"

namespace {

int invalid(std::string& error, const std::string& text) {
  error = text;
  return ERR_INVALID_PARAM;
}

// Accepts a finite number that uses up the whole text: "1.5" passes, while "1.5s", "inf" and an
// empty string do not. out can be changed by a refused text too.
bool to_double(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  out = strtod(text.c_str(), &end);
  return errno == 0 && *end == '\0' && std::isfinite(out);
}

// Parsed as long long first, so that a value outside int is seen and refused instead of wrapping.
// out is set only on success.
bool to_int(const std::string& text, int& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long v = strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

// Walks the arguments; an option's value comes from "--name=value" or from
// the next argument.
class ARG_READER {
 public:
  ARG_READER(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}
  bool done() const { return i_ >= argc_; }
  const char* peek() const { return argv_[i_]; }
  // Takes the next argument as an option: its name (without "--") and,
  // after a '=', its inline value.
  void take_option(std::string& name, std::string& inline_value, bool& has_inline) {
    // Expects an argument that starts with "--", as parse_client_options has checked. "--wss=5"
    // has its '=' at 5, so the name is the 3 characters from 2, "wss". Only the first '=' splits:
    // "--upload-status=a=3" leaves "a=3" as the value.
    std::string arg = argv_[i_++];
    size_t eq = arg.find('=');
    has_inline = eq != std::string::npos;
    name = arg.substr(2, has_inline ? eq - 2 : std::string::npos);
    inline_value = has_inline ? arg.substr(eq + 1) : "";
  }
  // Takes the next argument whatever it looks like, even one that starts with "--"; false means
  // that none is left.
  bool take_value(std::string& value) {
    if (i_ >= argc_) return false;
    value = argv_[i_++];
    return true;
  }
  void take_rest(std::vector<std::string>& out) {
    while (i_ < argc_) out.push_back(argv_[i_++]);
  }
  void skip() { i_++; }

 private:
  int argc_;
  const char* const* argv_;
  // Starts after argv[0], the program's own name.
  int i_ = 1;
};

int set_upload_status(CLIENT_OPTIONS& opts, const std::string& value, std::string& error) {
  // The last '=' splits, so a file name may contain one: "a=b=3" answers 3 for "a=b". A plain
  // number sets the status for uploads without an entry of their own, and a repeated name keeps
  // the later status.
  size_t eq = value.rfind('=');
  int status;
  if (eq == std::string::npos) {
    if (!to_int(value, opts.upload_status)) {
      return invalid(error, "--upload-status needs N or NAME=N, not \"" + value + "\"");
    }
    return 0;
  }
  if (eq == 0 || !to_int(value.substr(eq + 1), status)) {
    return invalid(error, "--upload-status needs N or NAME=N, not \"" + value + "\"");
  }
  opts.upload_status_for[value.substr(0, eq)] = status;
  return 0;
}

// positive decides about 0: --timeout refuses it, --restart-delay takes it.
int set_nonnegative(const std::string& name, const std::string& value, double& out,
                    std::string& error, bool positive) {
  if (!to_double(value, out) || out < 0 || (positive && out == 0)) {
    return invalid(error, "--" + name + " needs a " + (positive ? "positive" : "non-negative") +
                              " number of seconds, not \"" + value + "\"");
  }
  return 0;
}

int add_schedule_entry(CLIENT_OPTIONS& opts, const std::string& value, std::string& error) {
  SCHEDULE_ENTRY entry;
  std::string why;
  if (parse_schedule_entry(value, entry, why)) return invalid(error, "--at: " + why);
  opts.schedule.push_back(entry);
  return 0;
}

int set_shm_key(CLIENT_OPTIONS& opts, const std::string& value, std::string& error) {
  // Key 0 would ask for a private segment, which the application cannot find.
  if (!to_int(value, opts.shm_key) || opts.shm_key == 0) {
    // Back to the mapped file, so that a refused 0 does not stay in the options.
    opts.shm_key = -1;
    return invalid(error, "--shm-key needs a nonzero integer key (-1: mapped file)");
  }
  return 0;
}

int set_size(const std::string& name, const std::string& value, bool& has, double& out,
             std::string& error) {
  if (!to_double(value, out) || out < 0) {
    return invalid(error, "--" + name + " needs a non-negative number of bytes");
  }
  // Set only after a good value, so that a size of 0 can be told from one not given.
  has = true;
  return 0;
}

int set_max_restarts(CLIENT_OPTIONS& opts, const std::string& value, std::string& error) {
  if (!to_int(value, opts.max_restarts) || opts.max_restarts < 0) {
    return invalid(error, "--max-restarts needs a non-negative integer");
  }
  return 0;
}

int read_schedule(CLIENT_OPTIONS& opts, const std::string& value, std::string& error) {
  std::string why;
  if (read_schedule_file(value, opts.schedule, why)) return invalid(error, why);
  return 0;
}

// Options that take a value, other than the init-data settings.
int apply_valued(CLIENT_OPTIONS& opts, const std::string& name, const std::string& value,
                 std::string& error) {
  if (name == "shm-key") return set_shm_key(opts, value, error);
  if (name == "wss") return set_size(name, value, opts.has_wss, opts.wss, error);
  if (name == "max-wss") return set_size(name, value, opts.has_max_wss, opts.max_wss, error);
  if (name == "schedule") return read_schedule(opts, value, error);
  if (name == "at") return add_schedule_entry(opts, value, error);
  if (name == "upload-status") return set_upload_status(opts, value, error);
  if (name == "max-restarts") return set_max_restarts(opts, value, error);
  if (name == "timeout") return set_nonnegative(name, value, opts.timeout, error, true);
  if (name == "restart-delay") {
    // Tells an explicit delay of 0 from no delay given, in which case the application's requested
    // delay counts.
    opts.has_restart_delay = true;
    return set_nonnegative(name, value, opts.restart_delay, error, false);
  }
  // The last branch takes any name not matched before it, so a new option must get its own branch
  // above or it would overwrite app_output.
  std::string* text = name == "slot-dir"     ? &opts.slot_dir
                      : name == "init-data"  ? &opts.init_data_template
                      : name == "transcript" ? &opts.transcript
                      : name == "timeline"   ? &opts.timeline
                                             : &opts.app_output;
  if (value.empty()) return invalid(error, "--" + name + " needs a non-empty value");
  *text = value;
  return 0;
}

// Must list the names that apply_valued handles. A name missing here is reported as unknown before
// apply_valued is reached.
bool is_valued(const std::string& name) {
  static const char* const NAMES[] = {"slot-dir", "init-data", "shm-key", "wss", "max-wss",
                                      "schedule", "at", "upload-status", "max-restarts",
                                      "restart-delay", "timeout", "transcript", "app-output",
                                      "timeline"};
  for (const char* n : NAMES) {
    if (name == n) return true;
  }
  return false;
}

// Called only for options without an inline value, so "--strict=1" is not taken as the flag and
// ends as an unknown option.
bool apply_flag(CLIENT_OPTIONS& opts, const std::string& name) {
  if (name == "client-pid") opts.client_pid_mode = true;
  else if (name == "status-line") opts.status_line = true;
  else if (name == "strict") opts.strict = true;
  else if (name == "help") opts.help = true;
  else if (name == "version") opts.version = true;
  else return false;
  return true;
}

int apply_option(ARG_READER& args, CLIENT_OPTIONS& opts, std::string& error) {
  std::string name, value;
  bool has_inline;
  args.take_option(name, value, has_inline);
  const SETTING_INFO* setting = find_setting(name);
  if (!has_inline && apply_flag(opts, name)) return 0;
  // A bool setting alone means 1 and does not take the next argument: in "--vbox-window 0" the 0
  // would start the command. Switching one off takes "--vbox-window=0".
  if (!has_inline && setting && setting->kind == SETTING_BOOL) {
    opts.settings.emplace_back(setting->name, "1");
    return 0;
  }
  // Tested before a value is taken, so that a misspelt last option is called unknown rather than
  // short of a value.
  if (!is_valued(name) && !setting) return invalid(error, "unknown option --" + name);
  if (!has_inline && !args.take_value(value)) return invalid(error, "--" + name + " needs a value");
  if (setting) {
    APP_INIT_DATA scratch;  // refuse a bad value now, not when the slot is prepared
    std::string why;
    if (apply_setting(scratch, setting->name, value, why)) return invalid(error, "--" + name + ": " + why);
    // Kept as text under the table's name, in command-line order; the scratch copy only served to
    // test the value.
    opts.settings.emplace_back(setting->name, value);
    return 0;
  }
  return apply_valued(opts, name, value, error);
}

}  // namespace

int parse_client_options(int argc, const char* const* argv, CLIENT_OPTIONS& opts,
                         std::string& error) {
  ARG_READER args(argc, argv);
  while (!args.done()) {
    const char* arg = args.peek();
    // The "--" itself is dropped. After it even arguments that begin with dashes belong to the
    // command.
    if (strcmp(arg, "--") == 0) {
      args.skip();
      break;
    }
    if (strcmp(arg, "-h") == 0) {  // the short form people try first
      args.skip();
      opts.help = true;
      continue;
    }
    // The first argument without "--" starts the command, so options of the application further on
    // are not read as the client's.
    if (strncmp(arg, "--", 2) != 0) break;
    int retval = apply_option(args, opts, error);
    if (retval) return retval;
  }
  args.take_rest(opts.command);
  // Sorted once at the end, because entries from --at and --schedule share one list and may be
  // given in any order.
  sort_schedule(opts.schedule);
  if (!opts.timeline.empty() && opts.transcript.empty()) {
    return invalid(error, "--timeline is drawn from the transcript: give --transcript too");
  }
  // --help and --version need no command.
  if (opts.command.empty() && !opts.help && !opts.version) {
    return invalid(error, "no command to run (zivra-client [OPTIONS] [--] COMMAND [ARGS...])");
  }
  return 0;
}

std::string usage_text() {
  std::string text =
      "usage: zivra-client [OPTIONS] [--] COMMAND [ARGS...]\n"
      "Plays the ZIVRA client for one job: prepares the slot directory, starts COMMAND\n"
      "there and talks to it through the shared region until it ends.\n\n"
      "Slot and region:\n"
      "  --slot-dir DIR          slot directory (default: the current directory)\n"
      "  --init-data FILE        init_data.xml template; the settings below override it\n"
      "  --shm-key KEY           System V segment KEY instead of the file zivra_mmap_file\n"
      "  --client-pid            write the client's pid into client_pid, send no heartbeats\n"
      "  --wss BYTES, --max-wss BYTES   working-set sizes sent with each heartbeat\n\n"
      "Schedule (TIME in seconds after start, floats allowed):\n"
      "  --at 'TIME ACTION [NAME=VALUE ...]'   one entry (also TIME:ACTION)\n"
      "  --schedule FILE         entries, one per line, '#' starts a comment\n"
      "  ACTION: suspend resume quit abort network_available reread_app_info\n"
      "          network_off network_on heartbeats_off heartbeats_on kill\n\n"
      "Uploads, restarts, bounds, output:\n"
      "  --upload-status N | NAME=N   status answered for uploads (default 0)\n"
      "  --max-restarts N        restarts after a temporary exit or a crash (default 0)\n"
      "  --restart-delay SECONDS wait this long instead of the requested delay\n"
      "  --timeout SECONDS       kill the application after this total run time\n"
      "  --transcript FILE       write the transcript (JSON lines) there\n"
      "  --app-output FILE       append the application's stdout and stderr there\n"
      "  --timeline FILE.svg     draw the run from the transcript and kavlor's log\n"
      "  --status-line           live status line (plain lines when not a terminal)\n"
      "  --strict                exit status 7 when a protocol error was recorded\n"
      "  -h, --help, --version\n\n"
      "Init-data settings (--NAME VALUE; flags take no value):\n";
  for (const SETTING_INFO& s : init_settings()) {
    std::string opt = s.name;
    for (char& c : opt) {
      if (c == '_') c = '-';
    }
    text += "  --" + opt + (s.kind == SETTING_BOOL ? "" : " VALUE");
    // Pads the option column: "slot" gets 30 - 4 - 8 = 18 spaces. The test comes before the
    // subtraction because sizes are unsigned, and a name of 23 characters would wrap to a huge
    // count; names of 22 or more get a single space.
    text += std::string(opt.size() + 8 < 30 ? 30 - opt.size() - 8 : 1, ' ');
    text += std::string(s.help) + "\n";
  }
  return text;
}
