/*
 * Checks how the text of a job file becomes a VBOX_JOB. The fixture makes a temporary directory
 * the current one, since parse() opens "vbox_job.xml" by its bare name; a test writes that file,
 * has it parsed into the shared member `job`, and compares the fields and the text captured from
 * stderr. Tests that run a table of cases through `job` assign a new VBOX_JOB before each case.
 * clear() would not do there, because it leaves two of the lists filled.
 */
#include "job/vbox_job.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/error_numbers.h"
#include "lib/init_data_test_support.h"
#include "lib/testing/count_of.h"
#include "lib/testing/temp_dir.h"

namespace {

// The file is opened while the fixture's directory is current, so a relative KAVLOR_JOB_TESTDATA
// would be looked up there and not where the test was started.
std::string read_testdata(const char* name) {
  return read_test_file(std::string(KAVLOR_JOB_TESTDATA) + "/" + name);
}

// Every yes/no field of the job.
std::vector<bool> every_flag(const VBOX_JOB& job) {
  // The list is kept by hand. A yes/no field added to VBOX_JOB must be added here too, or neither
  // the test of the defaults nor the test of the full job looks at it.
  return {job.enable_tesk_dataformat, job.enable_isocontextualization, job.enable_cache_disk,
          job.enable_network, job.network_bridged_mode, job.enable_shared_directory,
          job.enable_scratch_directory, job.enable_dorsel, job.enable_remotedesktop,
          job.enable_ruvo, job.enable_graphics_support, job.enable_vm_savestate_usage,
          job.disable_automatic_checkpoints};
}

// A slot directory that is the current directory while the test runs.
class VboxJobTest : public testing::Test {
 protected:
  VboxJobTest() : cwd_(dir_.path()) {}
  // A fatal failure here keeps the test body from running, so no test writes its job file into
  // whatever directory was current before.
  void SetUp() override { ASSERT_TRUE(dir_.ok() && cwd_.ok()); }

  // Writes "vbox_job.xml" holding `inner` inside the root and reads it.
  int parse_inner(const std::string& inner) { return parse_text("<vbox_job>" + inner + "</vbox_job>"); }
  // The write is checked with EXPECT because a fatal assertion returns without a value and this
  // function returns an int. After a failed write the test is marked as failed and parse() still
  // runs.
  int parse_text(const std::string& text) {
    EXPECT_TRUE(write_test_file("vbox_job.xml", text));
    return job.parse();
  }

