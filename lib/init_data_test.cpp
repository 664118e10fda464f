/*
 * Exercises the init-data record through its reader, its writer, its copy operations and the
 * runtime's shared copy, and also the soft-link and project-directory helpers. Most parser tests
 * feed a string through parse_text() and inspect the fields; written() turns a record back into
 * text, which lets whole records be compared as strings. full_record() supplies the populated
 * record for the round-trip and deep-copy tests. Tests that need files on disk use a fixture with
 * a temporary directory, because the runtime loader opens a fixed relative name. Messages are
 * checked by capturing standard error, both for what must appear and for what must not.
 */
#include "lib/init_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "lib/error_numbers.h"
#include "lib/init_data_test_support.h"
#include "lib/testing/count_of.h"
#include "lib/testing/temp_dir.h"

namespace {

// The reader wants a FILE*, so the string is first wrapped in a TEXT_FILE, which lives until the
// parse has returned. The result is the reader's own status.
int parse_text(const std::string& text, APP_INIT_DATA& aid) {
  TEXT_FILE f(text);
  return parse_init_data_file(f.get(), aid);
}

// Runs the writer into a memory stream and returns what it produced, or an empty string if the
// stream cannot be opened.
std::string written(const APP_INIT_DATA& aid) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  if (!f) return "";
  write_init_data_file(f, aid);
  // `buf` and `len` are only sure to be up to date after a flush or close, so the stream is closed
  // before they are used. The buffer then belongs to the caller, hence the free() below.
  fclose(f);
  std::string text(buf, len);
  free(buf);
  return text;
}

TEST(InitDataTest, ValuesOfAFileWithoutThem) {
  APP_INIT_DATA aid;
  // These two start with values that differ from the cleared ones. The checks for 0 and -1 below
  // therefore prove that the reader cleared the record, not merely that the constructor did.
  aid.shm_key = 77;
  aid.gpu_device_num = 5;
  ASSERT_EQ(parse_text("<app_init_data>\n</app_init_data>\n", aid), 0);
  EXPECT_EQ(aid.fraction_done_start, 0);
  EXPECT_EQ(aid.fraction_done_end, 1.0);
  EXPECT_EQ(aid.gpu_device_num, -1);
  EXPECT_EQ(aid.gpu_opencl_dev_index, -1);
  EXPECT_EQ(aid.shm_key, 0);
  EXPECT_EQ(aid.checkpoint_period, 0);
  EXPECT_EQ(aid.project_preferences, nullptr);
  // Comes from the preferences' defaults() and, on the next line, from the proxy block's clear():
  // an empty document still yields usable nested blocks, not zeros.
  EXPECT_EQ(aid.global_prefs.cpu_usage_limit, 100);
  EXPECT_EQ(aid.proxy_info.http_server_port, 80);
}

// One document mixes ordinary values with the awkward ones: an XML declaration before the root,
// escapes, two elements on one line, an empty-element flag, a value too long for its field and an
// unknown block.
TEST(InitDataTest, ScalarElements) {
  APP_INIT_DATA aid;
  ASSERT_EQ(parse_text("<?xml version=\"1.0\"?>\n<app_init_data>\n"
                       "<user_name>Tom &amp; Jerry</user_name>\n"
                       "<team_name>A&lt;B</team_name>\n"
                       "<app_file>vm.vdi</app_file>\n"
                       "<slot>3</slot><client_pid>4242</client_pid>\n"
                       "<shm_key>-1</shm_key><using_sandbox/>\n"
                       "<app_name>" + std::string(300, 'n') + "</app_name>\n"
                       "<wu_name>wu_1</wu_name>\n"
                       "<unknown_block><slot>99</slot></unknown_block>\n"
                       "</app_init_data>\n",
                       aid),
            0);
  EXPECT_STREQ(aid.user_name, "Tom & Jerry");
  EXPECT_STREQ(aid.team_name, "A<B");
  EXPECT_TRUE(aid.app_files.empty()) << "app_file is written, never read";
  // The document has a second `slot` of 99 inside `unknown_block`. Had the reader gone into that
  // block, the later 99 would have replaced the 3.
  EXPECT_EQ(aid.slot, 3) << "unknown elements are skipped with their content";
  EXPECT_EQ(aid.client_pid, 4242);
  // A negative key has to survive the read, since -1 selects the mapped file.
  EXPECT_EQ(aid.shm_key, -1);
  EXPECT_TRUE(aid.using_sandbox);
  // The element holds 300 characters and the field 256 bytes, so 255 characters and the terminator
  // remain.
  EXPECT_EQ(std::string(aid.app_name), std::string(255, 'n')) << "cut to the field";
  EXPECT_STREQ(aid.wu_name, "wu_1") << "reading goes on after an overlong value";
  std::string text = written(aid);
  // The writer must escape again what the reader unescaped, or the output would not be valid XML.
  // The match also fixes the order, team name before user name.
  EXPECT_NE(text.find("<team_name>A&lt;B</team_name>\n<user_name>Tom &amp; Jerry</user_name>\n"),
            std::string::npos);
}

