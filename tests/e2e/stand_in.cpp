#include "tests/e2e/stand_in.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/e2e/child.h"
#include "tests/e2e/scenario_dir.h"

namespace e2e {

namespace {

// Reads two pipes to their ends without letting either fill up.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  int fds[2] = {out_fd, err_fd};
  std::string* texts[2] = {&out, &err};
  // A blocking read on a silent pipe would let the other one fill up; the child would then stall
  // in its write and neither side would go on.
  for (int i = 0; i < 2; i++) fcntl(fds[i], F_SETFL, O_NONBLOCK);
  int open_count = 2;
  while (open_count > 0) {
    bool idle = true;
    for (int i = 0; i < 2; i++) {
      if (fds[i] < 0) continue;
      char buf[4096];
      ssize_t n = read(fds[i], buf, sizeof buf);
      if (n > 0) {
        texts[i]->append(buf, static_cast<size_t>(n));
        idle = false;
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // drain() closes the descriptors itself, so the caller must not. The -1 keeps a finished
        // pipe out of later rounds.
        close(fds[i]);
        fds[i] = -1;
        open_count--;
      }
    }
    // Sleeps only when neither pipe gave data, so long output is read without delay.
    if (idle) pause_seconds(0.002);
  }
}

// "name" {uuid} lines of a `list` command.
std::vector<std::string> quoted_names(const std::string& out) {
  std::vector<std::string> names;
  for (const std::string& line : split_lines(out)) {
    // For "vm1" {uuid} the quotes are at 0 and 4, which gives the three characters from 1. A line
    // with a single quote has a equal to b and is skipped.
    size_t a = line.find('"'), b = line.rfind('"');
    if (a != std::string::npos && b > a) names.push_back(line.substr(a + 1, b - a - 1));
  }
  return names;
}

// The key must start the line and be followed by "=", so "pid" does not match a "guest_pgid="
// line. A missing key gives 0, which callers take as no process.
int session_value(const std::string& text, const std::string& key) {
  for (const std::string& line : split_lines(text)) {
    if (line.compare(0, key.size() + 1, key + "=") == 0) return atoi(line.c_str() + key.size() + 1);
  }
  return 0;
}

}  // namespace

std::string vboxmanage_dir() { return VBOXMANAGE_DIR; }

// A newline at the end adds no empty last line, so the size is the number of lines: "a\n\nb\n"
// gives "a", "" and "b".
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// The file is written anew, so each call replaces all earlier directives.
bool STAND_IN::configure(const std::vector<std::string>& directives) const {
  std::string text;
  for (const std::string& d : directives) text += d + "\n";
  return write_text(home_ + "/vboxsim.conf", text);
}

// Waits without a time limit until the command has ended and both its outputs are closed. A
// process that the command leaves running must not hold them open, or drain() would not return.
VBM_RESULT STAND_IN::run(const std::vector<std::string>& args) const {
  VBM_RESULT r;
  int out[2], err[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child; the copies made as 1 and 2
  // below do not inherit the flag.
  if (pipe2(out, O_CLOEXEC) != 0) return r;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::string exe = vboxmanage_dir() + "/VBoxManage";
  std::vector<std::string> all = {exe, "-q"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer to the strings in `all`, which must not change until the spawn is done. The
  // same holds for env and envp.
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  std::vector<std::string> env = environment_with({"VBOX_USER_HOME=" + home_});
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write ends must be closed before drain(), which otherwise never sees the end of
  // the output.
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    return r;
  }
  drain(out[0], err[0], r.out, r.err);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal is reported as a shell does it: signal 9 gives 137.
  r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

std::vector<std::string> STAND_IN::registered_vms() const { return quoted_names(run({"list", "vms"}).out); }

std::vector<std::string> STAND_IN::running_vms() const {
  return quoted_names(run({"list", "runningvms"}).out);
}

std::vector<std::string> STAND_IN::media() const {
  // The stand-in keeps its media registry in VirtualBox.xml, as VirtualBox
  // does: one HardDisk or Image element per medium, with its location.
  std::vector<std::string> found;
  std::string xml = read_text(home_ + "/VirtualBox.xml");
  for (const char* tag : {"<HardDisk ", "<Image "}) {
    for (size_t at = xml.find(tag); at != std::string::npos; at = xml.find(tag, at + 1)) {
      size_t end = xml.find('>', at);
      size_t loc = xml.find("location=\"", at);
      // A location found beyond the closing ">" belongs to a later element, so this one has none.
      if (loc == std::string::npos || loc > end) continue;
      loc += 10;
      found.push_back(xml.substr(loc, xml.find('"', loc) - loc));
    }
  }
  return found;
}

// "" can mean a failed command, an unknown key or an empty value. Surrounding quotes are removed:
// VMState="running" gives running.
std::string STAND_IN::vm_info(const std::string& vm, const std::string& key) const {
  VBM_RESULT r = run({"showvminfo", vm, "--machinereadable"});
  if (r.rc != 0) return "";
  for (const std::string& line : split_lines(r.out)) {
    if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
    std::string v = line.substr(key.size() + 1);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
  }
  return "";
}

std::string STAND_IN::vm_state(const std::string& vm) const { return vm_info(vm, "VMState"); }

std::vector<std::string> STAND_IN::refusals(const std::string& category) const {
  std::vector<std::string> found;
  // The text on both sides of the category makes it match as a whole and not as the start of a
  // longer one.
  std::string tag = "Z " + category + " exit=";
  for (const std::string& line : split_lines(read_text(home_ + "/vboxsim-refused.log"))) {
    if (line.find(tag) != std::string::npos) found.push_back(line);
  }
  return found;
}

void end_vm_processes(const std::string& home) {
  std::string sessions = home + "/vboxsim/sessions";
  DIR* d = opendir(sessions.c_str());
  if (!d) return;
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string text = read_text(sessions + "/" + e->d_name);
    int pgid = session_value(text, "guest_pgid");
    int pid = session_value(text, "pid");
    // A negative number signals the whole process group. The test for more than 1 matters: -1
    // would reach every process the user may signal, and 0 the test's own group.
    if (pgid > 1) kill(-pgid, SIGKILL);
    if (pid > 1) kill(pid, SIGKILL);
  }
  closedir(d);
}

// Gives the numbers in the session files without probing the processes. With several sessions the
// last one read counts; without a sessions directory the result keeps its defaults.
VM_PROCESSES running_vm_processes(const std::string& home) {
  VM_PROCESSES found;
  std::string sessions = home + "/vboxsim/sessions";
  DIR* d = opendir(sessions.c_str());
  if (!d) return found;
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string text = read_text(sessions + "/" + e->d_name);
    found.vm = session_value(text, "pid");
    found.guest = session_value(text, "guest_pgid");
  }
  closedir(d);
  return found;
}

}  // namespace e2e
