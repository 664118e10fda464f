// The wrapper's checkpoint file "vbox_checkpoint.xml" and the port-report
// files "vbox_webapi.xml" and "vbox_remote_desktop.xml", all in the slot
// directory (the current directory).
#ifndef KAVLOR_JOB_VBOX_CHECKPOINT_H
#define KAVLOR_JOB_VBOX_CHECKPOINT_H

#include <cstdint>
#include <cstdio>

class FILE_OPS;

// What the wrapper must know after a restart. The VM's own state lives in
// VirtualBox snapshots; this is the wrapper's side of the same checkpoint.
struct VBOX_CHECKPOINT {
  double elapsed_time;          // seconds over all runs, not while suspended
  double cpu_time;              // CPU seconds over all runs
  int32_t webapi_port;          // host port of the web-application forward
  int32_t remote_desktop_port;  // host port of the remote desktop server

  VBOX_CHECKPOINT() { clear(); }
  ~VBOX_CHECKPOINT() { clear(); }
  void clear();

  // Stores the two times, then does what write() does.
  int write_checkpoint(double elapsed, double cpu);

  // Replaces "vbox_checkpoint.xml" with the current values, atomically: the
  // file holds either the previous checkpoint or the new one, complete, even
  // after a crash or a failed write. Then writes each port file that does
  // not exist yet (so they keep the ports of their first write). Returns 0,
  // or the first failure's status (the checkpoint then stays as it was).
  int write();
  int write(FILE_OPS& ops);  // the same through the given file operations

  // Reads "vbox_checkpoint.xml". Returns 0; ERR_FOPEN when the file cannot be
  // opened; ERR_XML_PARSE when it does not begin with `vbox_checkpoint` or
  // ends before its end tag. Fields read before an error, and fields the file
  // does not hold, keep their values.
  int parse();
  // The same from the open file `f` (the checkpoint's text), which stays open.
  int parse(FILE* f);
};

// Reads "vbox_checkpoint.xml" as parse() does and says what is wrong with a
// damaged one: a file that is there but cannot be read, or does not parse,
// is logged; a time that is not a finite number of 0 or more, or a port
// outside 0..65535, is logged and replaced by 0, never used. A missing file
// is a fresh job's normal case and logs nothing. Returns parse()'s status.
int read_checkpoint(VBOX_CHECKPOINT& checkpoint);

#endif  // KAVLOR_JOB_VBOX_CHECKPOINT_H