// The block is kept as text, so this pins its exact layout: how the start and end lines are
// rebuilt, what happens to text that shares a line with a tag, and that writing and reading again
// changes nothing.
TEST(InitDataTest, ProjectPreferencesAreKeptWithTheirTagLines) {
  APP_INIT_DATA aid;
  ASSERT_EQ(parse_text("<app_init_data>\n<project_preferences>  <color>red</color>\n"
                       "  <size>3</size>\n  tail</project_preferences>\n"
                       "<slot>2</slot>\n</app_init_data>\n",
                       aid),
            0);
  ASSERT_NE(aid.project_preferences, nullptr);
  // The text after the start tag becomes a line of its own, while "  tail", which shares its line
  // with the end tag, is dropped.
  EXPECT_STREQ(aid.project_preferences,
               "<project_preferences>\n  <color>red</color>\n  <size>3</size>\n"
               "</project_preferences>\n");
  // Shows that token parsing picks up again after the block, which was read from the stream
  // directly.
  EXPECT_EQ(aid.slot, 2);

  // Written back unnested, it reads back as the same text.
  APP_INIT_DATA back;
  std::string text = written(aid);
  // The writer puts the first body line right behind the start tag. The reader adds a line break
  // at that spot, so emitting one here as well would make the text grow by an empty line with each
  // round.
  EXPECT_NE(text.find("<project_preferences>  <color>red</color>\n  <size>3</size>\n"
                      "</project_preferences>\n<shm_key>"),
            std::string::npos)
      << text;
  ASSERT_EQ(parse_text(text, back), 0);
  EXPECT_STREQ(back.project_preferences, aid.project_preferences);

  // A second element replaces the first.
  ASSERT_EQ(parse_text("<app_init_data><project_preferences>\n<a/>\n</project_preferences>\n"
                       "<project_preferences>\n<b/>\n</project_preferences>\n</app_init_data>",
                       aid),
            0);
  // The line break after the start tag ends an empty first line.
  EXPECT_STREQ(aid.project_preferences,
               "<project_preferences>\n\n<b/>\n</project_preferences>\n");
}

