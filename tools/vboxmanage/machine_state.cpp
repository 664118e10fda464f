/*
 * Works out a VM's state from its stored session and its settings, and maps state names to the
 * API's spelling. current_state also cleans up: a session whose process is gone is removed on the
 * way, so a query can change both the store and the machine.
 */
#include "tools/vboxmanage/machine_state.h"

#include <cerrno>
#include <csignal>
#include <sys/types.h>

namespace vboxsim {

bool process_alive(int pid) {
  if (pid <= 0) return false;
  // Signal 0 sends nothing and only tests whether the process exists. EPERM means that it does but
  // belongs to another user.
  return kill(pid, 0) == 0 || errno == EPERM;
}

std::string current_state(STORE& store, MACHINE& m, SESSION* session, bool* has_session) {
  SESSION s;
  if (has_session) *has_session = false;
  if (store.read_session(m.uuid, s)) {
    // While pid is still 0, the launcher's process decides whether the session is alive.
    bool alive = s.pid ? process_alive(s.pid) : process_alive(s.launcher);
    if (alive && s.state != "failed") {
      if (session) *session = s;
      if (has_session) *has_session = true;
      return s.state;
    }
    // The VM process is gone without powering the VM off.
    if (s.guest_pgid > 0) kill(-s.guest_pgid, SIGKILL);
    store.remove_session(m.uuid);
    // A failed session is removed even if its process still runs, but it does not mark the VM
    // aborted.
    if (s.state != "failed") {
      m.aborted = true;
      m.last_state_change = iso_time_now();
    }
  }
  // A state file outranks the aborted flag.
  if (!m.state_file.empty()) return "saved";
  if (m.aborted) return "aborted";
  return "poweroff";
}

bool state_is_saved(const std::string& state) {
  return state == "saved" || state == "aborted-saved";
}

std::string api_state_name(const std::string& state) {
  static const char* const NAMES[][2] = {
      {"poweroff", "PoweredOff"},   {"saved", "Saved"},  {"aborted-saved", "AbortedSaved"},         {"aborted", "Aborted"},
      {"running", "Running"},       {"paused", "Paused"},       {"gurumeditation", "Stuck"},
      {"starting", "Starting"},     {"stopping", "Stopping"},   {"saving", "Saving"},
      {"restoring", "Restoring"},   {"livesnapshotting", "LiveSnapshotting"},
      {"deletingsnapshotlive", "DeletingSnapshotOnline"},
      {"deletingsnapshotlivepaused", "DeletingSnapshotPaused"},
      {"onlinesnapshotting", "OnlineSnapshotting"},
  };
  for (const auto& n : NAMES) {
    if (state == n[0]) return n[1];
  }
  return "Null";
}

}  // namespace vboxsim