  // `dir_` must stay declared before `cwd_`: members are built in order of declaration, and the
  // constructor of `cwd_` needs the path of `dir_`.
  TEMP_DIR dir_;
  SCOPED_CWD cwd_;
  VBOX_JOB job;
};

TEST_F(VboxJobTest, EmptyJobGivesTheDefaults) {
  ASSERT_EQ(parse_inner(""), 0);
  EXPECT_EQ(job.os_name, "");
  EXPECT_EQ(job.vm_disk_controller_type, "ide");
  EXPECT_EQ(job.vm_disk_controller_model, "PIIX4");
  EXPECT_EQ(job.minimum_checkpoint_interval, 600);
  EXPECT_EQ(job.minimum_heartbeat_interval, 600);
  EXPECT_EQ(job.job_duration, 0);
  EXPECT_EQ(job.memory_size_mb, 0);
  EXPECT_EQ(job.pf_guest_port, 0);
  EXPECT_EQ(job.pf_host_port, 0);
  for (bool flag : every_flag(job)) {
    EXPECT_FALSE(flag);
  }
  EXPECT_TRUE(job.port_forwards.empty());
  EXPECT_TRUE(job.copy_to_shared.empty());
  EXPECT_TRUE(job.trickle_trigger_files.empty());
  EXPECT_TRUE(job.intermediate_upload_files.empty());
}

// The full job brings 1 entry for `copy_to_shared` and 2 for `trickle_trigger_files`; both must
// outlive clear() while the scalars go back to their defaults.
TEST_F(VboxJobTest, ClearEmptiesTheRecordsListsOnly) {
  ASSERT_EQ(parse_text(read_testdata("full_vbox_job.xml")), 0);
  job.clear();
  EXPECT_EQ(job.os_name, "");
  EXPECT_EQ(job.vm_disk_controller_type, "ide");
  EXPECT_EQ(job.minimum_checkpoint_interval, 600);
  EXPECT_TRUE(job.port_forwards.empty());
  EXPECT_TRUE(job.intermediate_upload_files.empty());
  EXPECT_EQ(job.copy_to_shared.size(), 1u);
  EXPECT_EQ(job.trickle_trigger_files.size(), 2u);
}

// The expected values mirror full_vbox_job.xml and change together with it. The scalars there
// differ from their defaults, so an element that is not read shows up as a mismatch.
TEST_F(VboxJobTest, ReadsEveryFieldOfAFullJob) {
  ASSERT_EQ(parse_text(read_testdata("full_vbox_job.xml")), 0);
  EXPECT_EQ(job.os_name, "Linux26_64");
  EXPECT_EQ(job.vm_disk_controller_type, "sata");
  EXPECT_EQ(job.vm_disk_controller_model, "IntelAHCI");
  EXPECT_EQ(job.memory_size_mb, 2048);
  for (bool flag : every_flag(job)) {
    EXPECT_TRUE(flag);
  }
  EXPECT_EQ(job.job_duration, 86400);
  EXPECT_EQ(job.fraction_done_filename, "progress.txt");
  EXPECT_EQ(job.heartbeat_filename, "heartbeat");
  EXPECT_EQ(job.minimum_heartbeat_interval, 1200);
  EXPECT_EQ(job.pf_guest_port, 80);
  EXPECT_EQ(job.pf_host_port, 8080);
  ASSERT_EQ(job.port_forwards.size(), 1u);
  EXPECT_EQ(job.port_forwards[0].host_port, 2222);
  EXPECT_EQ(job.port_forwards[0].guest_port, 22);
  EXPECT_TRUE(job.port_forwards[0].is_remote);
  EXPECT_EQ(job.minimum_checkpoint_interval, 900);
  EXPECT_EQ(job.copy_to_shared, std::vector<std::string>{"input.dat"});
  EXPECT_EQ(job.trickle_trigger_files, (std::vector<std::string>{"trickle_a", "trickle_b"}));
  ASSERT_EQ(job.intermediate_upload_files.size(), 1u);
  EXPECT_EQ(job.intermediate_upload_files[0].file, "partial.out");
  EXPECT_FALSE(job.intermediate_upload_files[0].reported);
  EXPECT_FALSE(job.intermediate_upload_files[0].ignore);
  EXPECT_EQ(job.completion_trigger_file, "done");
  EXPECT_EQ(job.temporary_exit_trigger_file, "later");
}

// An empty element switches the field on. Otherwise the content counts as a number: 1 and 7 give
// true, 0 gives false, and so does "yes", without failing the parse. As the default is false too,
// the last two cases show the outcome but not whether the field was written.
TEST_F(VboxJobTest, BooleanForms) {
  struct Case {
    const char* element;
    bool expected;
  } cases[] = {
      {"<enable_network/>", true},
      {"<enable_network />", true},
      {"<enable_network>1</enable_network>", true},
      {"<enable_network>7</enable_network>", true},
      {"<enable_network>0</enable_network>", false},
      {"<enable_network>yes</enable_network>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    job = VBOX_JOB();
    STDERR_CAPTURE quiet;
    ASSERT_EQ(parse_inner(c.element), 0);
    EXPECT_EQ(job.enable_network, c.expected);
  }
}

// A rule that lacks a port is logged, yet the job is read with status 0 and keeps the rule with
// that port at 0. In a cut range the higher of the two start ports decides: from 65534 only 65534
// and 65535 fit, which makes 2 rules. From 2147483647 the first rule is kept although it lies
// above 65535, and a second one would overflow int32_t.
TEST_F(VboxJobTest, PortForwardsAreExpanded) {
  struct Rule {
    int host, guest;
  };
  struct Case {
    const char* name;
    const char* inside;
    std::vector<Rule> rules;
    const char* log;  // expected in the log, or null
  } cases[] = {
      {"range of three", "<host_port>8080</host_port><guest_port>80</guest_port><nports>3</nports>",
       {{8080, 80}, {8081, 81}, {8082, 82}}, nullptr},
      {"negative count", "<host_port>8080</host_port><guest_port>80</guest_port><nports>-1</nports>",
       {}, nullptr},
      {"no count", "<host_port>8080</host_port><guest_port>80</guest_port>", {{8080, 80}}, nullptr},
      {"no guest port", "<host_port>8080</host_port>", {{8080, 0}},
       "VBOX_PORT_FORWARD::parse(): unspecified guest port"},
      {"no host port", "<guest_port>80</guest_port>", {{0, 80}},
       "VBOX_PORT_FORWARD::parse(): unspecified host port"},
      {"stray element", "<host_port>1</host_port><guest_port>2</guest_port><bogus/>", {{1, 2}},
       "VBOX_PORT_FORWARD::parse(): unexpected text bogus/"},
      {"range cut at the highest port",
       "<host_port>65534</host_port><guest_port>80</guest_port><nports>2000000000</nports>",
       {{65534, 80}, {65535, 81}}, "cut to 2 ports"},
      {"range from the highest int",
       "<host_port>2147483647</host_port><guest_port>80</guest_port><nports>5</nports>",
       {{2147483647, 80}}, "cut to 1 ports"},
      {"guest range from the highest int",
       "<host_port>80</host_port><guest_port>2147483647</guest_port><nports>2147483647</nports>",
       {{80, 2147483647}}, "cut to 1 ports"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    job = VBOX_JOB();
    STDERR_CAPTURE log;
    ASSERT_EQ(parse_inner(std::string("<port_forward>") + c.inside + "</port_forward>"), 0);
    // This has to be fatal, because the loop below indexes `port_forwards` by the expected number
    // of rules.
    ASSERT_EQ(job.port_forwards.size(), c.rules.size());
    for (size_t i = 0; i < c.rules.size(); i++) {
      EXPECT_EQ(job.port_forwards[i].host_port, c.rules[i].host);
      EXPECT_EQ(job.port_forwards[i].guest_port, c.rules[i].guest);
      // An expanded rule stands for one port, so its count is back at 0 and adding it again would
      // not multiply it.
      EXPECT_EQ(job.port_forwards[i].nports, 0);
      EXPECT_FALSE(job.port_forwards[i].is_remote);
    }
    if (c.log) {
      EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
    }
  }
}

// However the job file asks for them, a job gets at most MAX_PORT_FORWARDS
// forwards (one VBoxManage run each), and the log says so once.
TEST_F(VboxJobTest, PortForwardsAreCapped) {
  struct Case {
    const char* name;
    std::string rules;
    size_t kept;
  } cases[] = {
      {"one huge range", "<port_forward><host_port>1</host_port><guest_port>1</guest_port>"
                         "<nports>2147483647</nports></port_forward>", 256},
  {"many ranges and single rules", "", 256},
  };
  // Each pass asks for 30 + 1 = 31 rules, 620 in all. Eight passes give 248, so the cap of 256
  // falls inside the ninth range, and the later ranges and single rules meet a list that is
  // already full. The message must still come only once.
  for (int i = 0; i < 20; i++) {
    cases[1].rules += "<port_forward><host_port>" + std::to_string(1000 + 100 * i) +
                      "</host_port><guest_port>80</guest_port><nports>30</nports></port_forward>";
    cases[1].rules += "<port_forward><host_port>" + std::to_string(30000 + i) +
                      "</host_port><guest_port>22</guest_port></port_forward>";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    job = VBOX_JOB();
    STDERR_CAPTURE log;
    ASSERT_EQ(parse_inner(c.rules), 0);
    EXPECT_EQ(job.port_forwards.size(), c.kept);
    EXPECT_EQ(count_of(log.text(), "more than 256 port forwards; the rest are ignored"), 1)
        << log.text();
  }
}

// A job file full of unknown elements gives a log of a few lines, not one
// line per element, wherever they stand.
TEST_F(VboxJobTest, UnexpectedItemsDoNotMultiplyTheLog) {
  struct Case {
    const char* name;
    std::string inner;
  } cases[] = {{"in the job", ""}, {"in a port forward", ""}};
  std::string junk;
  for (int i = 0; i < 100000; i++) junk += "<x/>";
  cases[0].inner = junk + "<memory_size_mb>512</memory_size_mb>";
  cases[1].inner = "<port_forward><host_port>1</host_port><guest_port>2</guest_port>" + junk +
                   "</port_forward><memory_size_mb>512</memory_size_mb>";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    job = VBOX_JOB();
    STDERR_CAPTURE log;
    ASSERT_EQ(parse_inner(c.inner), 0);
    EXPECT_EQ(job.memory_size_mb, 512) << "reading went on";
    std::string text = log.text();
    // Ten items are written out and the other 100000 - 10 = 99990 are only counted. The search
    // text leaves out the name of the reader, so it fits both the job's own loop and the one
    // inside a port forward.
    EXPECT_EQ(count_of(text, "unexpected text x/"), 10);
    EXPECT_EQ(count_of(text, "99990 more unexpected items not shown"), 1) << text.substr(0, 2000);
    EXPECT_LT(text.size(), 2000u);
  }
}

// The job reader returns 0 even when a rule is incomplete, so the status can only be seen by
// calling the rule's parse() directly. The last case has both ports but ends before the end tag,
// which is an error as well.
TEST_F(VboxJobTest, PortForwardReaderStatus) {
  struct Case {
    const char* text;
    int status;
  } cases[] = {
      {"<port_forward><host_port>1</host_port><guest_port>2</guest_port></port_forward>", 0},
      {"<port_forward><host_port>1</host_port></port_forward>", ERR_XML_PARSE},
      {"<port_forward><guest_port>2</guest_port></port_forward>", ERR_XML_PARSE},
      {"<port_forward><host_port>1</host_port><guest_port>2</guest_port>", ERR_XML_PARSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    STDERR_CAPTURE quiet;
    TEXT_PARSER p(c.text);
    VBOX_PORT_FORWARD pf;
    EXPECT_EQ(pf.parse(p.xp()), c.status);
  }
}

// A repeated list element appends, and the empty <copy_to_shared/> appends an empty name instead
// of being skipped. A repeated scalar overwrites, so 5 followed by 7 leaves a duration of 7.
TEST_F(VboxJobTest, ListsKeepFileOrderAndScalarsTheLastValue) {
  ASSERT_EQ(parse_inner("<copy_to_shared>a</copy_to_shared><copy_to_shared>b</copy_to_shared>"
                        "<copy_to_shared>c</copy_to_shared>"
                        "<os_name>first</os_name><os_name>second</os_name>"
                        "<job_duration>5</job_duration><job_duration>7</job_duration>"
                        "<copy_to_shared/>"),
            0);
  EXPECT_EQ(job.copy_to_shared, (std::vector<std::string>{"a", "b", "c", ""}));
  EXPECT_EQ(job.os_name, "second");
  EXPECT_EQ(job.job_duration, 7);
}

TEST_F(VboxJobTest, UnknownElementsAreLoggedAndTheirKnownContentRead) {
  STDERR_CAPTURE log;
  // An unknown element is not skipped as a whole. Only its tags are reported, start and end
  // separately, and the <os_name> inside is taken as if it stood directly in the job.
  ASSERT_EQ(parse_inner("stray<wrapper_extra><os_name>inner</os_name></wrapper_extra>"), 0);
  EXPECT_EQ(job.os_name, "inner");
  const std::string& text = log.text();
  EXPECT_NE(text.find("VBOX_JOB::parse(): unexpected text stray\n"), std::string::npos) << text;
  EXPECT_NE(text.find("VBOX_JOB::parse(): unexpected text wrapper_extra\n"), std::string::npos);
  EXPECT_NE(text.find("VBOX_JOB::parse(): unexpected text /wrapper_extra\n"), std::string::npos);
}

// The warning comes once for each unknown name, however often the element is repeated. A
// suggestion is added only when a known name is close: the swapped letters of "fiel" get one,
// "wrapper_extra" does not.
TEST_F(VboxJobTest, AnUnknownElementIsWarnedOfOnceWithTheNameItIsNearest) {
  STDERR_CAPTURE log;
  ASSERT_EQ(parse_inner("<completion_trigger_fiel>done</completion_trigger_fiel>"
                        "<completion_trigger_fiel>again</completion_trigger_fiel>"
                        "<wrapper_extra/><os_name>Linux26</os_name>"),
            0);
  const std::string& text = log.text();
  EXPECT_EQ(count_of(text, "WARNING: vbox_job.xml: unknown element <completion_trigger_fiel> is "
                           "ignored (did you mean completion_trigger_file?)."),
            1)
      << text;
  EXPECT_EQ(count_of(text, "WARNING: vbox_job.xml: unknown element <wrapper_extra> is ignored."),
            1)
      << text;
  EXPECT_EQ(count_of(text, "WARNING:"), 2) << "none for known elements, end tags or text";
  // The suggestion is only a hint for the reader of the log; the content is not stored in the
  // suggested field.
  EXPECT_TRUE(job.completion_trigger_file.empty());
}

TEST_F(VboxJobTest, Failures) {
  struct Case {
    const char* name;
    const char* text;  // null: no file
    int status;
  } cases[] = {
      {"no file", nullptr, ERR_FOPEN},
      {"other root", "<vbox_checkpoint></vbox_checkpoint>", ERR_XML_PARSE},
      {"no end tag", "<vbox_job><os_name>kept</os_name>", ERR_XML_PARSE},
      {"empty file", "", ERR_XML_PARSE},
      {"overlong item", nullptr, ERR_XML_PARSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    job = VBOX_JOB();
    // The file of the case before must go, or a case that expects no file would open it.
    unlink("vbox_job.xml");
    if (c.text) {
      ASSERT_TRUE(write_test_file("vbox_job.xml", c.text));
    } else if (c.status != ERR_FOPEN) {
      // A null text with a status other than ERR_FOPEN marks this case. Its 5000 characters are
      // built here because the table holds only pointers to literals.
      ASSERT_TRUE(write_test_file("vbox_job.xml", "<vbox_job>" + std::string(5000, 'x')));
    }
    STDERR_CAPTURE log;
    EXPECT_EQ(job.parse(), c.status);
    if (c.status == ERR_FOPEN) {
      EXPECT_NE(log.text().find("VBOX_JOB::parse(): can't open job file vbox_job.xml"),
                std::string::npos);
    }
  }
  // A failed parse does not roll back: the name read before the text ended stays in the record.
  EXPECT_EQ(parse_text("<vbox_job><os_name>kept</os_name>"), ERR_XML_PARSE);
  EXPECT_EQ(job.os_name, "kept");
}

TEST_F(VboxJobTest, FollowsASoftLinkFile) {
  ASSERT_EQ(mkdir("physical", 0700), 0);
  ASSERT_TRUE(write_test_file("physical/job.xml", "<vbox_job><os_name>linked</os_name></vbox_job>"));
  // The text goes in without the <vbox_job> root, since the link takes the place of the whole job
  // file. Its path is relative to the current directory, where "physical" was just made.
  ASSERT_EQ(parse_text("<soft_link>physical/job.xml</soft_link>\n"), 0);
  EXPECT_EQ(job.os_name, "linked");
}

}  // namespace