// The table pairs each broken or odd document with its status and with text that must or must not
// be logged. The checks after it cover what a failed read leaves in the record.
TEST(InitDataTest, Failures) {
  struct Case {
    const char* name;
    const char* text;
    int status;
    const char* message;  // expected on standard error, or null
    // Used for unfinished preference blocks. Their own error ends the read, so the general message
    // about a missing end tag must not follow.
    const char* absent;   // must not be on standard error, or null
  } cases[] = {
      {"no root", "<init_data></init_data>", ERR_XML_PARSE, ": no start tag in app init data\n",
       nullptr},
      {"empty", "", ERR_XML_PARSE, ": no start tag in app init data\n", nullptr},
      {"no end tag", "<app_init_data><slot>4</slot>", ERR_XML_PARSE,
       ": parse_init_data_file: no end tag\n", nullptr},
      {"unfinished project preferences", "<app_init_data><project_preferences>\n<a/>\n",
       ERR_XML_PARSE, nullptr, "no end tag"},
      {"unfinished global preferences", "<app_init_data><global_preferences><a/>", ERR_XML_PARSE,
       nullptr, "no end tag"},
      {"unfinished host and proxy blocks", "<app_init_data><host_info>", ERR_XML_PARSE,
       ": parse_init_data_file: no end tag\n", nullptr},
      {"stray text", "<app_init_data>stray words<slot>1</slot></app_init_data>", 0,
       ": unexpected text in init_data.xml: (11 bytes not shown)\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    APP_INIT_DATA aid;
    // Created anew for each case, so that a message from one case cannot satisfy the check of the
    // next.
    STDERR_CAPTURE log;
    EXPECT_EQ(parse_text(c.text, aid), c.status);
    if (c.message) {
      EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
    }
    // The stray-text case expects 11 bytes, the length of "stray words": five letters, a space and
    // five letters.
    if (c.absent) {
      EXPECT_EQ(log.text().find(c.absent), std::string::npos) << log.text();
    }
  }
  APP_INIT_DATA aid;
  // A value that no document here contains, so finding it again after the wrong root shows that
  // the record was neither cleared nor written.
  aid.slot = 9;
  {
    // Keeps the expected error message out of the test output; its content is not checked here.
    // The braces end the capture before the next check.
    STDERR_CAPTURE quiet;
    EXPECT_EQ(parse_text("<other/>", aid), ERR_XML_PARSE);
  }
  EXPECT_EQ(aid.slot, 9) << "a wrong root leaves the record as it was";
  {
    STDERR_CAPTURE quiet;
    EXPECT_EQ(parse_text("<app_init_data><slot>4</slot>", aid), ERR_XML_PARSE);
  }
  // Together with the check above this fixes where the record starts to change: 9 survives a wrong
  // root, but once the root is accepted the 9 is cleared and the 4 stays despite the error.
  EXPECT_EQ(aid.slot, 4) << "fields read before the end stay set";
}

// Malformed files in which a secret's text could end up in the "unexpected
// text" message.
TEST(InitDataTest, StrayTextDoesNotMultiplyTheLog) {
  std::string text = "<app_init_data>";
  // Each round adds one stray byte and one unknown tag. The tag separates the bytes, so they
  // arrive as 50000 pieces of text and not as one long piece.
  for (int i = 0; i < 50000; i++) text += "t<x/>";
  text += "<slot>3</slot></app_init_data>";
  APP_INIT_DATA aid;
  STDERR_CAPTURE log;
  ASSERT_EQ(parse_text(text, aid), 0);
  // Suppressing messages must not stop the parsing: the element after all the stray text is still
  // read.
  EXPECT_EQ(aid.slot, 3);
  // Ten single messages are allowed. The other 50000 - 10 = 49990 pieces must appear in exactly
  // one closing line.
  EXPECT_EQ(count_of(log.text(), "unexpected text in init_data.xml: (1 bytes not shown)"), 10);
  EXPECT_EQ(count_of(log.text(), "49990 more pieces of unexpected text in init_data.xml not shown"),
            1)
      << log.text().substr(0, 2000);
}

// Each document breaks the markup around a secret in a different way, so that the secret may reach
// the parser as loose text, as part of a tag or inside a skipped element. Wherever it ends up, it
// must not be printed.
TEST(InitDataTest, SecretsNeverReachTheLog) {
  const char* secret = "S3CRET-k3y";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"nested tag in the authenticator",
       "<app_init_data><authenticator>S3CRET-k3y<b/>more</authenticator>tail</app_init_data>"},
      {"authenticator with no end tag", "<app_init_data><authenticator>S3CRET-k3y"},
      {"authenticator opened on the end line of the project preferences",
       "<app_init_data><project_preferences>\n</project_preferences><authenticator>\n"
       "S3CRET-k3y</authenticator>\n</app_init_data>\n"},
      {"password after an early proxy end tag",
       "<app_init_data><proxy_info><http_user_passwd><x/></proxy_info>S3CRET-k3y"
       "</http_user_passwd></proxy_info></app_init_data>"},
      {"socks password after an early proxy end tag",
       "<app_init_data><proxy_info><socks5_user_passwd><x/></proxy_info>S3CRET-k3y"
       "</socks5_user_passwd></proxy_info></app_init_data>"},
      {"overlong authenticator",
       "<app_init_data><authenticator>" + std::string(300, 'x') +
           "S3CRET-k3y</authenticator></app_init_data>"},
      {"authenticator after an unknown tag without its end",
       "<app_init_data><unknown><authenticator>S3CRET-k3y</authenticator></app_init_data>"},
      {"text after a swallowed authenticator end",
       "<app_init_data><authenticator>S3CRET-k3y</authenticator>S3CRET-k3y</app_init_data>"},
      {"authenticator split by a stray end tag",
       "<app_init_data><authenticator>ab</x>S3CRET-k3y</authenticator></app_init_data>"},
      {"authenticator with attributes",
       "<app_init_data><authenticator a=\"1\">S3CRET-k3y</authenticator></app_init_data>"},
      {"authenticator start tag unclosed",
       "<app_init_data><authenticator S3CRET-k3y</authenticator></app_init_data>"},
      {"two authenticators, the second unended",
       "<app_init_data><authenticator>a</authenticator><authenticator>S3CRET-k3y<q>"
       "</app_init_data>"},
      {"authenticator inside the host block",
       "<app_init_data><host_info><authenticator>S3CRET-k3y</authenticator></host_info>"
       "</app_init_data>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    APP_INIT_DATA aid;
    STDERR_CAPTURE log;
    // The status is ignored on purpose: some of these documents fail and others may parse, and
    // only the log matters here.
    parse_text(c.text, aid);
    EXPECT_EQ(log.text().find(secret), std::string::npos) << log.text();
  }
  APP_INIT_DATA aid;
  STDERR_CAPTURE log;
  // Runs the third case again, so its position in the table matters. The preferences reader
  // consumes the rest of the line with its end tag, including the authenticator's start tag, and
  // the secret then arrives as stray text. The message has to name the preceding block instead of
  // quoting it.
  parse_text(cases[2].text, aid);
  EXPECT_NE(log.text().find("unexpected text in init_data.xml: (text after "
                            "<project_preferences> not shown)"),
            std::string::npos)
      << log.text();
}

