/*
 * Feeds literal texts to each protocol reader and compares what comes back with values written
 * beside them. The larger sets are tables whose rows are read one after another, with SCOPED_TRACE
 * naming the row's text in a failure. The status tests build their texts from two shared constant
 * lines, so a row spells out only the part it is about. Refusals of status messages are checked
 * down to a piece of the reason, while the other readers are checked for the verdict and, on
 * success, for the values.
 */
#include "tools/zivra-client/protocol.h"

#include <gtest/gtest.h>

namespace {

// Both lines are in the six-digit "%e" form and end with a newline, so they can be joined into a
// valid minimal message. 1.500000e+01 reads as 15 and 1.000000e+01 as 10. Joining two of these
// pointers needs a std::string as the first operand.
const char* const CPU = "<current_cpu_time>1.500000e+01</current_cpu_time>\n";
const char* const CKPT = "<checkpoint_cpu_time>1.000000e+01</checkpoint_cpu_time>\n";

TEST(StatusMessage, TheRuntimesFormsAreReadWithTheirValues) {
  STATUS_VALUES v;
  std::string error;
  std::string text = std::string(CPU) + CKPT +
                     "<fraction_done>2.500000e-01</fraction_done>\n<other_pid>4242</other_pid>\n"
                     "<bytes_sent>100.000000</bytes_sent>\n"
                     "<bytes_received>2048.000000</bytes_received>\n";
  // An assertion rather than an expectation, because the comparisons below mean nothing if the
  // message was refused.
  ASSERT_TRUE(read_status_message(text, v, error)) << error;
  EXPECT_DOUBLE_EQ(15, v.current_cpu_time);
  EXPECT_DOUBLE_EQ(10, v.checkpoint_cpu_time);
  EXPECT_TRUE(v.has_fraction_done);
  EXPECT_DOUBLE_EQ(0.25, v.fraction_done);
  EXPECT_EQ(4242, v.other_pid);
  EXPECT_DOUBLE_EQ(100, v.bytes_sent);
  EXPECT_DOUBLE_EQ(2048, v.bytes_received);
  // The two CPU times, the fraction, the pid and the two byte counts make six; an element absent
  // from the text, here want_network, must not be listed.
  ASSERT_EQ(6u, v.elements.size());

  // The timer thread's form: no fraction before progress is known, and the
  // network wish.
  ASSERT_TRUE(read_status_message(std::string(CPU) + CKPT + "<want_network>1</want_network>\n",
                                  v, error)) << error;
  // The same record is read into twice, and the first message left has_fraction_done true. The
  // expectation holds only if an accepted message replaces the old values instead of adding to
  // them.
  EXPECT_FALSE(v.has_fraction_done);
  EXPECT_TRUE(v.want_network);
}

// Whatever value the runtime's forms can carry is read: a fraction that the
// mapping onto the client's range puts a little above 1, negative numbers.
TEST(StatusMessage, EveryValueOfTheFormsIsRead) {
  // The rows hold values outside the usual range but in the right notation: a fraction of
  // 1.000001, a CPU time of -1, a byte count of -5 and a fraction with a three-digit exponent. A
  // range check added to the reader would break this test.
  struct Case {
    std::string text;
    double fraction;
  } cases[] = {
      {std::string(CPU) + CKPT + "<fraction_done>1.000001e+00</fraction_done>\n", 1.000001},
      {"<current_cpu_time>-1.000000e+00</current_cpu_time>\n" + std::string(CKPT) +
           "<fraction_done>-2.500000e-01</fraction_done>\n<bytes_sent>-5.000000</bytes_sent>\n",
       -0.25},
      {std::string(CPU) + CKPT + "<fraction_done>1.000000e+100</fraction_done>\n", 1e100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    STATUS_VALUES v;
    std::string error;
    ASSERT_TRUE(read_status_message(c.text, v, error)) << error;
    // The comparison tolerance scales with the size of the value, so the same check serves -0.25
    // and 1e100.
    EXPECT_DOUBLE_EQ(c.fraction, v.fraction_done);
  }
}

// Each row expects a particular reason, which also fixes the order of the reader's checks. A last
// line holding a plain 1 without its newline must be reported as "no line end", not for its
// notation, and "inf" counts as not a number before its form matters. The hexadecimal row 0x1.ep+3
// is 1.875 * 8 = 15, a valid number that is refused purely for how it is written. A lone
// checkpoint line gives "no current_cpu_time", but the two lines swapped give "out of order".
TEST(StatusMessage, MalformedOnesAreRefusedWithAReason) {
  struct Case {
    std::string text;
    const char* reason_part;
  } cases[] = {
      {CKPT, "no current_cpu_time"},
      {CPU, "no checkpoint_cpu_time"},
      {"", "no current_cpu_time"},
      {std::string(CPU) + CPU + CKPT, "twice"},
      {std::string(CPU) + CKPT + "<colour>red</colour>\n", "unknown element colour"},
      {"<current_cpu_time>abc</current_cpu_time>\n" + std::string(CKPT), "not a number"},
      {"<current_cpu_time>1.0x</current_cpu_time>\n" + std::string(CKPT), "not a number"},
      {"<current_cpu_time>inf</current_cpu_time>\n" + std::string(CKPT), "not a number"},
      {"<current_cpu_time>15.000000</current_cpu_time>\n" + std::string(CKPT), "%e form"},
      {"<current_cpu_time>0x1.ep+3</current_cpu_time>\n" + std::string(CKPT), "%e form"},
      {"<current_cpu_time>1.5e+01</current_cpu_time>\n" + std::string(CKPT), "%e form"},
      {"<current_cpu_time>1.500000e+1</current_cpu_time>\n" + std::string(CKPT), "%e form"},
      {"<current_cpu_time> 1.500000e+01</current_cpu_time>\n" + std::string(CKPT), "%e form"},
      {std::string(CPU) + CKPT + "<fraction_done>0.5</fraction_done>\n", "%e form"},
      {std::string(CPU) + CKPT + "<bytes_sent>1.000000e+02</bytes_sent>\n", "%f form"},
      {std::string(CPU) + CKPT + "<bytes_sent>100.0</bytes_sent>\n", "%f form"},
      {std::string(CPU) + CKPT + "<other_pid>042</other_pid>\n", "other_pid"},
      {std::string(CKPT) + CPU, "current_cpu_time out of order"},
      {std::string(CPU) + CKPT + "<bytes_sent>1.000000</bytes_sent>\n"
                                 "<fraction_done>1.000000e+00</fraction_done>\n",
       "fraction_done out of order"},
      {std::string(CPU) + CKPT + "<want_network>0</want_network>\n", "want_network"},
      {std::string(CPU) + CKPT + "<other_pid>0</other_pid>\n", "other_pid"},
      {std::string(CPU) + "<checkpoint_cpu_time>1</checkpoint_cpu_time>", "no line end"},
      {std::string(CPU) + "text between\n" + CKPT, "not an element"},
      {std::string(CPU) + "<checkpoint_cpu_time>1</checkpoint>\n", "does not end with"},
      {std::string(CPU) + "<checkpoint_cpu_time><b>1</b></checkpoint_cpu_time>\n", "markup"},
      {"<current_cpu_time>1</current_cpu_time><checkpoint_cpu_time>1</checkpoint_cpu_time>\n",
       "does not end with"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    STATUS_VALUES v;
    // 77 is neither the field's default 0 nor the 15 that the shared line carries, so both a reset
    // record and a partly filled one would show. Many rows have a good first line and fail later,
    // which is where a reader that stores values as it goes would be caught.
    v.current_cpu_time = 77;
    std::string error;
    EXPECT_FALSE(read_status_message(c.text, v, error));
    // Only a fragment of the reason is compared, so the wording around it can change without
    // touching the table.
    EXPECT_NE(std::string::npos, error.find(c.reason_part)) << error;
    EXPECT_EQ(77, v.current_cpu_time);  // nothing taken from a refused message
  }
}

// Unlike the status lines, this message has no line end: the same element with a trailing newline
// is refused, as are a missing end tag, a second element and an unknown name.
TEST(GraphicsReply, OneAddressElementExactly) {
  struct Case {
    const char* text;
    bool ok;
    const char* kind;
    const char* value;
  } cases[] = {
      {"<web_graphics_url>http://localhost:8080</web_graphics_url>", true, "web_graphics_url",
       "http://localhost:8080"},
      {"<remote_desktop_addr>localhost:3389</remote_desktop_addr>", true, "remote_desktop_addr",
       "localhost:3389"},
      {"<web_graphics_url>http://x</web_graphics_url>\n", false, "", ""},
      {"<web_graphics_url>http://x", false, "", ""},
      {"<web_graphics_url>a</web_graphics_url><remote_desktop_addr>b</remote_desktop_addr>", false,
       "", ""},
      {"<graphics>x</graphics>", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string kind, value, error;
    ASSERT_EQ(c.ok, read_graphics_reply(c.text, kind, value, error)) << error;
    // Refused rows carry empty strings only to fill the columns; the reader's outputs are not
    // compared for them.
    if (!c.ok) continue;
    EXPECT_EQ(c.kind, kind);
    EXPECT_EQ(c.value, value);
  }
}

// With both lines present the order counts: trickle then upload is accepted, the reverse is
// refused, and so is a repeated line.
TEST(TrickleNotice, TheTwoLinesAloneOrTrickleFirst) {
  struct Case {
    const char* text;
    bool ok, trickle, upload;
  } cases[] = {
      {"<have_new_trickle_up/>\n", true, true, false},
      {"<have_new_upload_file/>\n", true, false, true},
      {"<have_new_trickle_up/>\n<have_new_upload_file/>\n", true, true, true},
      {"<have_new_upload_file/>\n<have_new_trickle_up/>\n", false, false, false},
      {"<have_new_trickle_up/>", false, false, false},
      {"<have_new_trickle_up/>\n<have_new_trickle_up/>\n", false, false, false},
      {"", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // There is no early exit for refused rows here. Both flags start false and must still be false
    // after a refusal, even when the text begins with a valid line.
    bool trickle = false, upload = false;
    std::string error;
    ASSERT_EQ(c.ok, read_trickle_notice(c.text, trickle, upload, error));
    EXPECT_EQ(c.trickle, trickle);
    EXPECT_EQ(c.upload, upload);
  }
}

TEST(TrickleFile, VarietyLineThenTheTextAsIs) {
  std::string variety, body, error;
  ASSERT_TRUE(read_trickle_file("<variety>elapsed</variety>\n<t>1</t>\nmore", variety, body,
                                error));
  EXPECT_EQ("elapsed", variety);
  EXPECT_EQ("<t>1</t>\nmore", body);
  // The body still holds the text of the read above, so an empty body after the variety line must
  // overwrite it, not leave it alone.
  ASSERT_TRUE(read_trickle_file("<variety>v</variety>\n", variety, body, error));
  EXPECT_EQ("", body);
  // The four refusals are an empty file, no variety element, a variety line without its newline,
  // and a variety that spans two lines.
  for (const char* bad : {"", "hello", "<variety>v</variety>", "<variety>a\nb</variety>\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(read_trickle_file(bad, variety, body, error));
  }
}

// Once anything follows the status, the last line has to be "notice" or empty, and what lies
// between is the message. "1\nfirst\nsecond\nnotice\n" therefore gives "first\nsecond", keeping
// the inner newline and dropping the one before the last line. "1\n\n\n" is a message that is
// present but empty, which is why has_message is checked apart from the text.
TEST(FinishFile, StatusAloneOrWithMessageAndNoticeLine) {
  struct Case {
    const char* content;
    bool ok;
    int status;
    bool has_message;
    const char* message;
    bool notice;
  } cases[] = {
      {"0\n", true, 0, false, "", false},
      {"194\n", true, 194, false, "", false},
      {"-1\n", true, -1, false, "", false},
      {"1\nVM failed\n\n", true, 1, true, "VM failed", false},
      {"1\nVM failed\nnotice\n", true, 1, true, "VM failed", true},
      {"1\nfirst\nsecond\nnotice\n", true, 1, true, "first\nsecond", true},
      {"1\n\n\n", true, 1, true, "", false},
      {"1\nmessage only\n", false, 0, false, "", false},
      {"1\nmessage\nsomething\n", false, 0, false, "", false},
      {"0", false, 0, false, "", false},
      {"x\n", false, 0, false, "", false},
      {"", false, 0, false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    FINISH_INFO info;
    std::string error;
    ASSERT_EQ(c.ok, read_finish_file(c.content, info, error)) << error;
    if (!c.ok) continue;
    EXPECT_EQ(c.status, info.status);
    EXPECT_EQ(c.has_message, info.has_message);
    EXPECT_EQ(c.message, info.message);
    EXPECT_EQ(c.notice, info.notice);
  }
}

// Here the notice line may be left out, so a text of two lines is a delay and a reason. That makes
// "60\nnotice\n" a reason reading "notice" with the notice flag false; the word counts as the flag
// only after a reason.
TEST(TemporaryExitFile, DelayAloneOrWithReasonAndNotice) {
  struct Case {
    const char* content;
    bool ok;
    int delay;
    bool has_reason;
    const char* reason;
    bool notice;
  } cases[] = {
      {"86400\n", true, 86400, false, "", false},
      {"600\nWaiting to acquire slot directory lock.\n", true, 600, true,
       "Waiting to acquire slot directory lock.", false},
      {"60\nVM busy\nnotice\n", true, 60, true, "VM busy", true},
      {"60\nnotice\n", true, 60, true, "notice", false},
      {"60", false, 0, false, "", false},
      {"soon\n", false, 0, false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    TEMPORARY_EXIT_INFO info;
    std::string error;
    ASSERT_EQ(c.ok, read_temporary_exit_file(c.content, info, error)) << error;
    if (!c.ok) continue;
    EXPECT_EQ(c.delay, info.delay);
    EXPECT_EQ(c.has_reason, info.has_reason);
    EXPECT_EQ(c.reason, info.reason);
    EXPECT_EQ(c.notice, info.notice);
  }
}

}  // namespace
