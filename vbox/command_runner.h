// The command runner: every VirtualBox operation is one run of VBoxManage with
// a list of arguments, retried and traced by the policy of VBM_RUNNER.
//
// VBoxManage is started without a shell: a value (a VM name, a file name, a
// description) always reaches it as one literal argument. The command line
// that the trace files and the error report show is that argument list
// rendered for a shell (see VBM_COMMAND), so "vbox_replay.txt" can be replayed
// by a shell and runs exactly what was run.
#ifndef KAVLOR_VBOX_COMMAND_RUNNER_H
#define KAVLOR_VBOX_COMMAND_RUNNER_H

#include <functional>
#include <string>
#include <vector>

#include "lib/error_numbers.h"

// VirtualBox and COM status codes that the policy knows by value.
// VBOX_E_INVALID_OBJECT_STATE: the VM is locked by another session.
constexpr int VBOX_STATUS_INVALID_OBJECT_STATE = static_cast<int>(0x80BB0007u);
// CO_E_SERVER_EXEC_FAILURE: the VirtualBox service failed to start.
constexpr int VBOX_STATUS_SERVER_EXEC_FAILURE = static_cast<int>(0x80080005u);
// RPC_S_SERVER_UNAVAILABLE: the VirtualBox service went away.
constexpr int VBOX_STATUS_RPC_SERVER_UNAVAILABLE = static_cast<int>(0x800706BAu);

// A run that exited with a non-zero status and printed no code of its own
// (VirtualBox 7.1 and later refuse many arguments so, before any API call).
constexpr int VBM_STATUS_EXIT_FAILURE = ERR_EXEC;
// A run that kavlor ended itself: it outlived its deadline, or the client
// wanted the job ended while VirtualBox did not answer.
constexpr int VBM_STATUS_NO_ANSWER = ERR_TIMEOUT;

// How long one run of VBoxManage may take before it is taken for hung and
// ended. Queries and run-time controls answer within seconds; creation,
// starting, saving, snapshots and removal write the VM's memory and disks.
// Once one run did not answer, every run gets the short deadline until one
// answers again.
constexpr double VBM_SHORT_DEADLINE = 60.0;
constexpr double VBM_LONG_DEADLINE = 600.0;
// Seconds between SIGTERM and SIGKILL for a run that is ended.
constexpr double VBM_TERMINATION_GRACE = 5.0;
// Seconds a run may go on before the give-up check is asked (short runs, and
// every run while VirtualBox is not answering).
constexpr double VBM_GIVE_UP_PATIENCE = 2.0;

// The arguments of one VBoxManage command, without the program name, built
// from the same pieces as the command lines of the controller:
//
//   VBM_COMMAND("modifyvm ").quoted(vm_name).text(" --cableconnected1 on ")
//
// runs VBoxManage with {"modifyvm", vm_name, "--cableconnected1", "on"} and
// shows as  modifyvm "N" --cableconnected1 on  (trailing blank included).
// Pieces glue together like words of a shell: a quoted value next to text
// without a blank between becomes part of the same argument.
class VBM_COMMAND {
 public:
  VBM_COMMAND() = default;
  // Same as text(literal).
  explicit VBM_COMMAND(const char* literal);

  // Literal text of the program, written as the command line shows it: blanks
  // separate arguments and double quotes group ("--name \"Hard Disk
  // Controller\" " gives two arguments). Never pass outside values here.
  VBM_COMMAND& text(const std::string& literal);
  // A value that the command line writes between double quotes. It is shown
  // so; when it holds a character a shell would still interpret there
  // (" $ ` \ !) it is shown single-quoted instead. An empty value is an
  // empty argument.
  VBM_COMMAND& quoted(const std::string& value);
  // A value written without quotes (a number, a state word). It is shown as it
  // is when it holds only characters a shell leaves alone, else single-quoted;
  // it never splits into several arguments.
  VBM_COMMAND& word(const std::string& value);
  // word() of a decimal number.
  VBM_COMMAND& number(long long value);

