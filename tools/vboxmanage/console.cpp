/*
 * Builds the messages of the simulated VBoxManage, prints them through CONSOLE and keeps two logs
 * in the home directory. The reporting functions shape their text by the release and host in
 * ctx.settings and return the exit code, so a command can pass it straight on. COM errors also
 * reach VBoxSVC.log, and refusals reach vboxsim-refused.log with the command line from ctx.argv,
 * which must be filled in before a refusal is reported. The functions returning a COM_ERROR only
 * fill it in; nothing appears until it is handed to com_error or refused_com_error.
 */
#include "tools/vboxmanage/console.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/time.h>
#include <unistd.h>

#include "tools/vboxmanage/machine_state.h"

namespace vboxsim {

namespace {

// write may accept only part of the text, so the loop goes on from the first unsent byte and
// retries after a signal. On any other failure the rest is dropped without a report, and the
// command's exit code stays as it is.
void write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string hex8(uint32_t code) {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(code));
  return buf;
}

// Line numbers of the Context lines change with every release; these are of
// the right size, nothing more.
int context_line(const std::string& file) {
  // Unsigned arithmetic wraps without undefined behaviour, so a name of any length works. The
  // result lies between 200 and 2999 and is the same in each run for the same file name.
  unsigned h = 0;
  for (char c : file) h = h * 31 + static_cast<unsigned char>(c);
  return static_cast<int>(200 + h % 2800);
}

// VBoxSVC.log: the service's header once, then one ERROR [COM] line per API
// error, stamped with the time since the "service" started.
void service_log(CONTEXT& ctx, const COM_ERROR& e) {
  std::string path = ctx.home + "/VBoxSVC.log";
  std::string start_file = ctx.home + "/vboxsim/svc-start";
  // Must be found out before the fopen below, since append mode creates the file and the header
  // would then never be written.
  bool fresh = !path_exists(path);
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  double now = static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
  std::string start_text;
  // A missing log restarts the clock even when an old start time is still stored.
  if (fresh || !read_file(start_file, start_text)) {
    make_dirs(ctx.home + "/vboxsim");
    char buf[64];
    snprintf(buf, sizeof buf, "%.6f", now);
    write_file_atomic(start_file, buf);
    start_text = buf;
  }
  double elapsed = now - atof(start_text.c_str());
  // If the system clock was set back, the elapsed time counts as 0. As an example, 3725.5 seconds
  // give us = 3725500000 and sec = 3725, printed as 01:02:05.500000.
  long long us = static_cast<long long>((elapsed < 0 ? 0 : elapsed) * 1e6), sec = us / 1000000;
  char stamp[64];
  snprintf(stamp, sizeof stamp, "%02lld:%02lld:%02lld.%06lld main     ", sec / 3600, (sec / 60) % 60,
           sec % 60, us % 1000000);
  // Append mode keeps earlier entries. If the file can't be opened the entry is skipped, and the
  // user still gets the error, which com_error prints first.
  FILE* f = fopen(path.c_str(), "ae");
  if (!f) return;
  const VERSION_INFO& v = ctx.settings.version;
  if (fresh) {
    fprintf(f, "%sVirtualBox XPCOM Server %s linux.amd64 (Jan 12 2024 14:48:24) release log\n", stamp,
            v.log_text().c_str());
    fprintf(f, "%sLog opened %sZ\n", stamp, iso_time_now().c_str());
    fprintf(f, "%sBuild Type: release\n", stamp);
    fprintf(f, "%sProcess ID: %d\n", stamp, static_cast<int>(getppid()));
    fprintf(f, "%sHome directory: '%s'\n", stamp, ctx.home.c_str());
  }
  fprintf(f, "%sERROR [COM]: aRC=%s (%s) aIID={%s} aComponent={%s} aText={%s}, preserve=false aResultDetail=0\n",
          stamp, e.code_name.c_str(), hex8(e.code).c_str(), "5047460a-265d-4aaf-a7d6-1ec3da2a9da8",
          e.component.c_str(), e.text.c_str());
  fclose(f);
}

}  // namespace

// Text is captured in live mode too. captured_all receives both streams in the order of the calls,
// which the two separate strings can't show.
void CONSOLE::out(const std::string& text) {
  if (live_) write_all(1, text);
  captured_out += text;
  captured_all += text;
}

void CONSOLE::err(const std::string& text) {
  if (live_) write_all(2, text);
  captured_err += text;
  captured_all += text;
}

// Only a reference to the console is kept, so it must outlive the context. argv and command_key
// start empty.
CONTEXT::CONTEXT(const std::string& h, CONSOLE& console)
    : home(h), settings(load_settings(h)), store(h), con(console) {}

void error_lines(CONTEXT& ctx, const std::string& text) {
  std::string prefix = std::string(program_name(ctx.settings.host)) + ": error: ";
  size_t p = 0;
  std::string out;
  // The <= matters: an empty text still gives one prefixed line, and a text ending in a newline
  // gives a last line with the prefix alone.
  while (p <= text.size()) {
    size_t nl = text.find('\n', p);
    if (nl == std::string::npos) nl = text.size();
    out += prefix + text.substr(p, nl - p) + "\n";
    p = nl + 1;
  }
  ctx.con.err(out);
}

int com_error(CONTEXT& ctx, const COM_ERROR& e) {
  std::string details = "Details: code " + e.code_name + " (" + hex8(e.code) + "), component " +
                        e.component + ", interface " + e.interface_name;
  // The callee and the Context line both hang on e.context, so an error without one prints two
  // lines instead of three.
  if (!e.context.empty()) details += std::string(", callee ") + com_callee(ctx.settings.host);
  std::string text = e.text + "\n" + details;
  if (!e.context.empty()) {
    text += "\nContext: \"" + e.context + "\" at line " + std::to_string(context_line(e.file)) +
            " of file " + e.file;
  }
  error_lines(ctx, text);
  service_log(ctx, e);
  return 1;
}

