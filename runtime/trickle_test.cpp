/*
 * Plays the client's part against the runtime's trickle and upload calls. The tests call the API
 * as the worker would, step the timer's work with ticks(), and look at the files written and at
 * what lands in region.trickle_up. In the other direction, messages in region.trickle_down lead
 * the runtime to upload status and trickle-down files. Flags in `runtime` join the two sides: a
 * call raises one, and a later tick turns it into a message.
 */
#include "runtime/trickle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "lib/error_numbers.h"
#include "lib/testing/count_of.h"
#include "lib/testing/stderr_capture.h"
#include "runtime/testing/runtime_fixture.h"

namespace {

class Trickle : public RuntimeStepsTest {
 protected:
  // Delivers one trickle_down message to the timer thread.
  void client_says(const char* msg) {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(region.trickle_down.send(msg));
    ASSERT_TRUE(ticks(1));
  }
};

TEST_F(Trickle, TrickleUpFileHoldsVarietyAndText) {
  EXPECT_EQ(0, zivra_send_trickle_up("progress", "<a>1</a>\n"));
  EXPECT_EQ("<variety>progress</variety>\n<a>1</a>\n", read_test_file("trickle_up.xml"));
  EXPECT_EQ(0, zivra_send_trickle_up("empty", ""));
  EXPECT_EQ("<variety>empty</variety>\n", read_test_file("trickle_up.xml"));
}

TEST_F(Trickle, TrickleAndUploadInOneSecondGiveOneMessage) {
  ASSERT_EQ(0, zivra_send_trickle_up("v", "t"));
  ASSERT_EQ(0, zivra_upload_file("result.dat"));
  EXPECT_TRUE(test_file_exists("zivra_ufr_result.dat"));
  // Ten ticks of 0.1 s make up the second after which waiting notices go out, joined in one
  // message.
  ASSERT_TRUE(ticks(10));
  EXPECT_EQ("<have_new_trickle_up/>\n<have_new_upload_file/>\n", take(region.trickle_up));
  ASSERT_TRUE(ticks(10));
  EXPECT_EQ("", take(region.trickle_up)) << "announced once";
}

TEST_F(Trickle, NoticeWaitsWhileTheChannelIsFull) {
  ASSERT_TRUE(region.trickle_up.send("not yet taken"));
  ASSERT_EQ(0, zivra_upload_file("out"));
  // The channel is still occupied, so the notice can't be sent in this second. It must stay
  // pending and go out in the next one, after take() has freed the channel.
  ASSERT_TRUE(ticks(10));
  EXPECT_EQ("not yet taken", take(region.trickle_up));
  ASSERT_TRUE(ticks(10));
  EXPECT_EQ("<have_new_upload_file/>\n", take(region.trickle_up));
}

TEST_F(Trickle, StandaloneWritesFilesButNeverAnnounces) {
  // A region is there (as when the init data named one the client never
  // made its own): only the standalone flag keeps the notices back.
  runtime.standalone = true;
  ASSERT_EQ(0, zivra_send_trickle_up("v", "t"));
  ASSERT_EQ(0, zivra_upload_file("out"));
  ASSERT_TRUE(ticks(20));
  EXPECT_TRUE(test_file_exists("trickle_up.xml"));
  EXPECT_TRUE(test_file_exists("zivra_ufr_out"));
  EXPECT_EQ("", take(region.trickle_up));
  // The flag is still up after two seconds: the trickle was recorded, and only the sending was
  // held back.
  EXPECT_TRUE(runtime.have_new_trickle_up);
}

// The client may read the trickle file at any moment, the previous trickle
// being rewritten meanwhile: it sees one trickle or the other, whole.
TEST_F(Trickle, AReaderNeverSeesHalfATrickle) {
  // The files differ greatly in length, 65557 against 121 bytes with the 21-byte variety line, so
  // a rewrite in place could show as a truncated or mixed text.
  const std::string bodies[] = {std::string(65536, 'a'), std::string(100, 'b')};
  const std::string files[] = {"<variety>a</variety>\n" + bodies[0],
                               "<variety>b</variety>\n" + bodies[1]};
  ASSERT_EQ(0, zivra_send_trickle_up("a", bodies[0].c_str()));
  std::atomic<bool> done{false};
  int torn = 0;
  std::thread client([&] {
    while (!done.load()) {
      std::string seen = read_test_file("trickle_up.xml");
      if (seen != files[0] && seen != files[1]) torn++;
    }
  });
  for (int i = 0; i < 100; i++) {
    // The file starts out holding trickle a, so round 0 writes b, round 1 writes a, and each call
    // changes the content.
    ASSERT_EQ(0, zivra_send_trickle_up(i % 2 ? "a" : "b", bodies[i % 2 ? 0 : 1].c_str()));
  }
  done = true;
  client.join();
  EXPECT_EQ(0, torn) << "reads of a half-written trickle";
}

// A trickle-down notice that the timer thread takes while the worker is
// scanning the directory (for a file dropped after the scan passed its
// place) must leave the next query armed. The two race for real, many
// times over, each time from a spin start with the notice a little later.
TEST_F(Trickle, NoticeDuringADirectoryScanIsNotLost) {
  for (int i = 0; i < 5; i++) write_test_file("other_" + std::to_string(i), "");
  std::mt19937 random(7);
  int lost = 0;
  for (int round = 0; round < 400; round++) {
    // Without the flag the query would answer false without scanning, and there would be no race.
    runtime.have_trickle_down = true;  // an earlier notice, its file gone
    std::atomic<bool> ready{false}, go{false};
    std::thread worker([&ready, &go] {
      ready = true;
      while (!go.load()) {
      }
      char name[64];
      zivra_receive_trickle_down(name, sizeof(name));
    });
    // 0 to 19999 spins spread the notice over the scan; the fixed seed repeats the same delays in
    // each run.
    int delay = static_cast<int>(random() % 20000);
    while (!ready.load()) {
    }
    go = true;
    for (volatile int spin = 0; spin < delay; spin = spin + 1) {
    }
    // The file comes before its notice, because a query armed by the notice has to find it.
    write_test_file("x_trickle_down", "");
    handle_trickle_down_message("<have_trickle_down/>");
    worker.join();
    char name[64];
    // The file exists by now, so false means that the worker's scan cleared the flag after the
    // notice had set it.
    if (!zivra_receive_trickle_down(name, sizeof(name))) lost++;
    unlink("x_trickle_down");
  }
  EXPECT_EQ(0, lost) << "notices lost";
}

TEST_F(Trickle, FilesThatCannotBeCreated) {
  // A directory of that name keeps the file from being created.
  ASSERT_EQ(0, mkdir("trickle_up.xml", 0700));
  EXPECT_EQ(ERR_FOPEN, zivra_send_trickle_up("v", "t"));
  EXPECT_EQ(ERR_FOPEN, zivra_upload_file("no/such/dir"));
  // A failed call must not raise its flag, or the client would be told of a file that isn't there.
  EXPECT_FALSE(runtime.have_new_trickle_up);
  EXPECT_FALSE(runtime.have_new_upload_file);
}

TEST_F(Trickle, UploadStatusesFromTheClientsFiles) {
  // The numbers follow strtol with base 0: 0x1f is 31, 010 is 8, and a value without digits counts
  // as 0. A missing tag or a number beyond the range of long leaves no status.
  struct Case {
    const char* name;
    const char* first_line;
    int status;
  } cases[] = {
      {"zero", "<status>0</status>\n", 0},
      {"hex", "<status>0x1f</status>\n", 31},
      {"octal", "<status>010</status>\n", 8},
      {"negative", "<status>-5</status>\n", -5},
      {"letter", "<status>x</status>\n", 0},
      {"no_tag", "<result>1</result>\n", ERR_NOT_FOUND},
      {"overflow", "<status>99999999999999999999</status>\n", ERR_NOT_FOUND},
      {"empty", "", ERR_NOT_FOUND},
  };
  for (const Case& c : cases) {
    write_test_file(std::string(UPLOAD_STATUS_PREFIX) + c.name, c.first_line);
  }
  ASSERT_EQ(0, zivra_upload_file("zero"));
  // The status file is already there, but it is read only when the client's notice arrives.
  EXPECT_EQ(ERR_NOT_FOUND, zivra_upload_status("zero")) << "before any notice";

  STDERR_CAPTURE err;
  client_says("<upload_file_status/>");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.status, zivra_upload_status(c.name));
    bool parsed = c.status != ERR_NOT_FOUND;
    std::string complaint = std::string(" handle_upload_file_status: can't parse ") +
                            UPLOAD_STATUS_PREFIX + c.name + "\n";
    EXPECT_EQ(parsed ? 0 : 1, count_of(err.text(), complaint));
  }
}

