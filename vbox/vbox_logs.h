// VirtualBox's log files as the controller reads them: the tail reader with its
// cut-first-line rule, the "Guest Log:" copier and the log-failure detectors.
#ifndef KAVLOR_VBOX_VBOX_LOGS_H
#define KAVLOR_VBOX_VBOX_LOGS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The tail readers' sizes: a tail at least VM_LOG_CUT_LINE_MARGIN bytes
// shorter than its buffer was read whole; poll keeps the detectors' tail of
// VBox.log and copies guest messages from the copier's.
constexpr unsigned int VM_LOG_CUT_LINE_MARGIN = 115;
constexpr unsigned int VM_LOG_DETECTOR_TAIL_SIZE = 8192;
constexpr unsigned int VM_LOG_GUEST_TAIL_SIZE = 16384;

// Time stamp of a VBox.log line ("HH:MM:SS.ffffff"), ordered by hours, then
// minutes, then seconds, then fraction.
struct GUEST_LOG_TIME {
  int32_t hours = 0;
  int32_t minutes = 0;
  int32_t seconds = 0;
  int32_t fraction = 0;
};
bool operator<(const GUEST_LOG_TIME& a, const GUEST_LOG_TIME& b);
bool operator==(const GUEST_LOG_TIME& a, const GUEST_LOG_TIME& b);

// Reads the leading "%d:%d:%d.%d" of line. True only when all four numbers are
// there and fit 32 bits; otherwise time is left unchanged.
bool parse_guest_log_time(std::string_view line, GUEST_LOG_TIME& time);

// The log reader: when path exists, log = the whole file, or with tail_only
// its last buffer_size bytes; then, with tail_only, a text at least
// buffer_size - 115 bytes long loses everything up to and including its first
// newline (all of it without one). Returns 0; when the file is missing, log is
// unchanged and the result is missing_status.
int read_vbox_log(const std::string& path, std::string& log, bool tail_only,
                  unsigned int buffer_size, int missing_status);

// The VM's own log: "VBox.log" in the folder "Logs" of the VM's folder.
std::string vm_log_path(const std::string& vm_base_name);

// The last max_bytes (not 0) bytes of the file at path into bytes, with one
// open, one fstat and one read. False, bytes unchanged, when there is
// no file; a file that is there but cannot be read gives true and "".
bool read_log_bytes(const std::string& path, std::string& bytes, unsigned int max_bytes);

// The start of the file at path into text, read a piece at a time through
// the end of the first line that holds label (the whole file when no line
// does): what a search of the whole file for that line needs, without a copy
// of all of a log that may be hundreds of kilobytes long. False, text
// unchanged, when there is no file.
bool read_log_through_line_with(const std::string& path, const char* label, std::string& text);

// The text read_vbox_log gives with tail_only for buffer_size, taken from
// bytes, the last bytes of the file as read_log_bytes gave them for
// buffer_size or more (the whole file for 0): the last buffer_size bytes
// (all with 0), less the first line once they are at least buffer_size - 115
// bytes long. One read thus serves tails of every smaller size.
std::string log_tail(const std::string& bytes, unsigned int buffer_size);

// The "Guest Log:" lines of log newer than last, oldest first: for each
// complete line holding "Guest Log:" whose time stamp reads as four numbers and
// is strictly greater than last, the text from "Guest Log:" to the end of the
// line; last advances to that time stamp. A line whose time stamp does not read
// cannot be ordered against the lines already copied, so it is not copied
// (it would otherwise be copied again on every poll) and last is unchanged.
std::vector<std::string> new_guest_log_entries(std::string_view log, GUEST_LOG_TIME& last);

// Writes each of new_guest_log_entries (log, last) as one wrapper log line,
// literally ("%" included).
void copy_guest_log_entries(std::string_view log, GUEST_LOG_TIME& last);

// The line of VBox.log by which the guest's own power-off (its operating
// system's ACPI power-off) is known; a power-off or a saved state ordered
// from outside (VBoxManage, the GUI, the host's shut-down scripts) does not
// write it.
constexpr const char* GUEST_SHUTDOWN_LINE = "VMMDev: Guest shut down, powering off";

// The guest's own report that it ran out of memory, which comes through its
// "Guest Log:" lines.
constexpr const char GUEST_OUT_OF_MEMORY_TEXT[] = "EXIT_OUT_OF_MEMORY";
constexpr size_t GUEST_OUT_OF_MEMORY_TEXT_SIZE = sizeof(GUEST_OUT_OF_MEMORY_TEXT) - 1;

// The detectors on a VBox.log tail. All but the guest's out-of-memory report
// look only at the lines VirtualBox wrote, never at the guest's "Guest Log:"
// lines.
bool vm_log_shows_vtx_disabled(std::string_view tail);
bool vm_log_shows_vtx_in_use(std::string_view tail);
bool vm_log_shows_vtx_missing(std::string_view tail);
bool vm_log_shows_power_up_failure(std::string_view tail);
bool vm_log_shows_host_out_of_memory(std::string_view tail);
bool vm_log_shows_guest_out_of_memory(std::string_view tail);
bool vm_log_shows_guest_shutdown(std::string_view tail);

// The text dump_hypervisor_logs prints: the four tails when include_logs, then
// the exit-code line when exit_code is not 0.
std::string hypervisor_log_dump(bool include_logs, const std::string& system_log,
                                const std::string& vm_log, const std::string& startup_log,
                                const std::string& trace_log, uint32_t exit_code);

#endif  // KAVLOR_VBOX_VBOX_LOGS_H
