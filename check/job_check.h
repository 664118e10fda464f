// kavlor-check: what is wrong with a job's slot before any VM is made. The
// job file is read strictly (every element known, every value of its type
// and range), and checked against the slot's images, the client's init data
// and the OS types VirtualBox knows.
#ifndef KAVLOR_CHECK_JOB_CHECK_H
#define KAVLOR_CHECK_JOB_CHECK_H

#include <string>
#include <vector>

enum class SEVERITY { WARNING, ERROR };

struct FINDING {
  int line = 0;  // of vbox_job.xml, 0 = the file as a whole
  SEVERITY severity = SEVERITY::ERROR;
  std::string text;
};

// "vbox_job.xml:LINE: error: TEXT" (or "warning").
std::string format_finding(const FINDING& finding);

// Every finding for the slot directory `slot`, in the order of the file.
std::vector<FINDING> check_slot(const std::string& slot);

// The element names of the job file (its own and a port_forward's).
const std::vector<std::string>& job_element_names();

// True when VirtualBox knows the OS type; `is_64_bit` then says whether it
// needs VT-x or AMD-V.
bool known_os_type(const std::string& id, bool& is_64_bit);

#endif  // KAVLOR_CHECK_JOB_CHECK_H
