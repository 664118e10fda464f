// The stand-in's persistent state in its home: the registry of machines and
// media ("VirtualBox.xml"), each machine's settings file, and the sessions of
// running VM processes ("vboxsim/sessions/<uuid>"). Every command holds the
// advisory lock ("vboxsim/lock") across its read-modify-write, so several
// callers on one host can run at once.
#ifndef KAVLOR_TOOLS_VBOXMANAGE_STORE_H
#define KAVLOR_TOOLS_VBOXMANAGE_STORE_H

#include <string>
#include <vector>

#include "tools/vboxmanage/model.h"

namespace vboxsim {

// VBOX_USER_HOME; else HOME/.VirtualBox when that exists; else
// HOME/.config/VirtualBox, as VirtualBox on Linux chooses. Created if missing.
std::string resolve_home();

// The lock file's fcntl write lock, held for the owner's life.
class STORE_LOCK {
 public:
  explicit STORE_LOCK(const std::string& home);
  ~STORE_LOCK();
  STORE_LOCK(const STORE_LOCK&) = delete;
  STORE_LOCK& operator=(const STORE_LOCK&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

class STORE {
 public:
  explicit STORE(std::string home);
  const std::string& home() const { return home_; }

  // Reads the registry and every registered machine's settings file.
  // A missing registry is an empty one; ERR_XML_PARSE for a corrupt one.
  int load();
  // Writes the registry and the settings files that changed, each to a
  // temporary file renamed into place.
  int save();

  std::vector<MACHINE> machines;
  std::vector<MEDIUM> media;

  // By name, UUID (with or without braces) or settings-file path.
  MACHINE* find_machine(const std::string& key);
  // By UUID or absolute location.
  MEDIUM* find_medium(const std::string& key);
  void remove_machine(const std::string& uuid);
  void remove_medium(const std::string& uuid);
  // Machines using the medium, with the snapshots that also use it.
  struct USAGE {
    const MACHINE* machine;
    std::vector<const SNAPSHOT*> snapshots;
    bool current;
  };
  std::vector<USAGE> medium_usage(const std::string& uuid) const;

  // Sessions of VM processes.
  std::string session_path(const std::string& uuid) const;
  bool read_session(const std::string& uuid, SESSION& s) const;
  int write_session(const std::string& uuid, const SESSION& s) const;
  void remove_session(const std::string& uuid) const;

 private:
  std::string home_;
  std::vector<std::string> loaded_texts_;  // settings files as read, by machine index
  std::vector<std::string> loaded_uuids_;
};

// Writes text to path through a temporary file and a rename.
int write_file_atomic(const std::string& path, const std::string& text);
// Reads a whole file; false when it cannot be opened.
bool read_file(const std::string& path, std::string& text);
// mkdir -p; 0 or ERR_MKDIR.
int make_dirs(const std::string& path);
// rm -rf of a directory tree (or a single file); missing paths are fine.
void remove_tree(const std::string& path);
// Copies a directory tree (files and directories only).
int copy_tree(const std::string& from, const std::string& to);
bool path_exists(const std::string& path);
bool is_directory(const std::string& path);
std::string absolute_path(const std::string& path);

}  // namespace vboxsim

#endif