// A record with every field set, the host block with every coprocessor kind.
APP_INIT_DATA full_record() {
  // Both the round-trip and the copy tests build on this record. A new field should get a value
  // here that differs from its cleared one, otherwise losing it on the way would go unnoticed.
  APP_INIT_DATA a;
  a.major_version = 8;
  a.minor_version = 0;
  a.release = 2;
  a.app_version = 610;
  strcpy(a.app_name, "kavlor_app");
  strcpy(a.symstore, "http://symbols.example/");
  strcpy(a.acct_mgr_url, "http://am.example/");
  // Has to come from malloc, as strdup() provides, because the record's destructor releases it
  // with free(). The layout with a line per tag is the one the reader produces, so the text can be
  // compared directly after a round trip.
  a.project_preferences = strdup("<project_preferences>\n<max_jobs>2</max_jobs>\n"
                                 "</project_preferences>\n");
  a.userid = 11;
  a.teamid = 12;
  a.hostid = 13;
  // The ampersand here and the angle brackets in the team name make the round trip depend on
  // escaping and unescaping.
  strcpy(a.user_name, "Ann & Bob");
  strcpy(a.team_name, "Team <One>");
  strcpy(a.project_dir, "/var/lib/zivra/projects/project.example");
  strcpy(a.zivra_dir, "/var/lib/zivra");
  strcpy(a.wu_name, "wu_42");
  strcpy(a.result_name, "wu_42_0");
  strcpy(a.authenticator, "0123456789abcdef");
  a.slot = 5;
  a.client_pid = 4321;
  a.user_total_credit = 1000.5;
  a.user_expavg_credit = 10.25;
  a.host_total_credit = 500.125;
  a.host_expavg_credit = 5.5;
  a.resource_share_fraction = 0.5;
  HOST_INFO& h = a.host_info;
  h.timezone = -18000;
  strcpy(h.domain_name, "host.example");
  strcpy(h.ip_addr, "198.51.100.1");
  strcpy(h.host_cpid, "cafe");
  h.p_ncpus = 4;
  strcpy(h.p_vendor, "Vendor");
  strcpy(h.p_model, "Model");
  strcpy(h.p_features, "fpu sse2");
  h.p_fpops = 1e9;
  h.p_iops = 2e9;
  h.p_membw = 3e9;
  h.p_calculated = 1e9;
  h.m_nbytes = 8e9;
  h.m_cache = 1e6;
  h.m_swap = 1e9;
  h.d_total = 1e12;
  h.d_free = 5e11;
  strcpy(h.os_name, "Linux");
  strcpy(h.os_version, "6.1");
  strcpy(h.product_name, "Laptop");
  strcpy(h.mac_address, "00:11:22:33:44:55");
  strcpy(h.virtualbox_version, "7.0.10");
  COPROC cpu;
  strcpy(cpu.type, "CPU");
  // The first of five add() calls: this one, the three vendor records and the generic `npu`. The
  // round-trip test expects the same number in `n_rsc`.
  h.coprocs.add(cpu);
  h.coprocs.nvidia.count = 1;
  strcpy(h.coprocs.nvidia.name, "GeForce");
  h.coprocs.nvidia.peak_flops = 1e13;
  h.coprocs.nvidia.available_ram = 4e9;
  h.coprocs.nvidia.clockRate = 1500000;
  h.coprocs.nvidia.have_opencl = true;
  strcpy(h.coprocs.nvidia.opencl_prop.name, "GeForce CL");
  // The vendor record is filled in completely before it is added to the list, and the same order
  // is kept for the other two.
  h.coprocs.add(h.coprocs.nvidia);
  h.coprocs.ati.count = 1;
  strcpy(h.coprocs.ati.name, "Radeon");
  h.coprocs.ati.peak_flops = 2e12;
  h.coprocs.ati.available_ram = 2e9;
  strcpy(h.coprocs.ati.CALVersion, "1.4.1598");
  // Has to agree with `CALVersion`, because the reader derives the number from that string. For
  // "1.4.1598" it is 10000000 + 40000 + 1598 = 10041598.
  h.coprocs.ati.version_num = 10041598;
  h.coprocs.add(h.coprocs.ati);
  h.coprocs.intel_gpu.count = 1;
  strcpy(h.coprocs.intel_gpu.name, "Iris");
  h.coprocs.intel_gpu.peak_flops = 4.5e10;
  h.coprocs.intel_gpu.available_ram = 1e9;
  h.coprocs.add(h.coprocs.intel_gpu);
  COPROC npu;
  strcpy(npu.type, "npu");
  npu.count = 2;
  h.coprocs.add(npu);
  h.num_opencl_cpu_platforms = 1;
  strcpy(h.opencl_cpu_prop[0].platform_vendor, "PoCL");
  PROXY_INFO& p = a.proxy_info;
  p.present = true;
  p.use_http_proxy = p.use_http_auth = p.use_socks_proxy = true;
  strcpy(p.http_server_name, "proxy.example");
  p.http_server_port = 3128;
  strcpy(p.http_user_name, "ann");
  // Contains three characters that are special in XML, so a password that was not escaped on
  // writing or unescaped on reading would come back changed.
  strcpy(p.http_user_passwd, "pa&ss<word>");
  strcpy(p.socks_server_name, "socks.example");
  p.socks_server_port = 1080;
  strcpy(p.socks5_user_name, "bob");
  strcpy(p.socks5_user_passwd, "s0cks");
  strcpy(p.noproxy_hosts, "localhost");
  GLOBAL_PREFS& g = a.global_prefs;
  g.confirm_before_connecting = false;
  g.run_if_user_active = false;
  g.network_wifi_only = true;
  g.cpu_usage_limit = 75;
  g.max_bytes_sec_up = 1000;
  g.max_bytes_sec_down = 2000;
  g.daily_xfer_limit_mb = 100;
  g.max_cpus = 2;
  // Just one day is set in each of the two weekly tables, and a different one, so a mix-up of days
  // or of the two tables would show.
  g.cpu_times.week[1].present = true;
  g.cpu_times.week[1].start_hour = 8;
  g.cpu_times.week[1].end_hour = 18;
  g.net_times.week[4].present = true;
  // A fractional hour, to make sure that the start time is not cut to a whole number.
  g.net_times.week[4].start_hour = 0.5;
  g.net_times.week[4].end_hour = 6;
  a.starting_elapsed_time = 123.5;
  a.using_sandbox = true;
  a.vm_extensions_disabled = true;
  a.rsc_fpops_est = 1e15;
  a.rsc_fpops_bound = 1e16;
  a.rsc_memory_bound = 2e9;
  a.rsc_disk_bound = 1e10;
  a.computation_deadline = 1.9e9;
  // Neither fraction equals the reader's starting values of 0 and 1.0, so the round trip shows
  // that both really come from the file.
  a.fraction_done_start = 0.25;
  a.fraction_done_end = 0.75;
  strcpy(a.gpu_type, "NVIDIA");
  // Zero is a valid device and differs from the cleared -1, so it must be written and read like
  // any other number.
  a.gpu_device_num = 0;
  a.gpu_opencl_dev_index = 1;
  a.gpu_usage = 1;
  a.ncpus = 2;
  a.vbox_window = true;
  // Two entries, so that the writer's order can be checked as well.
  a.app_files = {"vm_image.vdi", "vbox_job.xml"};
  a.checkpoint_period = 600;
  a.shm_key = 12345;
  a.wu_cpu_time = 77.5;
  return a;
}

