// The job description "vbox_job.xml": how the VM is built and how the wrapper
// supervises it. Read once at start-up; never written back.
#ifndef KAVLOR_JOB_VBOX_JOB_H
#define KAVLOR_JOB_VBOX_JOB_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct XML_PARSER;  // lib/xml_parser.h

// One port-forwarding rule from host to guest.
struct VBOX_PORT_FORWARD {
  int32_t host_port;
  int32_t guest_port;
  bool is_remote;   // reachable from other machines; false = loopback only
  int32_t nports;   // 0 = one rule; N > 0 = N consecutive ports

  VBOX_PORT_FORWARD() { clear(); }
  void clear();

  // Reads the inside of one `port_forward` element, the parser positioned
  // right after its start tag, up to and including "</port_forward>".
  // The rule is cleared first. Returns 0, or ERR_XML_PARSE when the input
  // ends first or the rule lacks its host port or its guest port (fields
  // read so far keep their values, the missing port stays 0).
  int parse(XML_PARSER& xp);
};

// One file of "shared" that is uploaded while the job runs.
struct VBOX_INTERMEDIATE_UPLOAD {
  std::string file;       // plain name in "shared"
  bool reported = false;  // the upload has been requested from the client
  bool ignore = false;    // nothing more is to be done for this file

  VBOX_INTERMEDIATE_UPLOAD() = default;
  explicit VBOX_INTERMEDIATE_UPLOAD(const std::string& name) : file(name) {}
};

// The job record. The VM controller derives from it, so every field is also a
// controller field. File names of "shared" are plain names.
struct VBOX_JOB {
  std::string os_name;
  std::string vm_disk_controller_type;   // default "ide"
  std::string vm_disk_controller_model;  // default "PIIX4"
  double memory_size_mb;
  bool enable_tesk_dataformat;
  bool enable_isocontextualization;
  bool enable_cache_disk;
  bool enable_network;
  bool network_bridged_mode;
  bool enable_shared_directory;
  bool enable_scratch_directory;
  bool enable_dorsel;
  bool enable_remotedesktop;
  bool enable_ruvo;
  bool enable_graphics_support;
  bool enable_vm_savestate_usage;
  bool disable_automatic_checkpoints;
  double job_duration;                   // seconds; 0 = open-ended
  std::string fraction_done_filename;
  std::string heartbeat_filename;
  double minimum_heartbeat_interval;     // seconds; default 600
  int32_t pf_guest_port;                 // 0 = no web-application forward
  int32_t pf_host_port;                  // 0 = the controller picks one
  std::vector<VBOX_PORT_FORWARD> port_forwards;
  double minimum_checkpoint_interval;    // seconds; default 600
  std::vector<std::string> copy_to_shared;
  std::vector<std::string> trickle_trigger_files;
  std::vector<VBOX_INTERMEDIATE_UPLOAD> intermediate_upload_files;
  std::string completion_trigger_file;
  std::string temporary_exit_trigger_file;

  VBOX_JOB() { clear(); }

  // Gives every field its default and empties `port_forwards` and
  // `intermediate_upload_files` (`copy_to_shared` and
  // `trickle_trigger_files` are left as they are).
  void clear();

  // Reads the job file "vbox_job.xml" of the current directory, following a
  // soft-link file to the file it names. Returns 0; ERR_FOPEN when the file
  // cannot be opened; ERR_XML_PARSE when it does not begin with `vbox_job` or
  // ends before "</vbox_job>" (fields read so far keep their values).
  // Unknown elements and stray text are logged and reading goes on.
  int parse();
  // The same from the open file `f` (the job file's text), which stays open.
  int parse(FILE* f);

  // Appends `pf` to `port_forwards`, expanded: `nports` == 0 appends the rule
  // as it is, N > 0 appends N rules with consecutive host and guest ports and
  // `nports` 0, a negative count appends nothing. A range ends at port 65535,
  // and no more than MAX_PORT_FORWARDS rules are kept in all (the first rule
  // that would pass the cap says so in the log).
  void add_port_forward(const VBOX_PORT_FORWARD& pf);

  // The most port forwards a job may have.
  static constexpr int MAX_PORT_FORWARDS = 256;

 private:
  bool parse_known_element(XML_PARSER& xp);
};

#endif  // KAVLOR_JOB_VBOX_JOB_H