  // The arguments as VBoxManage receives them (program name not included).
  std::vector<std::string> arguments() const;
  // The arguments as the command line shows them.
  const std::string& shown() const { return shown_; }
  // "VBoxManage -q " followed by shown(): the full command line of a run.
  std::string command_line() const;
  // "VBoxManage", "-q", then arguments(): the argument list of a run. Built
  // on first use and kept until the command changes, so that a command run
  // again and again (the state poll) is not taken apart at every run.
  const std::vector<std::string>& run_arguments() const;
  // vbm_deadline_for(*this), kept as run_arguments() is.
  double deadline() const;

 private:
  void append_to_word(const std::string& value);
  void forget_run_details();

  std::vector<std::string> arguments_;
  std::string current_;
  bool in_word_ = false;
  std::string shown_;
  mutable std::vector<std::string> run_arguments_;  // empty: not built yet
  mutable double deadline_ = 0;                     // 0: not worked out yet
};

// Renders one argument for a shell: as it is when it holds only characters that
// need no quoting, otherwise between single quotes ('\'' for a single quote).
std::string vbm_shell_quote(const std::string& argument);

// VBM_SHORT_DEADLINE for the state poll, the host queries and the run-time
// controls; VBM_LONG_DEADLINE for every other command.
double vbm_deadline_for(const VBM_COMMAND& command);

// What may end one run before the program ends by itself.
struct VBM_RUN_LIMITS {
  double deadline = 0;  // seconds from the start; 0: none
  double patience = 0;  // seconds from the start before give_up is asked
  // Asked a few times a second once patience is over; true ends the run.
  std::function<bool()> give_up;
};

enum class VBM_RUN_END { EXITED, DEADLINE, GAVE_UP };

// How a run ended and how long it took.
struct VBM_RUN_REPORT {
  VBM_RUN_END end = VBM_RUN_END::EXITED;
  double seconds = 0;
  // Set by a process runner that has already read the output for its status
  // (vbm_status_of_run of output and exit_status), so that the runner above
  // need not read it again.
  bool status_known = false;
  int status = 0;
};

// The seam below the policy: one run of a program with its argument list
// (arguments[0] is the program, found through PATH). output receives standard
// output and standard error joined, read to the end; exit_status the exit
// status (128 + signal number when the program was killed). Returns 0, or a
// negative errno value when the program could not be started (then output is
// empty and exit_status is -1).
class VBM_PROCESS {
 public:
  virtual ~VBM_PROCESS() = default;
  virtual int run(const std::vector<std::string>& arguments, std::string& output,
                  int& exit_status) = 0;
  // The same within limits: a run that reaches its deadline, or whose
  // give-up check says so, is ended (its process group gets SIGTERM, then
  // SIGKILL) and report tells which; output holds what it wrote until then.
  // This default runs without limits (a canned process answers at once).
  virtual int run_limited(const std::vector<std::string>& arguments, const VBM_RUN_LIMITS& limits,
                          std::string& output, int& exit_status, VBM_RUN_REPORT& report);
};

// The seam for the waits between attempts.
class VBM_SLEEPER {
 public:
  virtual ~VBM_SLEEPER() = default;
  virtual void sleep(double seconds) = 0;
};

// The real process runner: posix_spawnp, no shell, the child the leader of a
// process group of its own, one pipe for both output streams read until the
// child has ended, nothing of the wrapper's own descriptors inherited beyond
// standard input, and the environment with LC_ALL=C and without LANGUAGE, so
// that VirtualBox answers in its own English texts.
VBM_PROCESS& vbm_spawn_process();
// The same as it works where the kernel has no descriptor for a child's end
// (Linux before 5.3): it asks for the child's state instead, between short
// sleeps. vbm_spawn_process() falls back to this by itself; the tests run
// both ways.
VBM_PROCESS& vbm_spawn_process_asking_for_the_end();
// The real sleeper: zivra_sleep.
VBM_SLEEPER& vbm_real_sleeper();

