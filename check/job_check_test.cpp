/*
 * Runs the slot checker over a table of small job files and compares what it reports with what
 * each row lists. For each row the test enters a fresh temporary directory, writes the job and, as
 * the row asks, the disk image and the client's init data, and only then calls check_slot on that
 * directory. Findings are compared by position, so their number and order count as well as their
 * line, severity and text. A second test pins the printed form of a finding without any slot.
 */
#include "check/job_check.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "lib/init_data.h"
#include "lib/testing/temp_dir.h"
#include "lib/testing/test_files.h"

namespace {

// Lines count from 1 at the job's root tag; 0 stands for a finding tied to no element, such as the
// missing vm_image.vdi.
struct Expected {
  int line;
  SEVERITY severity;
  const char* text;  // a part of the finding's text
};

// Rows are filled in member order, so a row that sets features must also give image and host_mb. A
// row that stops after its findings gets a disk image and no init data.
struct Case {
  const char* name;
  const char* job;
  std::vector<Expected> findings;  // all of them, in order
  bool image = true;               // vm_image.vdi present
  double host_mb = 0;              // init_data.xml's memory, 0: no init_data.xml
  // Reaches the checker only through init_data.xml, so it has no effect while host_mb is 0. That
  // is why the row without vmx also gives 4096.
  const char* features = "fpu vmx sse2";
};

// Must yield no finding at all, not even a warning: its 256 MB fit the 4096 MB of its row, and the
// trigger file has the shared directory it needs.
const char* const GOOD = "<vbox_job>\n"
                         "  <os_name>Linux26</os_name>\n"
                         "  <memory_size_mb>256</memory_size_mb>\n"
                         "  <enable_shared_directory/>\n"
                         "  <completion_trigger_file>done</completion_trigger_file>\n"
                         "</vbox_job>\n";

const SEVERITY E = SEVERITY::ERROR;
const SEVERITY W = SEVERITY::WARNING;

const Case CASES[] = {
    {"a sound job", GOOD, {}, true, 4096},
    {"unknown element with the nearest name",
     "<vbox_job>\n  <os_name>Linux26</os_name>\n  <enable_shared_directory/>\n"
     "  <completion_trigger_fiel>done</completion_trigger_fiel>\n</vbox_job>\n",
     {{4, E, "unknown element <completion_trigger_fiel>; kavlor ignores it (did you mean "
             "completion_trigger_file?)"}}},
    {"malformed XML: an element never closed",
     "<vbox_job>\n  <os_name>Linux26</os_name>\n  <memory_size_mb>256\n</vbox_job>\n",
     {{3, E, "<memory_size_mb> is not closed: </vbox_job> comes before its end tag "
             "</memory_size_mb>"}}},
    {"malformed XML: no root", "<job>\n</job>\n", {{1, E, "not <vbox_job>"}}},
    {"malformed XML: the file ends early", "<vbox_job>\n  <os_name>Linux26</os_name>\n",
     {{1, E, "<vbox_job> is never closed"}}},
    {"values of the wrong type or out of range",
     "<vbox_job>\n  <os_name>Linux26</os_name>\n  <memory_size_mb>lots</memory_size_mb>\n"
     "  <job_duration>-5</job_duration>\n  <enable_network>yes</enable_network>\n</vbox_job>\n",
     {{3, E, "<memory_size_mb> must be a number, not 'lots'"},
      {4, E, "<job_duration> must not be negative"},
      {5, E, "<enable_network> must be empty (<x/>) or a number, not 'yes'"}}},
    {"missing disk image, ISO and cache image",
     "<vbox_job>\n  <os_name>Linux26</os_name>\n  <enable_isocontextualization/>\n"
     "  <enable_cache_disk/>\n</vbox_job>\n",
     {{0, E, "vm_image.vdi is missing"},
      {3, E, "vm_isocontext.iso is missing"},
      {4, E, "vm_cache.vdi is missing"}},
     false},
    {"an OS type VirtualBox does not know",
     "<vbox_job>\n  <os_name>Linx26</os_name>\n</vbox_job>\n",
     {{2, E, "'Linx26' is not an OS type VirtualBox knows (did you mean Linux26?)"}}},
    {"a 64-bit OS type on a processor without VT-x",
     "<vbox_job>\n  <os_name>Ubuntu_64</os_name>\n</vbox_job>\n",
     {{2, E, "is 64-bit and needs VT-x or AMD-V"}}, true, 4096, "fpu sse2"},
    {"more memory than the host has",
     "<vbox_job>\n  <os_name>Linux26</os_name>\n  <memory_size_mb>8192</memory_size_mb>\n"
     "</vbox_job>\n",
     {{3, E, "<memory_size_mb> 8192 is more than the 4096 MB init_data.xml gives the host"}}, true,
     4096},
    {"guest files without a shared directory",
     "<vbox_job>\n  <os_name>Linux26</os_name>\n  <fraction_done_filename>progress"
     "</fraction_done_filename>\n  <completion_trigger_file>done</completion_trigger_file>\n"
     "</vbox_job>\n",
     {{3, E, "<fraction_done_filename> names a file in \"shared\", but the job has no "
             "<enable_shared_directory/>"},
      {4, E, "<completion_trigger_file> names a file in \"shared\""}}},
    {"names that are not plain",
     "<vbox_job>\n  <os_name>Linux26</os_name>\n  <enable_shared_directory/>\n"
     "  <completion_trigger_file>../done</completion_trigger_file>\n</vbox_job>\n",
     {{4, E, "'../done' is not a plain file name"}}},
    {"a heartbeat interval under the first check's grace",
     "<vbox_job>\n  <os_name>Linux26</os_name>\n  <enable_shared_directory/>\n"
     "  <heartbeat_filename>beat</heartbeat_filename>\n"
     "  <minimum_heartbeat_interval>60</minimum_heartbeat_interval>\n</vbox_job>\n",
     {{5, W, "applies after the first check only, which comes 600 s after the start"}}},
    {"ports out of range",
     "<vbox_job>\n  <os_name>Linux26</os_name>\n  <enable_network/>\n"
     "  <pf_guest_port>70000</pf_guest_port>\n  <port_forward>\n    <host_port>65535</host_port>\n"
     "    <guest_port>80</guest_port>\n    <nports>3</nports>\n  </port_forward>\n</vbox_job>\n",
     {{4, E, "<pf_guest_port> 70000 is out of range"},
      {8, E, "<nports> 3 takes the ports past 65535"}}},
};

// Writes into the working directory, so the caller must already be inside the row's slot.
void write_init_data(double host_mb, const char* features) {
  APP_INIT_DATA aid;
  // The init data holds bytes: 4096 MB become 4096 * 1048576 = 4294967296.
  aid.host_info.m_nbytes = host_mb * 1048576.0;
  snprintf(aid.host_info.p_features, sizeof(aid.host_info.p_features), "%s", features);
  FILE* f = fopen("init_data.xml", "we");
  // A fatal assertion returns from the function it stands in, which is allowed here because the
  // helper returns void.
  ASSERT_NE(f, nullptr);
  write_init_data_file(f, aid);
  // Closing flushes the buffer, so the checker, which opens the file afterwards, reads all of it.
  fclose(f);
}

TEST(JobCheck, NamesEachMistakeOnItsLine) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    // A directory per row keeps leftovers apart: with a shared one, the row that expects
    // vm_image.vdi to be missing would find the image of an earlier row.
    SCOPED_TEMP_CWD slot;
    ASSERT_TRUE(write_test_file("vbox_job.xml", c.job));
    if (c.image) {
      ASSERT_TRUE(write_test_file("vm_image.vdi", "#!/bin/sh\n"));
    }
    if (c.host_mb > 0) write_init_data(c.host_mb, c.features);
    std::vector<FINDING> found = check_slot(".");
    // Collects the findings as one text, so that a failed comparison shows everything the checker
    // reported and not just the differing item.
    std::string all;
    for (const FINDING& f : found) all += format_finding(f) + "\n";
    // Fatal because the loop below uses the positions of found to index c.findings, which must
    // therefore be as long.
    ASSERT_EQ(found.size(), c.findings.size()) << all;
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].line, c.findings[i].line) << all;
      EXPECT_EQ(found[i].severity, c.findings[i].severity) << all;
      EXPECT_NE(found[i].text.find(c.findings[i].text), std::string::npos) << all;
    }
  }
}

TEST(JobCheck, AFindingReadsAsFileLineSeverityAndText) {
  EXPECT_EQ(format_finding({7, SEVERITY::WARNING, "x"}), "vbox_job.xml:7: warning: x");
  EXPECT_EQ(format_finding({0, SEVERITY::ERROR, "y"}), "vbox_job.xml:0: error: y");
}

}  // namespace