// Writing and reading back gives the same record: the second write equals the
// first once the fields that are written but never read are set again. Those
// are the host's `product_name` and `mac_address`, the `app_file` list, the
// preferences' `override_file_present`, and the OpenCL block of a generic
// coprocessor (none here). The other way round, `source_scheduler`,
// `host_specific` and venues of the preferences are read but never written,
// and `version_num` of the ATI record is derived again from `CALVersion`.
TEST(InitDataTest, RoundTripOfAFullRecord) {
  APP_INIT_DATA a = full_record();
  // Kept as the reference: the text written from the re-read record is compared with it at the
  // end.
  std::string text = written(a);
  EXPECT_NE(text.find("<app_file>vm_image.vdi</app_file>\n<app_file>vbox_job.xml</app_file>\n"
                      "</app_init_data>\n"),
            std::string::npos);
  APP_INIT_DATA b;
  ASSERT_EQ(parse_text(text, b), 0);

  // Written, never read back.
  EXPECT_STREQ(b.host_info.product_name, "");
  EXPECT_STREQ(b.host_info.mac_address, "");
  EXPECT_TRUE(b.app_files.empty());
  EXPECT_FALSE(b.global_prefs.override_file_present);
  // Read as the reader derives them.
  EXPECT_EQ(b.host_info.coprocs.n_rsc, 5);
  EXPECT_EQ(b.host_info.coprocs.ati.version_num, 10041598);
  EXPECT_TRUE(b.proxy_info.present);
  // The original characters are back, which shows that the escapes used in the file were undone.
  EXPECT_STREQ(b.proxy_info.http_user_passwd, "pa&ss<word>");
  EXPECT_STREQ(b.authenticator, "0123456789abcdef");
  EXPECT_STREQ(b.project_preferences, a.project_preferences);
  EXPECT_TRUE(b.global_prefs.cpu_times.week[1].present);
  EXPECT_EQ(b.global_prefs.net_times.week[4].start_hour, 0.5);

  // Fills in the fields the reader leaves alone, so that any difference still found below is a
  // real loss.
  strcpy(b.host_info.product_name, a.host_info.product_name);
  strcpy(b.host_info.mac_address, a.host_info.mac_address);
  b.app_files = a.app_files;
  // Comparing the two texts covers everything the writer emits without a check per field. A field
  // that the writer leaves out cannot show up here.
  EXPECT_EQ(written(b), text);
}

