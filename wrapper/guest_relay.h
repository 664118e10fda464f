// What the wrapper relays between the guest and the client while the job
// runs: the guest's trickle messages and intermediate results, and the
// wrapper's own elapsed-time trickle-up.
#ifndef KAVLOR_WRAPPER_GUEST_RELAY_H
#define KAVLOR_WRAPPER_GUEST_RELAY_H

#include <cstddef>
#include <string>
#include <vector>

struct VBOX_JOB;
class WRAPPER_RUNTIME;

// The largest trickle body the guest may send, in bytes; a larger trigger
// file is refused (and deleted), never read whole.
constexpr size_t TRICKLE_BODY_MAX = 65536;

// For each trickle trigger file of the job present in "shared": its content
// goes to the client as a trickle-up whose variety is the file's name, and
// the file is deleted, whether or not it could be read or sent.
void report_trickle_triggers(VBOX_JOB& job, WRAPPER_RUNTIME& runtime);

// For each intermediate upload file of the job present in "shared" as a
// regular file: asks the client to upload it once (`reported`), then asks
// for its status until the client reports it done; a refused request is not
// retried (`ignore`).
void report_intermediate_uploads(VBOX_JOB& job, WRAPPER_RUNTIME& runtime);

// The guest's files that have not reached the client: trickle triggers still
// in "shared" ("trickle 'name'") and uploads present but not done or refused
// ("upload 'name'"), in the job's order.
std::vector<std::string> undelivered_guest_files(const VBOX_JOB& job);

// Logs one warning naming the undelivered files, when there are any.
void warn_of_undelivered_guest_files(const VBOX_JOB& job);

// Once `period` seconds of elapsed time have passed since
// `last_trickle_time`, sends the trickle-up "cpu_time" with the elapsed time
// and moves `last_trickle_time` to it (a failed send is not retried).
void send_elapsed_trickle(double elapsed_time, double period, double& last_trickle_time,
                          WRAPPER_RUNTIME& runtime);

#endif  // KAVLOR_WRAPPER_GUEST_RELAY_H
