/*
 * Checks how version settings are parsed and how option lookups, names and the logo change from
 * release to release. Each test builds its VERSION_INFO through parse_version_setting(), so a
 * parsing error can also show up as failures in the grid tests. Most cases sit on the two sides of
 * a release boundary, which makes a shifted threshold visible.
 */
#include "tools/vboxmanage/version.h"

#include <gtest/gtest.h>

namespace vboxsim {
namespace {

// The rows cover numbers alone, where the revision comes from the table, an explicit revision, a
// distribution suffix, and a text without numbers that keeps the default release but is printed
// unchanged.
TEST(VersionSetting, ReadsTheForms) {
  struct Case {
    const char* setting;
    const char* text;
    int major, minor, build, revision;
  } cases[] = {
      {"4.2.18", "4.2.18r88780", 4, 2, 18, 88780},
      {"5.0.2r102096", "5.0.2r102096", 5, 0, 2, 102096},
      {"7.0.16_Ubuntur162802", "7.0.16_Ubuntur162802", 7, 0, 16, 162802},
      {"4.3.36_Debianr105129", "4.3.36_Debianr105129", 4, 3, 36, 105129},
      {"VirtualBox-devel", "VirtualBox-devel", 7, 2, 4, 170995},
  };
  for (const Case& c : cases) {
    // The rows share the same EXPECT lines, so the trace tells which setting failed.
    SCOPED_TRACE(c.setting);
    VERSION_INFO v = parse_version_setting(c.setting);
    EXPECT_EQ(v.text, c.text);
    EXPECT_EQ(v.major, c.major);
    EXPECT_EQ(v.minor, c.minor);
    EXPECT_EQ(v.build, c.build);
    EXPECT_EQ(v.revision, c.revision);
  }
  // log_text() puts a space before the revision, unlike the setting itself.
  EXPECT_EQ(parse_version_setting("6.1.10_Ubuntur138449").log_text(), "6.1.10_Ubuntu r138449");
}

// Support is not simply "since release X": "clipboard" is known in 6.0.4, unknown in 6.1.0 and
// 6.1.2, and known again in 6.1.4. The "lpt" rows also show the host overriding the release.
TEST(VersionGrid, ModifyvmOptionsByReleaseLine) {
  struct Case {
    const char* version;
    HOST_OS host;
    const char* option;
    bool known;
  } cases[] = {
      {"4.2.18", HOST_OS::LINUX, "description", false},
      {"4.3.0", HOST_OS::LINUX, "description", true},
      {"4.2.0", HOST_OS::LINUX, "lpt", true},
      {"4.1.2", HOST_OS::LINUX, "lpt", false},
      {"7.2.4", HOST_OS::MACOS, "lpt", false},
      {"6.0.4", HOST_OS::LINUX, "clipboard", true},
      {"6.1.0", HOST_OS::LINUX, "clipboard", false},
      {"6.1.2", HOST_OS::LINUX, "clipboard", false},
      {"6.1.4", HOST_OS::LINUX, "clipboard", true},
      {"6.0.4", HOST_OS::LINUX, "clipboard-mode", false},
      {"4.1.2", HOST_OS::LINUX, "draganddrop", false},
      {"4.2.0", HOST_OS::LINUX, "draganddrop", true},
      {"6.1.38", HOST_OS::LINUX, "nic-type", false},
      {"7.0.0", HOST_OS::LINUX, "nic-type", true},
      {"7.0.4", HOST_OS::LINUX, "audio-driver", false},
      {"7.0.6", HOST_OS::LINUX, "audio-driver", true},
      {"4.2.18", HOST_OS::LINUX, "memory", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.option);
    // Some versions, such as 6.1.38, are not in the revision table; this does no harm, as the
    // lookup uses only the three numbers.
    EXPECT_EQ(modifyvm_option_known(parse_version_setting(c.version), c.host, c.option), c.known);
  }
}

TEST(VersionGrid, StoragectlPortCountAndNames) {
  // 4.2.20 and 4.3.0 lie on either side of the change of name, and each accepts just one of the
  // two spellings.
  EXPECT_TRUE(storagectl_option_known(parse_version_setting("4.2.20"), "sataportcount"));
  EXPECT_FALSE(storagectl_option_known(parse_version_setting("4.2.20"), "portcount"));
  EXPECT_FALSE(storagectl_option_known(parse_version_setting("4.3.0"), "sataportcount"));
  EXPECT_TRUE(storagectl_option_known(parse_version_setting("4.3.0"), "portcount"));
  // "82540EM" is not named in the code and so exercises the e1000 fallback, in both the old and
  // the new layout.
  EXPECT_EQ(network_stat_prefix(parse_version_setting("6.0.4"), "82540EM", 0), "/Devices/E1k0");
  EXPECT_EQ(network_stat_prefix(parse_version_setting("6.1.0"), "82540EM", 0), "/Devices/e1000#0");
  EXPECT_EQ(network_stat_prefix(parse_version_setting("5.2.30"), "Am79C973", 1), "/Devices/PCNet1");
  EXPECT_EQ(network_stat_prefix(parse_version_setting("7.0.6"), "virtio", 0), "/Devices/virtio-net#0");
  EXPECT_EQ(component(parse_version_setting("4.3.12"), "Machine"), "Machine");
  EXPECT_EQ(component(parse_version_setting("5.1.22"), "Machine"), "MachineWrap");
}

TEST(VersionGrid, LogoByLine) {
  EXPECT_EQ(logo(parse_version_setting("6.1.2")),
            "Oracle VM VirtualBox Command Line Management Interface Version 6.1.2\n"
            "(C) 2005-2020 Oracle Corporation\nAll rights reserved.\n\n");
  // The first 100 characters reach past the year, so the 2015 shared by 4.3 and 5.0 is checked.
  EXPECT_EQ(logo(parse_version_setting("4.3.26")).substr(0, 100),
            std::string("Oracle VM VirtualBox Command Line Management Interface Version 4.3.26\n"
                        "(C) 2005-2015 Oracle Corporation\nAll rights reserved.\n\n")
                .substr(0, 100));
  // The 64 characters end right after "7.1.", so this checks the product name without "VM" but
  // neither the build nor the year.
  EXPECT_EQ(logo(parse_version_setting("7.1.18")).substr(0, 64),
            "Oracle VirtualBox Command Line Management Interface Version 7.1.");
}

}  // namespace
}  // namespace vboxsim
