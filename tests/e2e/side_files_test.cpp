// Files the guest drops into the shared directory reach the client: a
// trickle trigger becomes a trickle-up with the file's name as variety and
// its content as text (the file is consumed), an intermediate result becomes
// an upload request that the client answers, and with "--trickle" kavlor
// sends its own elapsed-time trickles.
#include <cstdlib>
#include <unistd.h>

#include "tests/e2e/scenario.h"

namespace e2e {
namespace {

class SideFiles : public SCENARIO {};

TEST_F(SideFiles, TrickleAndIntermediateUploadReachTheClient) {
  ASSERT_TRUE(use_guest("reports_files.sh"));
  job.add("trickle_trigger_file", "trickle_progress").add("intermediate_upload_file", "partial_result");
  // The client uploads slot files by their logical names: kavlor puts a copy
  // of the guest's file there before it asks.
  // A period that keeps kavlor's own trickles two passes away from those
  // that scan the guest's files (the tenth ones). (Two trickles of one pass
  // would share "trickle_up.xml"; the second waits for the client to collect
  // the first, which the wrapper's unit tests show.)
  client.kavlor_args = {"--trickle", "7"};
  ASSERT_TRUE(launch());
  // The files are scanned every tenth pass; the upload is confirmed on the
  // scan after the client's answer.
  ASSERT_TRUE(wait_for([&] { return kavlor_log().has("Intermediate file uploaded. (partial_result)"); }, 45))
      << evidence();
  ASSERT_TRUE(write_text(dir.in_shared("release"), ""));
  ASSERT_TRUE(finish(60));
  EXPECT_EQ(finish_marker().text, "0\n") << evidence();

  std::string guest_trickle, elapsed_trickle;
  for (const TRANSCRIPT_LINE* t : transcript.events("trickle")) {
    std::string variety = t->fields.text_of("variety");
    if (variety == "trickle_progress") {
      EXPECT_EQ(guest_trickle, "") << "the trigger file was sent twice";
      guest_trickle = t->fields.text_of("text");
    } else if (variety == "cpu_time" && elapsed_trickle.empty()) {
      elapsed_trickle = t->fields.text_of("text");
    }
  }
  EXPECT_EQ(guest_trickle, "<halfway>" + vm_name() + "</halfway>\n") << transcript.dump();
  EXPECT_FALSE(file_exists(dir.in_shared("trickle_progress")));
  // The first elapsed-time trickle goes out once 7 s of the job have passed,
  // with the elapsed time in six decimals.
  ASSERT_EQ(elapsed_trickle.compare(0, 10, "<cpu_time>"), 0) << transcript.dump();
  EXPECT_GE(atof(elapsed_trickle.c_str() + 10), 7.0);
  size_t point = elapsed_trickle.find('.');
  ASSERT_NE(point, std::string::npos) << elapsed_trickle;
  EXPECT_EQ(elapsed_trickle.substr(point + 7), "</cpu_time>") << elapsed_trickle;

  auto uploads = transcript.events("upload");
  ASSERT_EQ(uploads.size(), 1u) << transcript.dump();
  EXPECT_EQ(uploads[0]->fields.text_of("name"), "partial_result");
  EXPECT_TRUE(uploads[0]->fields.bool_of("exists"));
  EXPECT_GT(uploads[0]->fields.number_of("size"), 0);
  EXPECT_EQ(uploads[0]->fields.number_of("status", -1), 0);
  EXPECT_EQ(read_text(dir.in_slot("partial_result")), read_text(dir.in_shared("partial_result")));

  KAVLOR_LOG log = kavlor_log();
  EXPECT_EQ(log.count("Reporting a trickle. (trickle_progress)"), 1) << log.text();
  EXPECT_EQ(log.count("Reporting an intermediate file. (partial_result)"), 1) << log.text();
  EXPECT_TRUE(log.has("Status Report: Trickle-Up Event.")) << log.text();
  expect_clean_run(true);
}

}  // namespace
}  // namespace e2e
