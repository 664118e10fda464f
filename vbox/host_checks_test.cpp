/*
 * Feeds the readers of VBoxManage output with recorded samples and short handwritten texts, and
 * compares what they return, store and log. No command is run: each reader takes plain strings and
 * flags. Most tests walk a table of cases, with a trace naming the row that failed. Several also
 * check that an output argument keeps its earlier value when nothing was found, which callers can
 * then rely on.
 */
#include "vbox/host_checks.h"

#include <gtest/gtest.h>

#include "lib/testing/count_of.h"
#include "lib/testing/stderr_capture.h"
#include "vbox/command_runner.h"
#include "vbox/testing/test_support.h"

using vbox_testing::read_sample;

namespace {

TEST(SearchPath, VBoxManageLocations) {
  // An empty result tells the caller to leave PATH alone, so the old path is not echoed back.
  EXPECT_EQ(vboxmanage_search_path("/bin", false, false), "");
  EXPECT_EQ(vboxmanage_search_path("/bin", true, false), "/usr/local/bin/:/bin");
  EXPECT_EQ(vboxmanage_search_path("/bin", false, true), "/usr/bin/:/bin");
  // With both locations present /usr/bin wins, because its assignment comes second and replaces
  // the first; the two prefixes are never joined.
  EXPECT_EQ(vboxmanage_search_path("/bin", true, true), "/usr/bin/:/bin");
  EXPECT_EQ(vboxmanage_search_path("", true, false), "/usr/local/bin/:");
}

TEST(VirtualBoxHome, Rules) {
  EXPECT_EQ(virtualbox_home_for("/vbox", "/home/u", true), "/vbox");
  // HOME may be null as long as VBOX_USER_HOME is set, since that variable is returned before HOME
  // is looked at.
  EXPECT_EQ(virtualbox_home_for("/vbox", nullptr, false), "/vbox");
  EXPECT_EQ(virtualbox_home_for(nullptr, "/home/u", true), "/home/u/.VirtualBox");
  // The flag only chooses the folder below HOME: without the legacy one the path falls to
  // .config/VirtualBox.
  EXPECT_EQ(virtualbox_home_for(nullptr, "/home/u", false), "/home/u/.config/VirtualBox");
  EXPECT_EQ(virtualbox_home_for(nullptr, nullptr, false), "");
}

TEST(VersionOutput, Parse) {
  struct Case {
    std::string output;
    const char* version;
  };
  // Whatever follows the third number is dropped, so 4.3.12r93733 gives 4.3.12. "7.1" yields two
  // numbers where three are needed. In 99999999999.0.0r1 the width limit stops after nine digits,
  // the next character is a digit instead of a dot, and the line is refused rather than
  // overflowing an int. "WARNING: 3 modules are missing" fails because a line must begin with a
  // digit.
  const Case cases[] = {
      {"5.0.2r102096\n", "5.0.2"},
      {"4.3.12r93733\r\n", "4.3.12"},
      {"4.10.0r1\n", "4.10.0"},
      {read_sample("version-4.3.36-debian-build.txt"), "4.3.36"},
      {read_sample("version-5.1.22-windows-oracle-build.txt"), "5.1.22"},
      {read_sample("version-7.0.16-ubuntu-distro-build.txt"), "7.0.16"},
      {read_sample("version-7.0.8-fedora-rpmfusion-build.txt"), "7.0.8"},
      {read_sample("version-7.2.4-macos-oracle-build.txt"), "7.2.4"},
      // The launcher's warning comes first; the version stands on its own line.
      {read_sample("version-with-vboxdrv-warning-linux-4.1.2-ubuntu.txt"), "4.1.2"},
      {"WARNING: The vboxdrv kernel module is not loaded.\n5.0.2r1\n", "5.0.2"},
      {"Warning: program compiled against libxml 212 using older 209\r\n7.0.16_Ubuntur1\r\n",
       "7.0.16"},
      {"WARNING: 3 modules are missing\n", "Unknown"},
      {"", "Unknown"},
      {"7.1\n", "Unknown"},
      {"99999999999.0.0r1\n", "Unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    std::string version, display;
    // The return value has to agree with the text: true exactly when numbers were read.
    EXPECT_EQ(parse_version_output(c.output, version, display),
              std::string(c.version) != "Unknown");
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(display, "VirtualBox VboxManage Interface (Version: " + std::string(c.version) + ")");
  }
}

TEST(HostInfo, Findings) {
  const std::string HOSTINFO = read_sample("list-hostinfo-linux-4.2.txt");
  const std::string MODULE_WARNING =
      "WARNING: The vboxdrv kernel module is not loaded. Either there is no module\n"
      "         available for the current kernel or it failed to load.\n";
  const std::string LIBRARY_WARNING =
      "Warning: program compiled against libxml 209 using older 207\n";
  // Holds a blank line and indented continuation lines, the forms that has_lines_of_its_own must
  // not take for an answer from VBoxManage.
  const std::string DEVICE_WARNING =
      "WARNING: The character device /dev/vboxdrv does not exist.\n"
      "         Please install the virtualbox-ose-dkms package and the appropriate\n"
      "         headers, most likely linux-headers-generic.\n\n"
      "         You will not be able to start VMs until this problem is fixed.\n";
  // "Processor online count:" stays in English here but does not contain the label "Processor
  // count:", which appears only in Russian. The reader therefore has to accept the host on the
  // strength of status 0 and lines that are no warnings.
  const std::string RUSSIAN_HOSTINFO =
      "Host Information:\n\nHost time: 2025-03-01T10:00:00.000000000Z\n"
      "Processor online count: 4\n\u0427\u0438\u0441\u043b\u043e "
      "\u043f\u0440\u043e\u0446\u0435\u0441\u0441\u043e\u0440\u043e\u0432: 4\n";
  const std::string SERVER_FAILED =
      "VBoxManage: error: Failed to create the VirtualBox object!\n"
      "VBoxManage: error: Code CO_E_SERVER_EXEC_FAILURE (0x80080005) - Server execution failed "
      "(extended info not available)\n";
  struct Case {
    const char* name;
    // 0x80004005 is above the largest 32-bit int, hence the casts in the rows; the code only needs
    // the value to differ from 0.
    int status;
    std::string output;
    bool ready;
    std::string message;
    // Each entry must occur exactly once in the log. Some end in a line feed because
    // "Communication with VM Hypervisor failed." also begins the "(Possibly Out of Memory)" line:
    // without the line feed the empty-output row would count it twice.
    std::vector<std::string> logged;
  };
  // Findings are tested in a fixed order and each may overwrite the message. In the last row the
  // output holds nothing but warnings, so the communication failure is set first, then the driver
  // advice, and the library advice remains. A failed command with complete output is not ready,
  // yet sets no message and logs nothing.
  const Case cases[] = {
      {"linux 4.2", 0, HOSTINFO, true, "(unchanged)", {}},
      {"macos arm 7.x", 0, read_sample("list-hostinfo-macos-arm-7.x.txt"), true, "(unchanged)", {}},
      {"failed command", static_cast<int>(0x80004005u), HOSTINFO, false, "(unchanged)", {}},
      {"empty output", 0, "", false, "Communication with VM Hypervisor failed.",
       {"WARNING: Communication with VM Hypervisor failed. (Possibly Out of Memory).",
        "WARNING: Communication with VM Hypervisor failed.\n"}},
      {"no processor count from a failed command", static_cast<int>(0x80004005u),
       "Host Information:\n\nMemory size: 3661 MByte\n", false,
       "Communication with VM Hypervisor failed.",
       {"WARNING: Communication with VM Hypervisor failed.\n"}},
      // VirtualBox 7 with its LanguageId set answers in that language.
      {"answered in Russian", 0, RUSSIAN_HOSTINFO, true, "(unchanged)",
       {"NOTE: VirtualBox answers in a language other than English."}},
      {"service cannot start", VBOX_STATUS_SERVER_EXEC_FAILURE, SERVER_FAILED, false,
       "VirtualBox service could not be started; VirtualBox may need to be reinstalled.",
       {"WARNING: The VirtualBox service could not be started.",
        "WARNING: Communication with VM Hypervisor failed.\n"}},
      {"no /dev/vboxdrv", 0, DEVICE_WARNING + HOSTINFO, false,
       "Please update/recompile VirtualBox kernel drivers.",
       {"WARNING: The VirtualBox kernel modules are not loaded.",
        "WARNING: Please update/recompile VirtualBox kernel drivers."}},
      {"kernel module warning", 0, MODULE_WARNING + HOSTINFO, false,
       "Please update/recompile VirtualBox kernel drivers.",
       {"WARNING: The VirtualBox kernel modules are not loaded.",
        "WARNING: Please update/recompile VirtualBox kernel drivers."}},
      {"kernel modules warning", 0,
       "WARNING: The VirtualBox kernel modules are not loaded.\n" + HOSTINFO, false,
       "Please update/recompile VirtualBox kernel drivers.",
       {"WARNING: Please update/recompile VirtualBox kernel drivers."}},
      {"library warning", 0, LIBRARY_WARNING + HOSTINFO, false,
       "Please update/reinstall VirtualBox",
       {"WARNING: VirtualBox incompatible dependencies detected."}},
      {"later finding wins", 0, MODULE_WARNING + LIBRARY_WARNING, false,
       "Please update/reinstall VirtualBox",
       {"WARNING: Communication with VM Hypervisor failed.\n",
        "WARNING: The VirtualBox kernel modules are not loaded.",
        "WARNING: VirtualBox incompatible dependencies detected."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A marker no finding produces, so a row can prove that the message was not touched.
    std::string message = "(unchanged)";
    // Has to exist before the call, whose log lines are read from it afterwards.
    STDERR_CAPTURE log;
    EXPECT_EQ(host_info_shows_ready(c.status, c.output, message), c.ready);
    std::string logged = log.text();
    EXPECT_EQ(message, c.message);
    for (const std::string& line : c.logged) EXPECT_EQ(count_of(logged, line), 1) << line;
    // Listed lines need not be the whole log: the "kernel modules warning" row names one of the
    // two that are written. An empty list is stricter and demands silence.
    if (c.logged.empty()) {
      EXPECT_EQ(logged, "");
    }
  }
}

TEST(ExtensionPacks, VrdpOfOraclesPack) {
  struct Case {
    const char* name;
    std::string output;
    bool offered;
  };
  // The pack's name alone is not enough: the 7.2.6 row carries Oracle's name but an empty VRDE
  // Module field, so VBoxVRDP is absent and the answer is false.
  const Case cases[] = {
      {"6.0.4, old name", read_sample("list-extpacks-6.0.4.txt"), true},
      {"7.2.4, new name", read_sample("list-extpacks-7.2.4.txt"), true},
      {"VNC pack only", read_sample("list-extpacks-vnc-6.1.8.txt"), false},
      {"7.2.6 pack without VRDE module",
       "Extension Packs: 1\nPack no. 0:   Oracle VirtualBox Extension Pack\n"
       "Version:        7.2.6\nVRDE Module:\nCrypto Module:\nUsable:         true\n",
       false},
      {"none", "Extension Packs: 0\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extpacks_offer_vrdp(c.output), c.offered);
  }
}

TEST(ValueAfterLabel, RealOutputs) {
  std::string value;
  ASSERT_TRUE(value_after_label(read_sample("list-bridgedifs-win-5.1.26.txt"), "Name:", value));
  // The trailing bytes are one UTF-8 character and must pass through the white space stripping
  // unchanged.
  EXPECT_EQ(value, "DW1501 Wireless-N WLAN Half-Mini \xe5\x8d\xa1");
  ASSERT_TRUE(value_after_label(read_sample("list-systemproperties-linux-7.0.txt"),
                                "Default Guest Additions ISO:", value));
  EXPECT_EQ(value, "/usr/share/virtualbox/VBoxGuestAdditions.iso");
  // Only the label itself is cut off, so a colon inside the value survives.
  ASSERT_TRUE(value_after_label("Name:   en0: Wi-Fi   ", "Name:", value));
  EXPECT_EQ(value, "en0: Wi-Fi");
  // A label with nothing behind it still counts as found: the carriage return is stripped, leaving
  // an empty value and a true result. Callers that need text must check for that, as
  // process_id_from_vm_log does.
  ASSERT_TRUE(value_after_label("Name:\r\nGUID: x\n", "Name:", value));
  EXPECT_EQ(value, "");
  // An absent label must leave the caller's value as it was.
  value = "kept";
  EXPECT_FALSE(value_after_label("GUID: x\n", "Name:", value));
  EXPECT_EQ(value, "kept");
}

TEST(Counters, SumEveryDevice) {
  EXPECT_EQ(sum_of_counters("<Counter c=\"100\"/><Counter c=\"200\"/><Counter c=\"300\"/>"), 600);
  // The second counter is 2 to the power of 32, more than 32 bits hold, and the sum 4374549403
  // must come out exactly; a double represents whole numbers of this size without rounding.
  EXPECT_EQ(sum_of_counters(
                "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<Statistics>\n"
                "<Counter c=\"79582107\" unit=\"bytes\" name=\"/Devices/e1000#0/ReceiveBytes\"/>\n"
                "<Counter c=\"4294967296\" unit=\"bytes\" name=\"/Devices/E1k1/ReceiveBytes\"/>\n"
                "</Statistics>\n\n"),
            79582107.0 + 4294967296.0);
  EXPECT_EQ(sum_of_counters("<Statistics>\n</Statistics>\n"), 0);
  // Without a closing quote the value runs to the end of the output.
  EXPECT_EQ(sum_of_counters("<Counter c=\"12"), 12);
}

// What is not a count of bytes would reach the client as the job's traffic.
TEST(Counters, OnlyCountsOfBytesAdd) {
  // Comparisons with nan are false, so it fails the range check by itself. The negative values
  // fall below 0, while inf, 1e309 and 1e20 lie above the limit of about 1.8e19. The valid 100
  // before each of them must still be counted.
  for (const char* value : {"nan", "inf", "-inf", "-5", "1e309", "1e20"}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(sum_of_counters(std::string("<Counter c=\"100\"/><Counter c=\"") + value +
                              "\"/>"),
              100);
  }
  // The largest 64-bit count is still accepted, as the limit is inclusive. Text and literal round
  // to the same double, so the comparison is exact.
  EXPECT_EQ(sum_of_counters("<Counter c=\"18446744073709551615\"/>"), 18446744073709551615.0);
}

TEST(ProcessId, FromVmLog) {
  struct Case {
    const char* name;
    std::string log;
    bool found;
    int pid;
  };
  // The refusals come from different checks: an empty value before parsing, "abc" because no digit
  // is consumed, 0 and -1 by sign. 99999999999 fits a long long, so it raises no range error and
  // is stopped by the comparison with INT_MAX before the cast to int.
  const Case cases[] = {
      {"6.1 header", read_sample("vboxlog-header-linux-6.1.10-excerpt.txt"), true, 11867},
      {"svc header with thread column", read_sample("vboxsvc-log-header-win-5.1.12-excerpt.txt"),
       true, 3420},
      {"absent", "00:00:01.5 Executable: /usr/lib/virtualbox/VBoxHeadless\n", false, 0},
      {"empty value", "00:00:01.5 Process ID: \n", false, 0},
      {"negative", "00:00:01.5 Process ID: -1\n", false, 0},
      {"zero", "00:00:01.5 Process ID: 0\n", false, 0},
      {"not a number", "00:00:01.5 Process ID: abc\n", false, 0},
      {"too large", "00:00:01.5 Process ID: 99999999999\n", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at 0, a value the reader never stores, so the refused rows also prove that pid was
    // left alone.
    int pid = 0;
    EXPECT_EQ(process_id_from_vm_log(c.log, pid), c.found);
    EXPECT_EQ(pid, c.pid);
  }
}

}  // namespace
