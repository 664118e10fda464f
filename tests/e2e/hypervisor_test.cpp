// A host without VirtualBox: no VBoxManage in PATH. kavlor exits
// temporarily ("Detection of VM Hypervisor failed.") without creating
// anything.
#include "tests/e2e/scenario.h"

namespace e2e {
namespace {

class MissingHypervisor : public SCENARIO {};

TEST_F(MissingHypervisor, ExitsTemporarily) {
  if (file_exists("/usr/bin/VBoxManage") || file_exists("/usr/local/bin/VBoxManage")) {
    GTEST_SKIP() << "VirtualBox is installed on this host; kavlor would find it";
  }
  ASSERT_TRUE(use_guest("idles.sh"));
  client.hypervisor_in_path = false;
  ASSERT_TRUE(run_job(60));

  EXPECT_EQ(temporary_exit_marker().text, "86400\nDetection of VM Hypervisor failed.\n") << evidence();
  EXPECT_FALSE(finish_marker().exists);
  EXPECT_EQ(outcome(), "temporary_exit");
  EXPECT_TRUE(kavlor_log().has("Could not detect VM Hypervisor. Rescheduling execution for a later date."))
      << kavlor_log().text();
  EXPECT_EQ(commands_run({"createvm"}), 0);
  EXPECT_TRUE(statuses().empty());
  expect_clean_run(true);
}

// A host whose VirtualBox cannot run VMs now: the job waits for a later
// start, and the reason says why.
struct NotReadyCase {
  const char* name;
  std::vector<std::string> settings;
  const char* marker;
  const char* logged;
};

void PrintTo(const NotReadyCase& c, std::ostream* os) { *os << c.name; }

const NotReadyCase NOT_READY_CASES[] = {
    // The launcher's warning before the version: the version is still read
    // (4.1.2, not an unknown one), the missing driver defers the job.
    {"no_vboxdrv_device", {"version 4.1.2_Ubuntur38459", "launcher-warning no-device"},
     "86400\nPlease update/recompile VirtualBox kernel drivers.\n",
     "Detected: VirtualBox VboxManage Interface (Version: 4.1.2)"},
};

class HypervisorNotReady : public SCENARIO, public ::testing::WithParamInterface<NotReadyCase> {};

TEST_P(HypervisorNotReady, ExitsTemporarilyWithTheReason) {
  const NotReadyCase& c = GetParam();
  ASSERT_TRUE(use_guest("idles.sh"));
  ASSERT_TRUE(stand_in.configure(c.settings));
  ASSERT_TRUE(run_job(120));

  EXPECT_EQ(temporary_exit_marker().text, c.marker) << evidence();
  EXPECT_FALSE(finish_marker().exists);
  EXPECT_EQ(outcome(), "temporary_exit");
  EXPECT_TRUE(kavlor_log().has(c.logged)) << kavlor_log().text();
  EXPECT_EQ(commands_run({"createvm"}), 0);
  expect_clean_run(true);
}

INSTANTIATE_TEST_SUITE_P(Hosts, HypervisorNotReady, ::testing::ValuesIn(NOT_READY_CASES),
                         [](const ::testing::TestParamInfo<NotReadyCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace e2e
