/*
 * Writes the simulated VM's logs: a stamped VBox.log with rotation and header, and on Windows
 * hosts the launcher's own small log. VBOX_LOG::open() must succeed before line() has an effect,
 * because line() returns silently without a file. open() also stores the start time that later
 * stamps are measured from on the monotonic clock, so setting the wall clock does not shift them.
 * The header goes through line(), while the launcher's log is written straight to its own file
 * with its own prefix.
 */
#include "tools/vboxmanage/vbox_log.h"

#include <cstdio>
#include <ctime>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "lib/error_numbers.h"
#include "tools/vboxmanage/host_facts.h"
#include "tools/vboxmanage/store.h"

namespace vboxsim {

std::string log_stamp(double seconds) {
  if (seconds < 0) seconds = 0;
  // Whole microseconds feed all four fields, so they cannot disagree: 3725.5 gives s = 3725 and
  // prints "01:02:05.500000". Hours do not wrap at 24.
  long long us = static_cast<long long>(seconds * 1e6);
  long long s = us / 1000000;
  char buf[64];
  snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%06lld", s / 3600, (s / 60) % 60, s % 60,
           us % 1000000);
  return buf;
}

double monotonic_now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

VBOX_LOG::~VBOX_LOG() {
  if (f_) fclose(f_);
}

int VBOX_LOG::open(const std::string& folder, double start) {
  make_dirs(folder);
  std::string base = folder + "/VBox.log";
  unlink((base + ".3").c_str());
  // Runs from high to low so that .2 has moved to .3 before .1 takes its name; the other direction
  // would overwrite logs. A rename of a file that does not exist fails harmlessly, as on a first
  // start.
  for (int i = 2; i >= 1; i--) {
    rename((base + "." + std::to_string(i)).c_str(), (base + "." + std::to_string(i + 1)).c_str());
  }
  rename(base.c_str(), (base + ".1").c_str());
  // The "e" flag closes the log on exec, so programs started from this process do not inherit it.
  f_ = fopen(base.c_str(), "we");
  start_ = start;
  return f_ ? 0 : ERR_FOPEN;
}

void VBOX_LOG::line(const std::string& text) {
  if (!f_) return;
  // Taken once, so every line of a multi-line text carries the same stamp.
  std::string stamp = log_stamp(monotonic_now() - start_);
  size_t p = 0;
  // With "<=" an empty text still writes one stamped line, and a text ending in a newline adds an
  // empty one at its end.
  while (p <= text.size()) {
    size_t nl = text.find('\n', p);
    if (nl == std::string::npos) nl = text.size();
    fprintf(f_, "%s %s\n", stamp.c_str(), text.substr(p, nl - p).c_str());
    p = nl + 1;
  }
  // Flushed per call so readers see the lines at once and they survive an _exit(), which does not
  // flush stdio.
  fflush(f_);
}

namespace {

std::string utc_now_z() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  time_t t = tv.tv_sec;
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[64];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[96];
  // Six digits of microseconds plus a literal "000" give nine fractional digits.
  snprintf(out, sizeof out, "%s.%06d000Z", buf, static_cast<int>(tv.tv_usec));
  return out;
}

std::string gb(long long mb) {
  char buf[32];
  snprintf(buf, sizeof buf, "%.1f", static_cast<double>(mb) / 1024.0);
  return buf;
}

}  // namespace

void write_log_header(VBOX_LOG& log, const SETTINGS& s, int pid) {
  const VERSION_INFO& v = s.version;
  HOST_FACTS f = gather_host_facts();
  std::string product = v.at_least(5, 0, 0) ? "VirtualBox VM " : "VirtualBox ";
  log.line(product + v.log_text() + " linux.amd64 (Jan 12 2024 14:48:24) release log");
  log.line("Log opened " + utc_now_z());
  log.line("Build Type: release");
  log.line("OS Product: Linux");
  log.line("OS Release: " + f.os_release);
  log.line("OS Version: " + f.os_version);
  log.line("DMI Product Name: Standard PC");
  log.line("DMI Product Version: 1.0");
  if (v.at_least(6, 1, 0)) log.line("Firmware type: BIOS");
  log.line("Host RAM: " + std::to_string(f.memory_mb) + "MB (" + gb(f.memory_mb) + "GB) total, " +
           std::to_string(f.available_mb) + "MB (" + gb(f.available_mb) + "GB) available");
  log.line("Executable: /usr/lib/virtualbox/VBoxHeadless");
  log.line("Process ID: " + std::to_string(pid));
  log.line("Package type: LINUX_64BITS_GENERIC");
  log.line("Installed Extension Packs:");
  if (s.extpack == "none") {
    log.line("  None installed!");
  } else if (s.extpack == "vnc") {
    log.line("  VNC (Version: " + v.log_text() + "; VRDE Module: VBoxVNC)");
  } else if (v.at_least(7, 2, 6)) {
    log.line("  " + extpack_name(v) + " (Version: " + v.log_text() + "; VRDE Module: ; Crypto Module: )");
  } else if (v.at_least(7, 0, 0)) {
    log.line("  " + extpack_name(v) + " (Version: " + v.log_text() +
             "; VRDE Module: VBoxVRDP; Crypto Module: VBoxPuelCrypto)");
  } else {
    log.line("  " + extpack_name(v) + " (Version: " + v.log_text() + "; VRDE Module: VBoxVRDP)");
  }
}

void write_startup_log(const std::string& folder, const SETTINGS& s, int pid) {
  if (s.host != HOST_OS::WINDOWS || !s.version.at_least(4, 3, 0)) return;
  std::string name = s.version.at_least(5, 0, 0) ? "/VBoxHardening.log" : "/VBoxStartup.log";
  // From 5.0 on the log has another name, so a file left under the older name is removed.
  if (s.version.at_least(5, 0, 0)) unlink((folder + "/VBoxStartup.log").c_str());
  FILE* f = fopen((folder + name).c_str(), "we");
  if (!f) return;
  char prefix[32];
  // Both numbers are hexadecimal: pid 4660 gives "1234.1238: ".
  snprintf(prefix, sizeof prefix, "%x.%x: ", static_cast<unsigned>(pid), static_cast<unsigned>(pid + 4));
  fprintf(f, "%sLog file opened: %sr%d g_hStartupLog=0000000000000194 g_uNtVerCombined=0xa042ee00\n",
          prefix, s.version.numbers().c_str(), s.version.revision);
  fprintf(f, "%s\\SystemRoot\\System32\\ntdll.dll:\n", prefix);
  fprintf(f, "%s    FileDescription: NT Layer DLL\n", prefix);
  fclose(f);
}

}  // namespace vboxsim
