/*
 * Runs the address reports and the credential transfer against a fake VM and a fake runtime, which
 * record what they are given. Each test sets the ports or switches it needs on the VM, calls one
 * function and then looks at the recorded addresses or floppy texts. Captured stderr shows what
 * was logged and, for the authenticator, what was not.
 */
#include "wrapper/client_addresses.h"

#include <gtest/gtest.h>

#include <cstring>

#include "lib/init_data.h"
#include "lib/testing/stderr_capture.h"
#include "lib/testing/temp_dir.h"
#include "lib/testing/test_files.h"
#include "wrapper/testing/fake_runtime.h"
#include "wrapper/testing/fake_vm.h"

namespace wrapper_testing {
namespace {

struct ClientAddressesTest : ::testing::Test {
  ClientAddressesTest() {
    strcpy(init_data.user_name, "Ada");
    strcpy(init_data.authenticator, "a1b2c3secret");
    init_data.userid = 42;
    init_data.hostid = 7;
    init_data.user_total_credit = 1234.5;
    init_data.host_total_credit = 0.1;
  }
  // The tests write and remove files by relative name, the way the code under test looks for them,
  // so the working directory is changed before the other members are built.
  SCOPED_TEMP_CWD slot;
  STDERR_CAPTURE capture;
  FAKE_VM vm;
  FAKE_RUNTIME runtime;
  APP_INIT_DATA init_data;
};

TEST_F(ClientAddressesTest, WebApplicationAddress) {
  report_web_application(vm, runtime);
  EXPECT_TRUE(runtime.web_urls.empty()) << "no port, no address";
  vm.pf_host_port = 8123;
  report_web_application(vm, runtime);
  // Comparing the whole list also proves that the earlier call without a port added nothing.
  EXPECT_EQ(runtime.web_urls, std::vector<std::string>{"http://localhost:8123"});
  EXPECT_NE(capture.text().find("Detected: Web Application Enabled (http://localhost:8123)"),
            std::string::npos);

  // An empty file is enough, because only its existence is checked; the port stays set, so the
  // file alone stops the second report.
  write_test_file("graphics_app", "");
  report_web_application(vm, runtime);
  EXPECT_EQ(runtime.web_urls.size(), 1u) << "the job's own graphics application wins";
}

TEST_F(ClientAddressesTest, RemoteDesktopAddress) {
  report_remote_desktop(vm, runtime);
  EXPECT_TRUE(runtime.desktop_addresses.empty());
  vm.remote_desktop_port = 3390;
  report_remote_desktop(vm, runtime);
  EXPECT_EQ(runtime.desktop_addresses, std::vector<std::string>{"localhost:3390"});
  EXPECT_NE(capture.text().find("Detected: Remote Desktop Enabled (localhost:3390)"),
            std::string::npos);
}

TEST_F(ClientAddressesTest, CredentialLinesReachOnlyTheFloppy) {
  vm.enable_dorsel = true;
  vm.enable_tesk_dataformat = true;
  send_guest_credentials(init_data, vm);
  ASSERT_EQ(vm.floppy_texts.size(), 1u);
  // The whole text is compared, so the order of the lines and the final newline count too. 0.1
  // shows the 17 digits, while 1234.5 is exact and stays short.
  EXPECT_EQ(vm.floppy_texts[0],
            "ZIVRA_USERNAME=Ada\n"
            "ZIVRA_AUTHENTICATOR=a1b2c3secret\n"
            "ZIVRA_USERID=42\n"
            "ZIVRA_HOSTID=7\n"
            "ZIVRA_USER_TOTAL_CREDIT=1234.5\n"
            "ZIVRA_HOST_TOTAL_CREDIT=0.10000000000000001\n");
  EXPECT_EQ(capture.text().find("a1b2c3secret"), std::string::npos);
}

TEST_F(ClientAddressesTest, WithoutTheDataFormatTheInitDataGoesToTheFloppy) {
  vm.enable_dorsel = true;
  write_test_file("init_data.xml", "<app_init_data>\n<authenticator>k</authenticator>\n");
  send_guest_credentials(init_data, vm);
  ASSERT_EQ(vm.floppy_texts.size(), 1u);
  EXPECT_EQ(vm.floppy_texts[0], "<app_init_data>\n<authenticator>k</authenticator>\n");

  // The same call without the file covers the failed read: a second floppy write follows, and the
  // warning is logged.
  unlink("init_data.xml");
  send_guest_credentials(init_data, vm);
  ASSERT_EQ(vm.floppy_texts.size(), 2u);
  EXPECT_EQ(vm.floppy_texts[1], "") << "an empty text all the same";
  EXPECT_NE(capture.text().find("WARNING: Cannot write init_data.xml to floppy abstration device"),
            std::string::npos);
}

// The data format alone sends nothing; enable_dorsel is the switch that opens the channel.
TEST_F(ClientAddressesTest, NoFloppyChannelNoCredentials) {
  vm.enable_tesk_dataformat = true;
  send_guest_credentials(init_data, vm);
  EXPECT_TRUE(vm.floppy_texts.empty());
}

}  // namespace
}  // namespace wrapper_testing