// The status that VBoxManage's own error lines (those that begin with
// "VBoxManage: error: " or "VBoxManage.exe: error: ") give: the number in
// the first "code NAME (0x…)" of such lines, else after their first "(0x"
// (read up to the next ")"), 0 without one;
// "RPC_S_SERVER_UNAVAILABLE" on such a line gives 0x800706BA instead. Text
// elsewhere (a path, a VM's description, a launcher's warning) holds no code.
int vbm_status_from_output(const std::string& output);

// The status of one run that exited with exit_status: the code of its error
// lines; without one, VBM_STATUS_EXIT_FAILURE when the exit status is above 0.
int vbm_status_of_run(const std::string& output, int exit_status);

// The environment a VBoxManage is started with: `environment` (a list of
// "NAME=value") without LC_ALL and LANGUAGE, then "LC_ALL=C".
std::vector<std::string> vbm_child_environment(const char* const* environment);

// Doubles every "%" of text in place, so the text can be a printf format that
// prints itself.
void escape_percent(std::string& text);

// The retry policy, the error report and the trace files.
class VBM_RUNNER {
 public:
  // The real process runner and sleeper.
  VBM_RUNNER();
  // Other seams (tests). Both must outlive the runner.
  VBM_RUNNER(VBM_PROCESS& process, VBM_SLEEPER& sleeper);

  // The check that the client wants the job ended (quit, abort, no
  // heartbeat): asked during short runs, and during every run while
  // VirtualBox is not answering, once the run has lasted
  // VBM_GIVE_UP_PATIENCE seconds. Empty: never asked.
  void set_give_up_check(std::function<bool()> check);
  // True from a run that kavlor had to end until a run ends by itself.
  bool virtualbox_not_answering() const { return not_answering_; }

  // Runs "VBoxManage -q" + command: at most 6 attempts. 0x80BB0007 and
  // 0x80080005 are always retried with waits 1, 2, 4, 8, 16 s and add their
  // notes once; other failures are retried with 1 s waits only when
  // retry_failures. output holds the last attempt's output; when the final
  // status is not 0 and log_error, the notes are appended to it and the error
  // report "Error in <item> for VM: <status>" is logged. A run that did not
  // answer is not retried (VBM_STATUS_NO_ANSWER). With log_trace every
  // attempt is recorded in "vbox_trace.txt" and "vbox_replay.txt" of the
  // current directory. Returns 0, the VirtualBox status, or ERR_FOPEN when
  // VBoxManage could not be started.
  int popen(const VBM_COMMAND& command, std::string& output, const char* item,
            bool log_error, bool retry_failures, bool log_trace);
  // One attempt within the command's deadline: output cleared, then filled;
  // the status as vbm_status_of_run, ERR_FOPEN (logged) when the start
  // failed, or VBM_STATUS_NO_ANSWER (logged with the command and the time it
  // took) when the run had to be ended.
  int popen_raw(const VBM_COMMAND& command, std::string& output);
  // Appends the command line to "vbox_replay.txt", then one record to
  // "vbox_trace.txt": "<time> (<pid>): \nCommand: ...\nExit Code: ...\nOutput:\n...\n".
  // Files that cannot be opened are skipped silently.
  void trace(const VBM_COMMAND& command, const std::string& output, int status);
  // Appends the command line and "\n" to "vbox_replay.txt".
  void replay(const VBM_COMMAND& command);
  // Replaces the process runner and the sleeper; the give-up check stays.
  void set_seam(VBM_PROCESS& process, VBM_SLEEPER& sleeper);

 private:
  const VBM_RUN_LIMITS& limits_for(const VBM_COMMAND& command) const;

  VBM_PROCESS* process_;
  VBM_SLEEPER* sleeper_;
  // The limits of short runs (and of every run while VirtualBox is not
  // answering) and of long runs, made when the give-up check is set rather
  // than at every run.
  VBM_RUN_LIMITS short_limits_;
  VBM_RUN_LIMITS long_limits_;
  bool not_answering_ = false;
};

#endif  // KAVLOR_VBOX_COMMAND_RUNNER_H
