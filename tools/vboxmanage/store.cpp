/*
 * Keeps the simulated VirtualBox state on disk, on top of small file helpers. STORE::load reads
 * the registry and then the settings file of each machine it names, remembering the raw texts;
 * callers change machines and media in memory, and STORE::save writes the registry and those
 * settings files whose text differs from what was loaded. Sessions are separate files, read and
 * written directly and not part of load or save. A STORE does not lock by itself: the caller holds
 * a STORE_LOCK from before load until after save.
 */
#include "tools/vboxmanage/store.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/error_numbers.h"

namespace vboxsim {

// lstat does not follow links, so a symbolic link whose target is gone still counts as existing.
bool path_exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Joins text only: "." and ".." stay in the result and the path need not exist. An empty path
// gives the working directory, and if that cannot be read the path comes back unchanged.
std::string absolute_path(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) return path;
  std::string out = buf;
  return path.empty() ? out : out + "/" + path;
}

// Makes each prefix in turn: for "/a/b" the search starts after the leading slash, so it makes
// "/a" and then "/a/b". An empty path ends in ERR_MKDIR.
int make_dirs(const std::string& path) {
  std::string cur;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    cur = path.substr(0, pos);
    if (cur.empty()) continue;
    if (mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return ERR_MKDIR;
  }
  // EEXIST is also reported when a plain file has the name, so the end result has to be checked.
  return is_directory(path) ? 0 : ERR_MKDIR;
}

// Uses lstat so that a symbolic link to a directory is itself unlinked and the tree behind it is
// left alone.
void remove_tree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlink(path.c_str());
    return;
  }
  if (DIR* d = opendir(path.c_str())) {
    while (struct dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      remove_tree(path + "/" + n);
    }
    closedir(d);
  }
  rmdir(path.c_str());
}

// When the file cannot be opened, text keeps its old content, since it is cleared only after the
// open.
bool read_file(const std::string& path, std::string& text) {
  FILE* f = fopen(path.c_str(), "rbe");
  if (!f) return false;
  text.clear();
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  return true;
}

int write_file_atomic(const std::string& path, const std::string& text) {
  // The temporary file sits beside the target because rename cannot cross file systems, and the
  // process id keeps two processes from sharing one. Until the rename, readers see the old
  // content.
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  FILE* f = fopen(tmp.c_str(), "wbe");
  if (!f) return ERR_FOPEN;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  // The call stands before "&& ok" so that it runs even after an earlier failure; for fclose
  // below, this is what releases the file.
  ok = fflush(f) == 0 && ok;
  ok = fclose(f) == 0 && ok;
  if (!ok) {
    unlink(tmp.c_str());
    return ERR_FWRITE;
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return ERR_RENAME;
  }
  return 0;
}

// A file is read whole and written straight to its target with the source's permission bits, so
// the target's directory must exist. Symbolic links are followed and arrive as copies of what they
// point to. In a directory, a failed entry does not stop the others, and the last error is
// returned.
int copy_tree(const std::string& from, const std::string& to) {
  if (!is_directory(from)) {
    std::string text;
    if (!read_file(from, text)) return ERR_FOPEN;
    FILE* f = fopen(to.c_str(), "wbe");
    if (!f) return ERR_FOPEN;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = fclose(f) == 0 && ok;
    struct stat st;
    if (stat(from.c_str(), &st) == 0) chmod(to.c_str(), st.st_mode & 07777);
    return ok ? 0 : ERR_FWRITE;
  }
  if (make_dirs(to) != 0) return ERR_MKDIR;
  DIR* d = opendir(from.c_str());
  if (!d) return ERR_OPENDIR;
  int rc = 0;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    int r = copy_tree(from + "/" + n, to + "/" + n);
    if (r != 0) rc = r;
  }
  closedir(d);
  return rc;
}

// A variable that is set but empty counts as unset. With neither variable, the home is
// ".VirtualBox" in the working directory.
std::string resolve_home() {
  std::string home;
  const char* vh = getenv("VBOX_USER_HOME");
  const char* h = getenv("HOME");
  if (vh && *vh) {
    home = absolute_path(vh);
  } else if (h && *h) {
    std::string legacy = std::string(h) + "/.VirtualBox";
    home = is_directory(legacy) ? legacy : std::string(h) + "/.config/VirtualBox";
  } else {
    home = absolute_path(".VirtualBox");
  }
  make_dirs(home);
  return home;
}