TEST_F(Trickle, UploadStatusNamesCompareExactly) {
  write_test_file(std::string(UPLOAD_STATUS_PREFIX) + "out", "<status>3</status>\n");
  // No upload is requested in this test, so the watching is switched on by hand.
  runtime.watch_trickle_down = true;
  client_says("<upload_file_status/>");
  EXPECT_EQ(3, zivra_upload_status("out"));
  EXPECT_EQ(ERR_NOT_FOUND, zivra_upload_status("out2"));
  EXPECT_EQ(ERR_NOT_FOUND, zivra_upload_status("ou"));
}

TEST_F(Trickle, TrickleDownChannelIsReadOnlyOnceWatched) {
  write_test_file(std::string(UPLOAD_STATUS_PREFIX) + "a", "<status>1</status>\n");
  client_says("<upload_file_status/>");
  EXPECT_EQ(ERR_NOT_FOUND, zivra_upload_status("a"));
  EXPECT_TRUE(region.trickle_down.has_msg());
}

TEST_F(Trickle, ReceiveTrickleDown) {
  char name[256];
  EXPECT_FALSE(zivra_receive_trickle_down(name, sizeof(name)));
  EXPECT_FALSE(runtime.have_trickle_down) << "an empty scan disarms it";

  write_test_file("msg_trickle_down_1", "<x/>");
  EXPECT_FALSE(zivra_receive_trickle_down(name, sizeof(name))) << "not armed";
  client_says("<have_trickle_down/>");
  ASSERT_TRUE(zivra_receive_trickle_down(name, sizeof(name)));
  EXPECT_STREQ("msg_trickle_down_1", name);
  // Finding a file does not disarm the query. A length of 5 leaves room for four characters and
  // the terminator.
  ASSERT_TRUE(zivra_receive_trickle_down(name, 5)) << "named again while it exists";
  EXPECT_STREQ("msg_", name);
}

TEST(UploadStatusLine, StrtolRules) {
  struct Case {
    const char* line;
    bool parsed;
    int status;
  } cases[] = {
      {"<status>0", true, 0},          {"x <status> 12 </status>", true, 12},
      {"<status>0X10", true, 16},      {"<status>", true, 0},
      {"<statu>1", false, 0},          {"<status>-99999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // -1 differs from each expected status, so a parsed 0 can't be a leftover.
    int status = -1;
    EXPECT_EQ(c.parsed, parse_upload_status_line(c.line, status));
    if (c.parsed) {
      EXPECT_EQ(c.status, status);
    }
  }
}

}  // namespace
