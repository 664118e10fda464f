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

#include <string>
#include <vector>

// VirtualBox and COM status codes that the policy knows by value.
// VBOX_E_INVALID_OBJECT_STATE: the VM is locked by another session.
constexpr int VBOX_STATUS_INVALID_OBJECT_STATE = static_cast<int>(0x80BB0007u);
// CO_E_SERVER_EXEC_FAILURE: the VirtualBox service failed to start.
constexpr int VBOX_STATUS_SERVER_EXEC_FAILURE = static_cast<int>(0x80080005u);
// RPC_S_SERVER_UNAVAILABLE: the VirtualBox service went away.
constexpr int VBOX_STATUS_RPC_SERVER_UNAVAILABLE = static_cast<int>(0x800706BAu);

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

 private:
  void append_to_word(const std::string& value);

  std::vector<std::string> arguments_;
  std::string current_;
  bool in_word_ = false;
  std::string shown_;
};

// Renders one argument for a shell: as it is when it holds only characters that
// need no quoting, otherwise between single quotes ('\'' for a single quote).
std::string vbm_shell_quote(const std::string& argument);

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
};

// The seam for the waits between attempts.
class VBM_SLEEPER {
 public:
  virtual ~VBM_SLEEPER() = default;
  virtual void sleep(double seconds) = 0;
};

// The real process runner: posix_spawnp, no shell, one pipe for both output
// streams read to its end before the child is reaped, nothing of the wrapper's
// own descriptors inherited beyond standard input.
VBM_PROCESS& vbm_spawn_process();
// The real sleeper: zivra_sleep.
VBM_SLEEPER& vbm_real_sleeper();

// The status of one attempt from its output: the number after the first "(0x"
// (read up to the next ")"), 0 without one; "RPC_S_SERVER_UNAVAILABLE" anywhere
// gives 0x800706BA instead.
int vbm_status_from_output(const std::string& output);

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

  // Runs "VBoxManage -q" + command: at most 6 attempts. 0x80BB0007 and
  // 0x80080005 are always retried with waits 1, 2, 4, 8, 16 s and add their
  // notes once; other failures are retried with 1 s waits only when
  // retry_failures. output holds the last attempt's output; when the final
  // status is not 0 and log_error, the notes are appended to it and the error
  // report "Error in <item> for VM: <status>" is logged. With log_trace every
  // attempt is recorded in "vbox_trace.txt" and "vbox_replay.txt" of the
  // current directory. Returns 0, the VirtualBox status, or ERR_FOPEN when
  // VBoxManage could not be started.
  int popen(const VBM_COMMAND& command, std::string& output, const char* item,
            bool log_error, bool retry_failures, bool log_trace);
  // One attempt: output cleared, then filled; the status as
  // vbm_status_from_output, or ERR_FOPEN (logged) when the start failed.
  int popen_raw(const VBM_COMMAND& command, std::string& output);
  // Appends the command line to "vbox_replay.txt", then one record to
  // "vbox_trace.txt": "<time> (<pid>): \nCommand: ...\nExit Code: ...\nOutput:\n...\n".
  // Files that cannot be opened are skipped silently.
  void trace(const VBM_COMMAND& command, const std::string& output, int status);
  // Appends the command line and "\n" to "vbox_replay.txt".
  void replay(const VBM_COMMAND& command);

 private:
  VBM_PROCESS* process_;
  VBM_SLEEPER* sleeper_;
};

#endif  // KAVLOR_VBOX_COMMAND_RUNNER_H
