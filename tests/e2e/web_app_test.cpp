// A job with a web application in the guest: kavlor picks a free host port,
// forwards it to the guest's port, tells the client the address and keeps
// the port in its checkpoint and port-report files.
#include "tests/e2e/scenario.h"

namespace e2e {
namespace {

class WebApplication : public SCENARIO {};

TEST_F(WebApplication, PortIsForwardedAndReportedToTheClient) {
  ASSERT_TRUE(use_guest("idles.sh"));
  job.enable("enable_network").set("pf_guest_port", 80);
  ASSERT_TRUE(launch());
  ASSERT_TRUE(wait_for([&] {
    reload_transcript();
    return !transcript.events("graphics").empty();
  }, 30)) << evidence();

  // The port kavlor chose, as the client, the port file and VirtualBox see it.
  int port = static_cast<int>(element_value(read_text(dir.in_slot("vbox_webapi.xml")), "host_port"));
  ASSERT_GT(port, 0) << read_text(dir.in_slot("vbox_webapi.xml"));
  EXPECT_EQ(static_cast<int>(element_value(read_text(dir.in_slot("vbox_checkpoint.xml")), "webapi_port")), port);
  const TRANSCRIPT_LINE* reply = transcript.events("graphics").front();
  EXPECT_EQ(reply->fields.text_of("kind"), "web_graphics_url");
  std::string url = reply->fields.text_of("value");
  std::string suffix = ":" + std::to_string(port);
  EXPECT_EQ(url.compare(0, 7, "http://"), 0) << url;
  ASSERT_GT(url.size(), suffix.size());
  EXPECT_EQ(url.substr(url.size() - suffix.size()), suffix) << url;
  std::string rule = stand_in.vm_info(vm_name(), "Forwarding(0)");
  EXPECT_NE(rule.find(",tcp,127.0.0.1," + std::to_string(port) + ",,80"), std::string::npos) << rule;

  ASSERT_TRUE(write_text(dir.in_shared("release"), ""));
  ASSERT_TRUE(finish(60));
  EXPECT_EQ(finish_marker().text, "0\n") << evidence();
  EXPECT_TRUE(kavlor_log().has("Detected: Web Application Enabled (" + url + ")")) << kavlor_log().text();
  EXPECT_EQ(transcript.events("graphics").size(), 1u) << transcript.dump();
  expect_clean_run(true);
}

}  // namespace
}  // namespace e2e
