/*
 * Tests the settings, the init data file and the small files of a slot, each test in a temporary
 * directory of its own. The init data tests build a record with base_init_data or a plain
 * constructor, change it through settings and, where the file matters, write it and parse it back,
 * so that writer and reader are checked together. The upload and marker tests create files by hand
 * and look at what the slot functions return or leave behind.
 */
#include "tools/zivra-client/slot.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "lib/error_numbers.h"
#include "lib/file_util.h"
#include "lib/testing/temp_dir.h"
#include "tools/zivra-client/init_settings.h"

namespace {

// The slot's init_data.xml read back with the project's reader.
int read_back(const std::string& dir, APP_INIT_DATA& aid) {
  FILE* f = fopen((dir + "/init_data.xml").c_str(), "re");
  if (!f) return ERR_FOPEN;
  // The result is held until the file is closed, so a parse error doesn't leak the stream.
  int retval = parse_init_data_file(f, aid);
  fclose(f);
  return retval;
}

// Values go in as text and are compared after a full round trip, so a setting stored in the wrong
// field shows up here, as does a field that the writer or the reader drops. Where defaults exist
// the values mostly differ from them: ncpus is 2 instead of 1, and the version 7.4.22 instead of
// 7.24.1.
TEST(InitSettings, EverySettingReachesItsField) {
  TEMP_DIR dir;
  // The leading blanks and the second line must not reach the authenticator, which is expected
  // below as "0123456789abcdef" alone.
  ASSERT_TRUE(write_test_file(dir.file("key"), "  0123456789abcdef\nsecond line\n"));
  APP_INIT_DATA aid;
  std::string error;
  ASSERT_EQ(0, base_init_data("", aid, error));
  std::vector<std::pair<std::string, std::string>> settings = {
      {"result_name", "job_1_0"}, {"wu_name", "job_1"}, {"app_name", "kavlor"},
      {"slot", "3"}, {"project_dir", "/var/lib/zivra/projects/p"},
      {"checkpoint_period", "120"}, {"ncpus", "2"}, {"client_version", "7.4.22"},
      {"p_features", "fpu vmx sse2"}, {"p_ncpus", "8"}, {"m_nbytes", "8e9"},
      {"using_sandbox", "1"}, {"vbox_window", "1"}, {"vm_extensions_disabled", "1"},
      {"cpu_usage_limit", "50"}, {"max_bytes_sec_up", "1000"}, {"max_bytes_sec_down", "2000"},
      {"user_name", "A & B"}, {"team_name", "T"}, {"userid", "17"}, {"hostid", "42"},
      {"user_total_credit", "12.5"}, {"host_total_credit", "3.25"},
      {"authenticator_file", dir.file("key")}, {"wu_cpu_time", "33"},
      {"starting_elapsed_time", "44"}, {"fraction_done_start", "0.1"},
      {"fraction_done_end", "0.9"}};
  // Ties the table above to init_settings(): adding a setting there without a row here stops the
  // test.
  ASSERT_EQ(settings.size(), init_settings().size()) << "a setting without a case here";
  ASSERT_EQ(0, apply_settings(aid, settings, error)) << error;
  // Set directly, as no row above covers it. The test application takes -1 to mean the
  // memory-mapped file instead of a shared memory segment, so the value has to survive the file.
  aid.shm_key = -1;
  ASSERT_EQ(0, write_slot_init_data(dir.path(), aid));

  APP_INIT_DATA got;
  ASSERT_EQ(0, read_back(dir.path(), got));
  EXPECT_STREQ("job_1_0", got.result_name);
  EXPECT_STREQ("job_1", got.wu_name);
  EXPECT_STREQ("kavlor", got.app_name);
  EXPECT_EQ(3, got.slot);
  EXPECT_STREQ("/var/lib/zivra/projects/p", got.project_dir);
  EXPECT_EQ(120, got.checkpoint_period);
  EXPECT_EQ(2, got.ncpus);
  EXPECT_EQ(7, got.major_version);
  EXPECT_EQ(4, got.minor_version);
  EXPECT_EQ(22, got.release);
  EXPECT_STREQ("fpu vmx sse2", got.host_info.p_features);
  EXPECT_EQ(8, got.host_info.p_ncpus);
  // 8e9 doesn't fit a 32-bit integer, so this also shows that the size isn't narrowed on the way.
  EXPECT_EQ(8e9, got.host_info.m_nbytes);
  EXPECT_TRUE(got.using_sandbox);
  EXPECT_TRUE(got.vbox_window);
  EXPECT_TRUE(got.vm_extensions_disabled);
  EXPECT_EQ(50, got.global_prefs.cpu_usage_limit);
  EXPECT_EQ(1000, got.global_prefs.max_bytes_sec_up);
  EXPECT_EQ(2000, got.global_prefs.max_bytes_sec_down);
  // A bare ampersand isn't legal in XML text, so the name must come back unchanged whatever form
  // it has in the file.
  EXPECT_STREQ("A & B", got.user_name);
  EXPECT_STREQ("T", got.team_name);
  EXPECT_EQ(17, got.userid);
  EXPECT_EQ(42, got.hostid);
  EXPECT_EQ(12.5, got.user_total_credit);
  EXPECT_EQ(3.25, got.host_total_credit);
  EXPECT_STREQ("0123456789abcdef", got.authenticator);
  EXPECT_EQ(33, got.wu_cpu_time);
  EXPECT_EQ(44, got.starting_elapsed_time);
  // 0.1 and 0.9 have no exact binary form, hence the comparison with a small tolerance; 12.5 and
  // 3.25 above are exact and can use plain equality.
  EXPECT_DOUBLE_EQ(0.1, got.fraction_done_start);
  EXPECT_DOUBLE_EQ(0.9, got.fraction_done_end);
  EXPECT_EQ(-1, got.shm_key);
}

TEST(InitSettings, RefusedValuesLeaveTheFieldAndKeepSecretsOutOfTheMessage) {
  TEMP_DIR dir;
  ASSERT_TRUE(write_test_file(dir.file("empty"), "\n"));
  // `error_part` is a fragment the message must contain, so the wording around it may change.
  // Several values sit just past a limit: 100.5 against 100, and 1024 characters against 1023.
  // 99999999999 is a whole number but too large for a 32-bit int.
  struct Case {
    const char* name;
    std::string value;
    const char* error_part;
  } cases[] = {
      {"slot", "1.5", "integer"},
      {"slot", "99999999999", "integer"},
      {"ncpus", "", "number"},
      {"ncpus", "-1", "negative"},
      {"cpu_usage_limit", "100.5", "at most 100"},
      {"using_sandbox", "yes", "0 or 1"},
      {"client_version", "7.x.1", "MAJOR.MINOR.RELEASE"},
      {"p_features", std::string(1024, 'f'), "longer than 1023"},
      {"authenticator_file", dir.file("missing"), "can't open"},
      {"authenticator_file", dir.file("empty"), "no value"},
      {"colour", "red", "unknown setting"},
  };
  for (const Case& c : cases) {
    // Cut to 20 characters, so that the 1024-character value doesn't flood the failure output.
    SCOPED_TRACE(std::string(c.name) + "=" + c.value.substr(0, 20));
    // A new record for each case, without base_init_data, so ncpus and major_version start at 0
    // rather than at the client's defaults.
    APP_INIT_DATA aid;
    std::string error;
    EXPECT_NE(0, apply_setting(aid, c.name, c.value, error));
    EXPECT_NE(std::string::npos, error.find(c.error_part)) << error;
    // The same five fields are checked after every case, which also catches a refused value that
    // lands in one of the others.
    EXPECT_EQ(0, aid.slot);
    EXPECT_EQ(0, aid.ncpus);
    EXPECT_FALSE(aid.using_sandbox);
    EXPECT_EQ(0, aid.major_version);
    EXPECT_STREQ("", aid.host_info.p_features);
  }
  // The file can be opened and has a value, so the refusal is about the 300 characters themselves.
  // The message must not quote them, and even four in a row would fail the test.
  ASSERT_TRUE(write_test_file(dir.file("long"), std::string(300, 'k') + "\n"));
  APP_INIT_DATA aid;
  std::string error;
  EXPECT_NE(0, apply_setting(aid, "authenticator_file", dir.file("long"), error));
  EXPECT_EQ(std::string::npos, error.find("kkkk")) << error;
}

// No settings are applied, so what is read back are the defaults of an empty template path.
TEST(SlotInitData, DefaultsGiveTheFullProgressRange) {
  TEMP_DIR dir;
  APP_INIT_DATA aid;
  std::string error;
  ASSERT_EQ(0, base_init_data("", aid, error));
  ASSERT_EQ(0, write_slot_init_data(dir.path(), aid));
  APP_INIT_DATA got;
  ASSERT_EQ(0, read_back(dir.path(), got));
  EXPECT_EQ(0, got.fraction_done_start);
  EXPECT_EQ(1, got.fraction_done_end);
  EXPECT_EQ(1, got.ncpus);
  EXPECT_EQ(7, got.major_version);
  // No temporary file is left beside it.
  DIR_READER names(dir.path());
  std::string name, all;
  while (names.next_name(name)) all += name + " ";
  // Each name is followed by a blank, so the exact text rules out a second listed file.
  EXPECT_EQ("init_data.xml ", all);
}

TEST(SlotInitData, TemplateFieldsStayUnlessASettingChangesThem) {
  TEMP_DIR dir;
  ASSERT_TRUE(write_test_file(dir.file("template.xml"),
                              "<app_init_data>\n<result_name>from_template</result_name>\n"
                              "<hostid>5</hostid>\n<shm_key>77</shm_key>\n"
                              "<global_preferences>\n<cpu_usage_limit>80</cpu_usage_limit>\n"
                              "</global_preferences>\n</app_init_data>\n"));
  APP_INIT_DATA aid;
  std::string error;
  ASSERT_EQ(0, base_init_data(dir.file("template.xml"), aid, error)) << error;
  // Overrides one template field, 5 to 6, while result_name and cpu_usage_limit must keep the
  // template's values.
  ASSERT_EQ(0, apply_settings(aid, {{"hostid", "6"}}, error));
  EXPECT_STREQ("from_template", aid.result_name);
  EXPECT_EQ(6, aid.hostid);
  EXPECT_EQ(80, aid.global_prefs.cpu_usage_limit);

  // Well-formed XML with another root element, so the parser's refusal is tested rather than a
  // failed open.
  ASSERT_TRUE(write_test_file(dir.file("broken.xml"), "<something_else/>\n"));
  EXPECT_EQ(ERR_XML_PARSE, base_init_data(dir.file("broken.xml"), aid, error));
  EXPECT_NE(std::string::npos, error.find("broken.xml")) << error;
  EXPECT_EQ(ERR_FOPEN, base_init_data(dir.file("missing.xml"), aid, error));
}

TEST(SlotFiles, UploadRequestsAndTheirAnswers) {
  TEMP_DIR dir;
  // The requests are created out of order to show the sorting. The other three must be left out:
  // an answer file, a prefix without a name and an unrelated file.
  for (const char* name : {"zivra_ufr_b.txt", "zivra_ufr_a.txt", "zivra_ufs_c.txt", "zivra_ufr_",
                           "other"}) {
    ASSERT_TRUE(write_test_file(dir.file(name), ""));
  }
  EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt"}), upload_requests(dir.path()));
  // A negative status, as error codes are, must keep its sign in the file.
  ASSERT_EQ(0, write_upload_status(dir.path(), "a.txt", -127));
  std::string content;
  ASSERT_EQ(0, read_file_string(dir.file("zivra_ufs_a.txt").c_str(), content));
  EXPECT_EQ("<status>-127</status>\n", content);
}

TEST(SlotFiles, MarkersOfAnEarlierRunAreCleared) {
  TEMP_DIR dir;
  // The contents play no part, since clear_markers removes the files by name.
  ASSERT_TRUE(write_test_file(dir.file(FINISH_FILE), "0\n"));
  ASSERT_TRUE(write_test_file(dir.file(TEMPORARY_EXIT_FILE), "60\n"));
  clear_markers(dir.path());
  EXPECT_FALSE(zivra_file_exists(dir.file(FINISH_FILE).c_str()));
  EXPECT_FALSE(zivra_file_exists(dir.file(TEMPORARY_EXIT_FILE).c_str()));
}

}  // namespace