// Waits until other processes release the lock; the zeroed start and length cover the whole file.
// A wait broken by a signal is resumed, and any other failure leaves held() false, which the
// caller must check. These locks belong to the process, so two STORE_LOCK objects in one process
// do not exclude each other.
STORE_LOCK::STORE_LOCK(const std::string& home) {
  make_dirs(home + "/vboxsim");
  fd_ = open((home + "/vboxsim/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return;
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  while (fcntl(fd_, F_SETLKW, &fl) != 0) {
    if (errno != EINTR) {
      close(fd_);
      fd_ = -1;
      return;
    }
  }
}

STORE_LOCK::~STORE_LOCK() {
  // Closing the descriptor releases the lock. POSIX drops it when the process closes any
  // descriptor of that file, so nothing else in the process should open the lock file.
  if (fd_ >= 0) close(fd_);
}

STORE::STORE(std::string home) : home_(std::move(home)) {}

// After ERR_XML_PARSE the lists are empty, so the caller must not go on to save: that would
// replace the registry with an empty one.
int STORE::load() {
  machines.clear();
  media.clear();
  loaded_texts_.clear();
  loaded_uuids_.clear();
  std::string text;
  if (!read_file(home_ + "/VirtualBox.xml", text)) return 0;
  XML_NODE root;
  if (xml_read(text, root) != 0) return ERR_XML_PARSE;
  const XML_NODE* global = root.child("Global");
  if (!global) return ERR_XML_PARSE;
  if (const XML_NODE* reg = global->child("MediaRegistry")) {
    static const char* const GROUPS[][2] = {
        {"HardDisks", "HardDisk"}, {"DVDImages", "DVD"}, {"FloppyImages", "Floppy"}};
    for (const auto& g : GROUPS) {
      const XML_NODE* list = reg->child(g[0]);
      for (size_t i = 0; list && i < list->children.size(); i++) {
        MEDIUM m = medium_from_xml(list->children[i]);
        // The group an entry stands in decides its device, which save uses to put it back in the
        // same group.
        m.device = g[1];
        media.push_back(m);
      }
    }
  }
  const XML_NODE* mreg = global->child("MachineRegistry");
  for (size_t i = 0; mreg && i < mreg->children.size(); i++) {
    std::string src = mreg->children[i].attr("src");
    std::string mtext;
    XML_NODE mroot;
    MACHINE m;
    // A settings file that vanished or broke makes the machine inaccessible;
    // the stand-in drops it from the registry.
    if (!read_file(src, mtext) || xml_read(mtext, mroot) != 0 || machine_from_xml(mroot, m) != 0) {
      continue;
    }
    m.settings_file = src;
    // These three vectors grow together, and only for machines that were read in full, so their
    // indexes agree right after loading.
    machines.push_back(m);
    loaded_texts_.push_back(mtext);
    loaded_uuids_.push_back(m.uuid);
  }
  return 0;
}

namespace {

bool uses_medium(const HARDWARE& hw, const std::string& uuid) {
  for (const ATTACHMENT& a : hw.attachments) {
    if (a.medium_uuid == uuid) return true;
  }
  return false;
}

// The list may hold a medium more than once; save stops at the first match, so repeats do no harm.
void collect_snapshot_media(const std::vector<SNAPSHOT>& list, std::vector<std::string>& uuids) {
  for (const SNAPSHOT& s : list) {
    for (const ATTACHMENT& a : s.hw.attachments) uuids.push_back(a.medium_uuid);
    collect_snapshot_media(s.children, uuids);
  }
}

// A snapshot comes before its children. The pointers lead into the given tree and hold only while
// it is not changed.
void snapshots_using(const std::vector<SNAPSHOT>& list, const std::string& uuid,
                     std::vector<const SNAPSHOT*>& out) {
  for (const SNAPSHOT& s : list) {
    if (uses_medium(s.hw, uuid)) out.push_back(&s);
    snapshots_using(s.children, uuid, out);
  }
}

}  // namespace

// The registry is written first. A failed write does not stop the later ones, and the last error
// is returned.
int STORE::save() {
  XML_NODE root;
  root.name = "VirtualBox";
  root.set("xmlns", "http://www.virtualbox.org/");
  root.set("version", "1.12-linux");
  XML_NODE& global = root.add("Global");
  XML_NODE& mreg = global.add("MachineRegistry");
  for (MACHINE& m : machines) {
    XML_NODE& e = mreg.add("MachineEntry");
    e.set("uuid", "{" + m.uuid + "}");
    e.set("src", m.settings_file);
  }
  XML_NODE& reg = global.add("MediaRegistry");
  reg.add("HardDisks");
  reg.add("DVDImages");
  reg.add("FloppyImages");
  // Taken once all three groups exist, so that no further add to reg can move them.
  XML_NODE* groups[3] = {&reg.children[0], &reg.children[1], &reg.children[2]};
  for (const MEDIUM& md : media) {
    int g = md.device == "HardDisk" ? 0 : md.device == "DVD" ? 1 : 2;
    groups[g]->children.push_back(medium_to_xml(md));
  }
  int rc = write_file_atomic(home_ + "/VirtualBox.xml", xml_write(root));
  for (MACHINE& m : machines) {
    std::vector<std::string> used;
    for (const ATTACHMENT& a : m.hw.attachments) used.push_back(a.medium_uuid);
    collect_snapshot_media(m.snapshots, used);
    // Rebuilt from the store's media, in their order, as those attached now or in a snapshot at
    // any depth. This must come before the machine is turned into text.
    m.media.clear();
    for (const MEDIUM& md : media) {
      for (const std::string& u : used) {
        if (u == md.uuid) {
          m.media.push_back(md);
          break;
        }
      }
    }
    std::string text = xml_write(machine_to_xml(m));
    bool unchanged = false;
    for (size_t i = 0; i < loaded_uuids_.size(); i++) {
      // Compared by UUID, not index, because machines may have been added or removed since
      // loading.
      if (loaded_uuids_[i] == m.uuid && loaded_texts_[i] == text) unchanged = true;
    }
    if (unchanged) continue;
    make_dirs(m.folder());
    int r = write_file_atomic(m.settings_file, text);
    if (r != 0) rc = r;
  }
  return rc;
}

// All UUIDs are tried before names, so a machine named like another's UUID cannot hide that one.
// Braces are stripped for the UUID only. The pointer leads into machines and is no longer valid
// once that vector grows or loses an element.
MACHINE* STORE::find_machine(const std::string& key) {
  std::string k = key;
  if (k.size() >= 2 && k.front() == '{' && k.back() == '}') k = k.substr(1, k.size() - 2);
  for (MACHINE& m : machines) {
    if (m.uuid == k) return &m;
  }
  for (MACHINE& m : machines) {
    if (m.name == key || m.settings_file == key) return &m;
  }
  return nullptr;
}

MEDIUM* STORE::find_medium(const std::string& key) {
  std::string k = key;
  if (k.size() >= 2 && k.front() == '{' && k.back() == '}') k = k.substr(1, k.size() - 2);
  for (MEDIUM& m : media) {
    if (m.uuid == k || m.location == key) return &m;
  }
  return nullptr;
}

// Removes the entry from memory only; the settings file stays on disk, and the registry follows at
// the next save.
void STORE::remove_machine(const std::string& uuid) {
  for (size_t i = 0; i < machines.size(); i++) {
    if (machines[i].uuid == uuid) {
      machines.erase(machines.begin() + static_cast<long>(i));
      return;
    }
  }
}

void STORE::remove_medium(const std::string& uuid) {
  for (size_t i = 0; i < media.size(); i++) {
    if (media[i].uuid == uuid) {
      media.erase(media.begin() + static_cast<long>(i));
      return;
    }
  }
}

std::vector<STORE::USAGE> STORE::medium_usage(const std::string& uuid) const {
  std::vector<USAGE> out;
  for (const MACHINE& m : machines) {
    USAGE u{&m, {}, uses_medium(m.hw, uuid)};
    snapshots_using(m.snapshots, uuid, u.snapshots);
    // A machine is listed even if only its snapshots use the medium; current tells the two cases
    // apart.
    if (u.current || !u.snapshots.empty()) out.push_back(u);
  }
  return out;
}

std::string STORE::session_path(const std::string& uuid) const {
  return home_ + "/vboxsim/sessions/" + uuid;
}

bool STORE::read_session(const std::string& uuid, SESSION& s) const {
  std::string text;
  if (!read_file(session_path(uuid), text)) return false;
  s = session_from_text(text);
  return true;
}

// The replacement by rename means that a reader without the lock finds either the old session or
// the new one, not a half-written file.
int STORE::write_session(const std::string& uuid, const SESSION& s) const {
  make_dirs(home_ + "/vboxsim/sessions");
  return write_file_atomic(session_path(uuid), session_to_text(s));
}

void STORE::remove_session(const std::string& uuid) const { unlink(session_path(uuid).c_str()); }

}  // namespace vboxsim