int refused_com_error(CONTEXT& ctx, const char* category, const COM_ERROR& e) {
  record_refusal(ctx, category, 1, e.text);
  return com_error(ctx, e);
}

int syntax_error(CONTEXT& ctx, const std::string& usage, const std::string& message,
                 int exit_code) {
  std::string text = logo(ctx.settings.version);
  // The newer style puts the error before the usage, the older one puts it last, so that it stays
  // visible under a long usage text.
  if (new_style_syntax_errors(ctx.settings.version)) {
    text += std::string(program_name(ctx.settings.host)) + ": error: " + message + "\n\nUsage:\n" +
            usage;
  } else {
    text += "Usage:\n" + usage + "\nSyntax error: " + message + "\n";
  }
  ctx.con.err(text);
  record_refusal(ctx, "syntax", exit_code, message);
  return exit_code;
}

int getopt_error(CONTEXT& ctx, const std::string& usage, const std::string& message,
                 int exit_code) {
  std::string line = std::string(program_name(ctx.settings.host)) + ": error: " + message + "\n";
  std::string text = logo(ctx.settings.version);
  // Here the error line has the same wording in both styles; only its place relative to the usage
  // changes.
  if (new_style_syntax_errors(ctx.settings.version)) {
    text += line + "\nUsage:\n" + usage;
  } else {
    text += "Usage:\n" + usage + "\n" + line;
  }
  ctx.con.err(text);
  record_refusal(ctx, "syntax", exit_code, message);
  return exit_code;
}

int argument_error(CONTEXT& ctx, const std::string& message, int exit_code) {
  error_lines(ctx, message);
  record_refusal(ctx, "argument", exit_code, message);
  return exit_code;
}

void progress(CONTEXT& ctx, int stop_at) {
  std::string text;
  for (int p = 0; p <= 100; p += 10) {
    text += std::to_string(p) + "%...";
    // Stops at the first step that reaches stop_at: 35 ends the line after "40%...", and 0 ends it
    // after "0%...". Negative values run to the end.
    if (stop_at >= 0 && p >= stop_at) {
      ctx.con.err(text + "\n");
      return;
    }
  }
  // Removes the three dots after 100%, which a finished line does not have.
  text.resize(text.size() - 3);
  ctx.con.err(text + "\n");
}

void record_refusal(CONTEXT& ctx, const char* category, int exit_code,
                    const std::string& message) {
  std::string line = iso_time_now() + "Z " + category + " exit=" + std::to_string(exit_code) + " VBoxManage";
  for (const std::string& a : ctx.argv) line += " \"" + a + "\"";
  // One refusal takes one log line, so only the first line of the message is kept; without a
  // newline that is the whole message.
  std::string first = message.substr(0, message.find('\n'));
  line += " :: " + first + "\n";
  FILE* f = fopen((ctx.home + "/vboxsim-refused.log").c_str(), "ae");
  if (!f) return;
  fputs(line.c_str(), f);
  fclose(f);
}

int machine_not_running(CONTEXT& ctx, const std::string& name, bool final_dot) {
  const std::string text = "Machine '" + name + "' is not currently running" + (final_dot ? "." : "");
  error_lines(ctx, text);
  record_refusal(ctx, "state", 1, text);
  return 1;
}

COM_ERROR machine_not_found(CONTEXT& ctx, const std::string& name, const std::string& file) {
  COM_ERROR e;
  e.text = "Could not find a registered machine named '" + name + "'";
  e.code_name = "VBOX_E_OBJECT_NOT_FOUND";
  e.code = VBOX_E_OBJECT_NOT_FOUND;
  // component adapts the name to the release; for 7.2.4 the tests expect VirtualBoxWrap.
  e.component = component(ctx.settings.version, "VirtualBox");
  e.interface_name = "IVirtualBox";
  e.context = "FindMachine(Bstr(a->argv[0]).raw(), machine.asOutParam())";
  e.file = file;
  return e;
}

COM_ERROR machine_locked(CONTEXT& ctx, const std::string& name, const std::string& file) {
  COM_ERROR e;
  e.text = "The machine '" + name + "' is already locked for a session (or being unlocked)";
  e.code_name = "VBOX_E_INVALID_OBJECT_STATE";
  e.code = VBOX_E_INVALID_OBJECT_STATE;
  e.component = component(ctx.settings.version, "Machine");
  e.interface_name = "IMachine";
  e.context = "LockMachine(a->session, LockType_Write)";
  e.file = file;
  return e;
}

COM_ERROR invalid_vm_state(CONTEXT& ctx, const std::string& text, const std::string& context,
                           const std::string& file) {
  COM_ERROR e;
  e.text = text;
  e.code_name = "VBOX_E_INVALID_VM_STATE";
  e.code = VBOX_E_INVALID_VM_STATE;
  e.component = component(ctx.settings.version, "Console");
  e.interface_name = "IConsole";
  e.context = context;
  e.file = file;
  return e;
}

COM_ERROR machine_not_mutable(CONTEXT& ctx, const std::string& state, const std::string& allowed,
                              const std::string& context, const std::string& file) {
  COM_ERROR e;
  e.text = "The machine is not " + allowed + " (state is " + api_state_name(state) + ")";
  e.code_name = "VBOX_E_INVALID_VM_STATE";
  e.code = VBOX_E_INVALID_VM_STATE;
  // The check is made by the session's copy of the machine.
  e.component = ctx.settings.version.at_least(5, 0, 0) ? "SessionMachine" : "Machine";
  e.interface_name = "IMachine";
  e.context = context;
  e.file = file;
  return e;
}

}  // namespace vboxsim