// Covers copy construction, assignment over an existing text, self-assignment and assignment from
// an empty record. Each has its own rule for who owns the preferences text.
TEST(InitDataTest, CopiesAreDeep) {
  APP_INIT_DATA a = full_record();
  APP_INIT_DATA b(a);
  ASSERT_NE(b.project_preferences, nullptr);
  // Different addresses are required: with a shared pointer both destructors would free the same
  // memory.
  EXPECT_NE(b.project_preferences, a.project_preferences);
  EXPECT_EQ(written(b), written(a));

  APP_INIT_DATA c;
  // Gives the target a text of its own, so that the assignment below has something to release.
  c.project_preferences = strdup("<project_preferences>\nold\n</project_preferences>\n");
  c = a;  // releases the old text
  EXPECT_EQ(written(c), written(a));
  // Changes the source after the copy was made. Index 1 is the "p" of "<project_preferences>", and
  // it must still be there in `c`.
  a.project_preferences[1] = 'X';
  a.app_files.push_back("more");
  EXPECT_EQ(c.project_preferences[1], 'p');
  EXPECT_EQ(c.app_files.size(), 2u);

  // A second name for the same object, which makes the next statement a self-assignment. The text
  // must come through it unchanged.
  APP_INIT_DATA& self = c;
  c = self;
  EXPECT_EQ(c.project_preferences[1], 'p');

  APP_INIT_DATA empty;
  // A source without preferences must leave null behind, not the old pointer, which has just been
  // freed.
  c = empty;
  EXPECT_EQ(c.project_preferences, nullptr);
}

