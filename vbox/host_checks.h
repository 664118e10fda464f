// What the host's VirtualBox installation offers, read from VBoxManage's
// output, and the process environment VBoxManage runs in. The operations of
// vboxmanage::VBOX_VM (initialize, is_system_ready, is_extpack_installed,
// get_default_network_interface, get_guest_additions, get_version_information)
// run the commands and hand their output to these readers.
#ifndef KAVLOR_VBOX_HOST_CHECKS_H
#define KAVLOR_VBOX_HOST_CHECKS_H

#include <string>

// The search path for VBoxManage: "/usr/bin/:" + old when /usr/bin holds
// VBoxManage, else "/usr/local/bin/:" + old when /usr/local/bin does, else ""
// (PATH stays as it is).
std::string vboxmanage_search_path(const std::string& old_path, bool in_usr_local_bin,
                                   bool in_usr_bin);

// VirtualBox's per-user directory: VBOX_USER_HOME when set; otherwise, with
// HOME set, HOME + "/.VirtualBox" when that folder exists and HOME +
// "/.config/VirtualBox" (where VirtualBox on Linux keeps it) when it does not;
// "" without either variable. Null means unset.
std::string virtualbox_home_for(const char* vbox_user_home, const char* home,
                                bool legacy_home_exists);

// The output of "--version": the first line that begins with three numbers
// read as "%d.%d.%d" (the Linux launcher's warnings may come first): version
// = those numbers re-printed, display = "VirtualBox VboxManage Interface
// (Version: x.y.z)"; or "Unknown" in both when no line does. True when the
// numbers were read.
bool parse_version_output(const std::string& output, std::string& version,
                          std::string& display);

// Reason of a host whose VirtualBox service cannot start (0x80080005).
constexpr const char* SERVICE_CANNOT_START_REASON =
    "VirtualBox service could not be started; VirtualBox may need to be reinstalled.";

// The findings of "list hostinfo" (status and output), each logged with its
// WARNING line; message = the reason of the last finding. True when the host
// can run VMs: the command succeeded with "Processor count:" in its output,
// or with output in another language (no label to read); and the launcher
// warns of no missing driver (kernel module or /dev/vboxdrv) and of no
// library mismatch.
bool host_info_shows_ready(int status, const std::string& output, std::string& message);

// True when "list extpacks" names Oracle's extension pack (under its name
// before 7.1 or from 7.1 on) and the pack's VRDP module.
bool extpacks_offer_vrdp(const std::string& output);

// The text after the first occurrence of label up to the next line feed (or
// the end), white space stripped. False when the label is absent.
bool value_after_label(const std::string& output, const char* label, std::string& value);

// The name of the first interface "list bridgedifs" lists: the value of the
// first line that begins with "Name:"; from a VirtualBox that translates its
// labels, the value of the first line (each interface begins with its
// name). False when neither is there.
bool first_bridged_interface(const std::string& output, std::string& name);

// Sum of the numbers in every c="..." of a "debugvm statistics" output; a
// value that is no count of bytes (not a number, infinite, negative, beyond
// 64 bits) is left out.
double sum_of_counters(const std::string& output);

// The VM process id of a VBox.log: the number after "Process ID: ". False
// when the line is absent or does not hold a positive process id (a pid of 0
// or below would name a process group or every process to kill and renice).
bool process_id_from_vm_log(const std::string& log, int& pid);

#endif  // KAVLOR_VBOX_HOST_CHECKS_H
