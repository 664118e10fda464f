/*
 * Gives a test its own home directory and runs command lines against it without starting a new
 * process. TEMP_HOME creates the directory, and on destruction kills the processes named in its
 * session files before deleting the tree that holds those files.
 */
#include "tools/vboxmanage/test_support.h"

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <sstream>

#include "tools/vboxmanage/commands.h"
#include "tools/vboxmanage/store.h"

namespace vboxsim {

TEMP_HOME::TEMP_HOME() {
  // A writable array, because mkdtemp puts the final name in place of the X's.
  char tmpl[] = "/tmp/vboxsim_test_XXXXXX";
  char* d = mkdtemp(tmpl);
  dir_ = d ? d : "/tmp";
  make_dirs(home());
}

TEMP_HOME::~TEMP_HOME() {
  std::string sessions = home() + "/vboxsim/sessions";
  if (DIR* d = opendir(sessions.c_str())) {
    while (struct dirent* e = readdir(d)) {
      std::string text;
      if (e->d_name[0] == '.' || !read_file(sessions + "/" + e->d_name, text)) continue;
      SESSION s = session_from_text(text);
      // The negative number signals the whole process group. The checks for positive values
      // matter, since kill with 0 would hit the test's own group.
      if (s.guest_pgid > 0) kill(-s.guest_pgid, SIGKILL);
      if (s.pid > 0) kill(s.pid, SIGKILL);
    }
    closedir(d);
  }
  // The constructor falls back to "/tmp" if mkdtemp fails, and that directory must not be deleted.
  if (dir_ != "/tmp") remove_tree(dir_);
}

void TEMP_HOME::write_settings(const std::string& text) const {
  write_file_atomic(home() + "/vboxsim.conf", text);
}

std::string TEMP_HOME::refused_log() const {
  std::string text;
  read_file(home() + "/vboxsim-refused.log", text);
  return text;
}

RESULT run_in_process(const std::string& home, const std::vector<std::string>& args) {
  CONSOLE con(false);
  CONTEXT ctx(home, con);
  RESULT r;
  r.rc = run_vboxmanage(ctx, args);
  r.out = con.captured_out;
  r.err = con.captured_err;
  r.all = con.captured_all;
  return r;
}

// Empty lines are kept, but a final newline adds none: "a \n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    out.push_back(line);
  }
  return out;
}

}  // namespace vboxsim