// Gives each test its own directory, since the files are opened by relative name. `dir_` is
// declared before `cwd_` because members are built in that order and `cwd_` needs its path; on
// destruction `cwd_` goes first.
class RuntimeInitDataTest : public testing::Test {
 protected:
  RuntimeInitDataTest() : cwd_(dir_.path()) {}
  // Checked here and not in the constructor, because a fatal assertion returns from the function
  // and cannot be used in a constructor.
  void SetUp() override { ASSERT_TRUE(dir_.ok() && cwd_.ok()); }
  TEMP_DIR dir_;
  SCOPED_CWD cwd_;
};

// Follows the checkpoint period through every outcome. It stays at 300 if the file is missing or
// has the wrong root, but once the root is accepted it is whatever the file gives: 60 even though
// the end tag is missing, and 0 if the element is absent.
TEST_F(RuntimeInitDataTest, Loading) {
  struct Case {
    const char* name;
    const char* text;  // null: no file
    int status;
    double checkpoint_period;
    const char* message;
  } cases[] = {
      {"no file", nullptr, ERR_FOPEN, 300,
       " Can't open init data file - running in standalone mode\n"},
      {"wrong root", "<other/>", ERR_XML_PARSE, 300,
       " Can't parse init data file - running in standalone mode\n"},
      {"no end tag", "<app_init_data><checkpoint_period>60</checkpoint_period>", ERR_XML_PARSE,
       60, " Can't parse init data file - running in standalone mode\n"},
      {"no period", "<app_init_data></app_init_data>", 0, 0, nullptr},
      {"period", "<app_init_data><checkpoint_period>900</checkpoint_period></app_init_data>", 0,
       900, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the file of the previous case, so that the case without text really finds none. In
    // the first round there is nothing to remove and the failure is ignored.
    unlink("init_data.xml");
    if (c.text) {
      ASSERT_TRUE(write_test_file("init_data.xml", c.text));
    }
    STDERR_CAPTURE log;
    EXPECT_EQ(zivra_parse_init_data_file(), c.status);
    // The record is shared by all cases, so these values also show that nothing is carried over
    // from the load before.
    EXPECT_EQ(runtime_init_data.checkpoint_period, c.checkpoint_period);
    if (c.message) {
      EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
    }
  }
}

// Checks that a caller's copy is independent of the runtime record, including across a reload that
// frees the runtime's text.
TEST_F(RuntimeInitDataTest, CopiesOutTheLoadedRecord) {
  ASSERT_TRUE(write_test_file(
      "init_data.xml", "<app_init_data><project_preferences>\n<a/>\n</project_preferences>\n"
                       "<slot>7</slot></app_init_data>"));
  ASSERT_EQ(zivra_parse_init_data_file(), 0);
  APP_INIT_DATA copy;
  ASSERT_EQ(zivra_get_init_data(copy), 0);
  EXPECT_EQ(copy.slot, 7);
  ASSERT_NE(copy.project_preferences, nullptr);
  EXPECT_NE(copy.project_preferences, runtime_init_data.project_preferences);
  ASSERT_EQ(zivra_parse_init_data_file(), 0) << "a reload releases the old text";
  // Read after the reload on purpose: a copy that shared the runtime's pointer would now point to
  // freed memory.
  EXPECT_STREQ(copy.project_preferences, "<project_preferences>\n\n<a/>\n</project_preferences>\n");
}

// Sets up one file for each way a logical name can resolve, and runs both forms of the function
// over all of them, since they must agree.
TEST_F(RuntimeInitDataTest, SoftLinks) {
  ASSERT_TRUE(write_test_file("linked", "<soft_link>../../projects/proj.example/vm.vdi</soft_link>\n"));
  // The result is "a&b": the blanks around the path are removed and the escape is undone.
  ASSERT_TRUE(write_test_file("escaped", "<soft_link> a&amp;b </soft_link>"));
  // The marker is on the second line. Only the first is looked at, so an ordinary data file that
  // mentions the tag further down is not taken for a link.
  ASSERT_TRUE(write_test_file("plain", "just data\n<soft_link>not on the first line</soft_link>"));
  ASSERT_TRUE(write_test_file("target", "<soft_link>x</soft_link>"));
  // Points at a file that is itself a soft link to "x". The name must still come back as
  // "symbolic", because a symbolic link is returned before its content is read.
  ASSERT_EQ(symlink("target", "symbolic"), 0);
  struct Case {
    const char* name;
    const char* resolved;
  } cases[] = {
      {"linked", "../../projects/proj.example/vm.vdi"},
      {"escaped", "a&b"},
      {"plain", "plain"},
      {"symbolic", "symbolic"},
      {"missing", "missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char buf[1024];
    EXPECT_EQ(zivra_resolve_filename(c.name, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, c.resolved);
    std::string s;
    EXPECT_EQ(zivra_resolve_filename(c.name, s), 0);
    EXPECT_EQ(s, c.resolved);
  }
  // Room for seven characters and the terminator, so the path is cut to "../../p" and the call
  // still returns 0.
  char small[8];
  EXPECT_EQ(zivra_resolve_filename("linked", small, sizeof(small)), 0);
  EXPECT_STREQ(small, "../../p");
  std::string s;
  EXPECT_EQ(zivra_resolve_filename(nullptr, small, sizeof(small)), ERR_NULL);
  EXPECT_EQ(zivra_resolve_filename(nullptr, s), ERR_NULL);

  // The prefix built from the directory is "../../projects/proj.example/", and removing it leaves
  // the bare file name. The calls below give an empty result for another directory, a file without
  // a link and a missing file.
  EXPECT_EQ(soft_link_target("projects/proj.example", "linked"), "vm.vdi");
  EXPECT_EQ(soft_link_target("projects/other", "linked"), "");
  EXPECT_EQ(soft_link_target("projects/proj.example", "plain"), "");
  EXPECT_EQ(soft_link_target("projects/proj.example", "missing"), "");
}

TEST(ProjectDirTest, ForUrl) {
  char dir[256];
  project_dir_for_url("https://project.example/zivra/", dir, sizeof(dir));
  // The scheme and the final slash are gone, and the slash inside the URL has become an
  // underscore, so the result is a single directory level.
  EXPECT_STREQ(dir, "projects/project.example_zivra");
  // Twelve bytes hold the nine characters of "projects/", two more of the name and the terminator.
  char small[12];
  project_dir_for_url("https://project.example/zivra/", small, sizeof(small));
  EXPECT_STREQ(small, "projects/pr");
}

}  // namespace
