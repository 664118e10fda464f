#include "fuzz/guest_files_fuzz_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "job/vbox_job.h"
#include "lib/file_util.h"
#include "runtime/zivra_api.h"
#include "wrapper/guest_files.h"
#include "wrapper/guest_relay.h"
#include "wrapper/testing/fake_runtime.h"

namespace {

const char* const TRIGGER = "trigger";
const char* const PROGRESS = "progress";
const char* const TRICKLE = "trickle_result";

// The two files the guest rewrites in place, made once with "shared".
REWRITTEN_FILE& shared_file(const char* name) {
  static REWRITTEN_FILE* const trigger = [] {
    mkdir("shared", 0700);
    return new REWRITTEN_FILE(shared_path(TRIGGER));
  }();
  static REWRITTEN_FILE* const progress = new REWRITTEN_FILE(shared_path(PROGRESS));
  return name == TRIGGER ? *trigger : *progress;
}

// The client as the relay sees it, made once (its init data is large), its
// records emptied for each run.
wrapper_testing::FAKE_RUNTIME& fake_runtime() {
  static wrapper_testing::FAKE_RUNTIME* const runtime = new wrapper_testing::FAKE_RUNTIME;
  runtime->trickles.clear();
  runtime->uploads.clear();
  return *runtime;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A trigger file whose first two lines fit the reader's line buffer and
// which holds no NUL reads as its format says: line 1 the value (a number),
// line 2 the notice flag, the rest the message.
void fuzz_trigger(const std::string& text, bool notice_before) {
  shared_file(TRIGGER).rewrite(text);
  int value = -12345;
  bool notice = notice_before;
  std::string message = "(unset)";
  LOG_CAPTURE log;
  const bool readable = read_trigger_file(TRIGGER, value, notice, message);
  const size_t first = text.find('\n');
  const size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
  const bool plain = !contains(text, std::string(1, '\0')) && first < 1023 &&
                     (second == std::string::npos ? text.size() : second) - first <= 1023;
  if (!plain) return;
  // A first line that is not a number gives 0, and says so; an empty one
  // (blanks up to its end) gives 0 too.
  fuzz_check(value == 0 || (readable && value == atoi(text.substr(0, first).c_str())),
             "the value is not line 1's");
  if (!readable) fuzz_check(contains(log.text(), "is not a number"), "a bad value not logged");
  if (second == std::string::npos && (first == std::string::npos || first + 1 == text.size())) {
    fuzz_check(notice == notice_before && message.empty(), "a notice or message without line 2");
    return;
  }
  fuzz_check(notice == (atoi(text.substr(first + 1, second - first).c_str()) != 0),
             "the notice is not line 2's");
  const std::string rest = second == std::string::npos ? "" : text.substr(second + 1);
  fuzz_check(message == rest, "the message is not the rest of the file", message);
}

void fuzz_fraction_done(const std::string& text) {
  shared_file(PROGRESS).rewrite(text);
  double fraction = -1;
  fuzz_check(read_fraction_done_file(PROGRESS, fraction), "the progress file not read");
  fuzz_check(std::isfinite(fraction) && fraction >= 0 && fraction <= 1, "progress out of 0..1",
             std::to_string(fraction));
}

void write_shared_file(const std::string& name, const std::string& text) {
  FILE* f = fopen(shared_path(name).c_str(), "we");
  if (!f) fuzz_fail("cannot write a shared file", name);
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

// The guest's trickle goes to the client as it stands (up to a NUL, where the
// client's text ends), and its trigger file goes.
void fuzz_trickle(const std::string& text) {
  shared_file(TRIGGER);
  write_shared_file(TRICKLE, text);
  VBOX_JOB job;
  job.trickle_trigger_files = {TRICKLE};
  wrapper_testing::FAKE_RUNTIME& runtime = fake_runtime();
  LOG_CAPTURE log;
  report_trickle_triggers(job, runtime);
  fuzz_check(!zivra_file_exists(shared_path(TRICKLE).c_str()), "a trickle trigger left behind");
  fuzz_check(runtime.trickles.size() == 1 && runtime.trickles[0].first == TRICKLE &&
                 runtime.trickles[0].second == text.c_str(),
             "the trickle sent is not the guest's");
  // What the client reads back from the runtime's trickle-up file.
  fuzz_check(zivra_send_trickle_up(TRICKLE, text.c_str()) == 0, "no trickle-up file");
  std::string written;
  fuzz_check(read_file_string("trickle_up.xml", written) == 0 &&
                 written == "<variety>" + std::string(TRICKLE) + "</variety>\n" + text.c_str(),
             "the trickle-up file is not the trickle", written);
}

bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && !contains(name, "/") &&
         !contains(name, std::string(1, '\0')) && name.size() < 256;
}

// The first lines of text (at most 32: a job has a few guest files, and
// every refused name costs a log line).
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos && lines.size() < 31;
       start = end + 1, end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start, text.find('\n', start) - start));
  return lines;
}

// Only plain names stay in the job; an upload goes to the client only for a
// regular file of "shared" under such a name.
void fuzz_file_names(const std::string& text) {
  shared_file(TRIGGER);
  const std::vector<std::string> names = lines_of(text);
  VBOX_JOB job;
  job.completion_trigger_file = names[0];
  job.temporary_exit_trigger_file = names.back();
  job.fraction_done_filename = names[names.size() / 2];
  job.heartbeat_filename = names[names.size() / 3];
  job.copy_to_shared = names;
  job.trickle_trigger_files = names;
  for (const std::string& name : names) job.intermediate_upload_files.emplace_back(name);
  LOG_CAPTURE log;
  refuse_unsafe_file_names(job);
  for (const std::string* single : {&job.completion_trigger_file, &job.temporary_exit_trigger_file,
                                    &job.fraction_done_filename, &job.heartbeat_filename}) {
    fuzz_check(single->empty() || plain_name(*single), "an unsafe single name kept", *single);
  }
  for (const std::string& name : job.copy_to_shared) {
    fuzz_check(plain_name(name), "an unsafe name kept", name);
  }
  fuzz_check(job.copy_to_shared == job.trickle_trigger_files &&
                 job.copy_to_shared.size() == job.intermediate_upload_files.size(),
             "the lists kept different names");
  if (job.intermediate_upload_files.empty()) return;
  const std::string upload = job.intermediate_upload_files[0].file;
  if (upload == TRIGGER || upload == PROGRESS) return;  // kept open for the other readers
  write_shared_file(upload, text);
  wrapper_testing::FAKE_RUNTIME& runtime = fake_runtime();
  report_intermediate_uploads(job, runtime);
  for (const std::string& name : runtime.uploads) {
    fuzz_check(plain_name(name) && is_regular_in_shared(name), "an upload of no regular file",
               name);
  }
  unlink(shared_path(upload).c_str());
}

}  // namespace

void fuzz_guest_files_input(const uint8_t* data, size_t size) {
  const FUZZ_INPUT input = split_selector(data, size, 4);
  switch (input.selector) {
    case 0: fuzz_trigger(input.text, size > 0 && (data[0] & 0x80) != 0); break;
    case 1: fuzz_fraction_done(input.text); break;
    case 2: fuzz_trickle(input.text); break;
    default: fuzz_file_names(input.text); break;
  }
}
