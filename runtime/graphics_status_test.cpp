/*
 * Exercises the status file and the two texts meant for the client. File tests write
 * graphics_status.xml, by the runtime's own writer or by hand, and parse it back into the
 * fixture's members. Channel tests set a text, let ticks pass and take what arrived in
 * graphics_reply.
 */
#include "runtime/graphics_status.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "lib/error_numbers.h"
#include "lib/time_util.h"
#include "runtime/testing/runtime_fixture.h"

namespace {

class GraphicsStatus : public RuntimeStepsTest {
 protected:
  int parse() {
    return zivra_parse_graphics_status(&updated, &cpu, &elapsed, &fraction, &status);
  }
  // Starting at -1, a value no case expects, shows whether the parser really set each output.
  double updated = -1, cpu = -1, elapsed = -1, fraction = -1;
  ZIVRA_STATUS status;
};

TEST_F(GraphicsStatus, WrittenFileReadsBack) {
  zivra_status.suspended = 1;
  zivra_status.network_suspended = 1;
  zivra_status.abort_request = 1;
  // The writer stamps the file with its own clock reading, so the test can only ask for a time
  // close to this one.
  double before = dtime();
  ASSERT_EQ(0, zivra_write_graphics_status(12.5, 30.25, 0.75));
  std::string text = read_test_file("graphics_status.xml");
  EXPECT_NE(std::string::npos, text.find("    <cpu_time>12.500000</cpu_time>\n"));
  EXPECT_NE(std::string::npos, text.find("        <suspended>1</suspended>\n"));

  ASSERT_EQ(0, parse());
  EXPECT_NEAR(before, updated, 5);
  // Exact comparison works because 12.5, 30.25 and 0.75 have exact binary forms and fit the six
  // decimals of %f.
  EXPECT_EQ(12.5, cpu);
  EXPECT_EQ(30.25, elapsed);
  EXPECT_EQ(0.75, fraction);
  EXPECT_EQ(0, status.no_heartbeat);
  EXPECT_EQ(1, status.suspended);
  EXPECT_EQ(0, status.quit_request);
  EXPECT_EQ(1, status.abort_request);
  EXPECT_EQ(1, status.network_suspended);
}

// The two truncated texts fail although they hold valid items, while unknown elements and stray
// text in the last row do no harm.
TEST_F(GraphicsStatus, UnreadableFiles) {
  struct Case {
    const char* text;  // null: no file
    int result;
  } cases[] = {
      {nullptr, ERR_FOPEN},
      {"<other/>", ERR_XML_PARSE},
      {"<graphics_status>\n<cpu_time>3</cpu_time>\n", ERR_XML_PARSE},
      {"<graphics_status><zivra_status><suspended>1</suspended>", ERR_XML_PARSE},
      {"<graphics_status><junk>1</junk>text<cpu_time>3</cpu_time></graphics_status>", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "no file");
    remove("graphics_status.xml");
    if (c.text) write_test_file("graphics_status.xml", c.text);
    zivra_status.suspended = 1;
    EXPECT_EQ(c.result, parse());
  }
  // The members still hold the last row's result: cpu_time was given as 3, and elapsed_time was
  // absent.
  EXPECT_EQ(3, cpu);
  EXPECT_EQ(0, elapsed) << "outputs are zeroed first";
}

TEST_F(GraphicsStatus, FileThatCannotBeCreatedIsSkipped) {
  ASSERT_EQ(0, mkdir("graphics_status.xml", 0700));
  EXPECT_EQ(0, zivra_write_graphics_status(1, 2, 3));
}

TEST_F(GraphicsStatus, UrlAndAddressWaitForAFreeChannel) {
  zivra_set_web_graphics_url("http://localhost:8080");
  zivra_set_remote_desktop_addr("localhost:5901");
  ASSERT_TRUE(ticks(10));
  // Taking the message empties the channel, which lets the address go out in the next ten ticks.
  EXPECT_EQ("<web_graphics_url>http://localhost:8080</web_graphics_url>", take(region.graphics_reply));
  ASSERT_TRUE(ticks(10));
  EXPECT_EQ("<remote_desktop_addr>localhost:5901</remote_desktop_addr>",
            take(region.graphics_reply));
  ASSERT_TRUE(ticks(10));
  EXPECT_EQ("", take(region.graphics_reply)) << "each is sent once";
}

// The setter returns before storing the text, so no pending flag is left for the ticks to act on.
TEST_F(GraphicsStatus, StandaloneKeepsNoUrl) {
  runtime.standalone = true;
  zivra_set_web_graphics_url("http://localhost:8080");
  ASSERT_TRUE(ticks(10));
  EXPECT_EQ("", take(region.graphics_reply));
}

}  // namespace
