// A VM that cannot power up, in both shapes VirtualBox reports it: since 5.0
// `startvm` itself fails with the VERR_ name and NS_ERROR_FAILURE; up to 4.3
// `startvm` exits 0 and the VM is left aborted. Either way kavlor ends as the start
// table says for what the VM log shows: hardware acceleration disabled or
// missing ends the job, taken by another hypervisor or no host memory is a
// temporary exit.
#include "tests/e2e/scenario.h"

namespace e2e {
namespace {

struct Case {
  const char* name;
  const char* version;  // the release the stand-in plays
  const char* failure;  // start-failure kind
  // Expected ending: a finish with that status text, or a temporary exit
  // with that marker file.
  const char* finish_file;
  const char* temporary_exit_file;
  const char* note;  // in kavlor's log
};

// Names the case in test output instead of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const char* const VTX_DISABLED_NOTE = "    Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED";
const char* const VTX_MISSING_NOTE =
    "    hardware acceleration for virtual machines, but your processor does not support the required feature.";
const char* const IN_USE_NOTE = "another hypervisor has locked the hardware acceleration";
const char* const MEMORY_NOTE = "VirtualBox has failed to allocate enough memory to start the configured virtual machine.";

const Case CASES[] = {
    {"startvm_fails_vtx_disabled", "7.2.4", "vtx-disabled", "-148\n", nullptr, VTX_DISABLED_NOTE},
    {"startvm_fails_vtx_missing", "7.2.4", "vtx-missing", "-148\n", nullptr, VTX_MISSING_NOTE},
    {"startvm_fails_vtx_in_use", "7.2.4", "vtx-in-use", nullptr,
     "86400\nForign VM Hypervisor locked hardware acceleration features.\n", IN_USE_NOTE},
    {"startvm_fails_no_memory", "5.0.2", "host-out-of-memory", nullptr,
     "86400\nVM Hypervisor was unable to allocate enough memory to start VM.\n", MEMORY_NOTE},
    // Up to 4.3 `startvm` prints the same error but exits 0.
    {"startvm_exits_0_vtx_disabled", "4.3.40", "vtx-disabled", "-148\n", nullptr, VTX_DISABLED_NOTE},
    {"startvm_exits_0_vtx_missing", "4.3.40", "vtx-missing", "-148\n", nullptr, VTX_MISSING_NOTE},
    {"startvm_exits_0_vtx_in_use", "4.3.40", "vtx-in-use", nullptr,
     "86400\nForign VM Hypervisor locked hardware acceleration features.\n", IN_USE_NOTE},
    {"startvm_exits_0_no_memory", "4.3.40", "host-out-of-memory", nullptr,
     "86400\nVM Hypervisor was unable to allocate enough memory to start VM.\n", MEMORY_NOTE},
};

class StartFailure : public SCENARIO, public ::testing::WithParamInterface<Case> {};

TEST_P(StartFailure, EndsAsTheVmLogExplains) {
  const Case& c = GetParam();
  ASSERT_TRUE(use_guest("idles.sh"));
  ASSERT_TRUE(stand_in.configure({std::string("version ") + c.version, std::string("start-failure 1 ") + c.failure}));
  ASSERT_TRUE(run_job(120));

  KAVLOR_LOG log = kavlor_log();
  EXPECT_TRUE(log.has(c.note)) << log.text();
  if (c.finish_file) {
    EXPECT_EQ(finish_marker().text, c.finish_file) << evidence();
    EXPECT_FALSE(temporary_exit_marker().exists);
  } else {
    EXPECT_EQ(temporary_exit_marker().text, c.temporary_exit_file) << evidence();
    EXPECT_FALSE(finish_marker().exists);
    EXPECT_EQ(stand_in.vm_state(vm_name()), "aborted");
  }
  EXPECT_EQ(commands_run({"startvm"}), 1);
  // The job never ran: no status went to the client.
  EXPECT_EQ(outcome(), c.finish_file ? "failed" : "temporary_exit") << transcript.dump();
  EXPECT_TRUE(statuses().empty()) << transcript.dump();
  // A finished job leaves nothing behind; one to be retried keeps its VM,
  // which is not running.
  expect_clean_run(c.finish_file != nullptr);
}

INSTANTIATE_TEST_SUITE_P(Hypervisor, StartFailure, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace e2e
