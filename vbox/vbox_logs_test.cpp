/*
 * Checks the log functions on files and strings with known contents, without a controller. The
 * reader tests write a file into a temporary directory and compare what comes back with sizes
 * worked out from the 115-byte margin and the 16384-byte piece. The guest log tests pass one time
 * stamp from call to call, as successive polls do, and the detector tests try each failure text
 * both as a host line and as a guest line. Text variables start with a marker such as "old" or
 * "kept" to show whether a call replaced them.
 */
#include "vbox/vbox_logs.h"

#include <gtest/gtest.h>

#include "lib/error_numbers.h"
#include "lib/testing/temp_dir.h"
#include "lib/testing/test_files.h"
#include "vbox/testing/test_support.h"

using vbox_testing::read_sample;

namespace {

// The newline comes on top of length: line_of(99, 'a') is 100 bytes long.
std::string line_of(size_t length, char fill) { return std::string(length, fill) + "\n"; }

TEST(VboxLogReader, CutFirstLineRule) {
  struct Case {
    const char* name;
    std::string file;
    bool tail_only;
    unsigned int buffer_size;
    std::string expected;
  };
  const std::string first = line_of(99, 'a');
  const std::string rest = line_of(199, 'b') + line_of(99, 'c');  // 300 bytes after "first"
  // The whole file has 400 bytes. A buffer of 516 gives a cut length of 401 and keeps it all; 515
  // gives 400, which the file reaches, so the first line goes. A buffer of 350 starts inside the
  // first line and drops its last 50 bytes. A buffer of 50 is below the margin, so the cut length
  // is 0; the tail is the end of the last line, whose only newline is its last byte, and nothing
  // is left.
  const Case cases[] = {
      {"short file whole, first line included", first + rest, true, 1000, first + rest},
      {"just below the cut length", first + rest, true, 400 + 115 + 1, first + rest},
      {"at the cut length the first line goes", first + rest, true, 400 + 115, rest},
      {"tail cut inside a line drops the piece", first + rest, true, 350, rest},
      {"no newline becomes empty", std::string(500, 'x'), true, 400, ""},
      {"whole file ignores the cut", first + rest, false, 200, first + rest},
      {"empty file", "", true, 8192, ""},
      {"tiny buffer still reads the tail", first + rest, true, 50, ""},
  };
  SCOPED_TEMP_CWD slot;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_test_file("log.txt", c.file));
    std::string log = "old";
    EXPECT_EQ(read_vbox_log("log.txt", log, c.tail_only, c.buffer_size, ERR_NOT_FOUND), 0);
    EXPECT_EQ(log, c.expected);
  }
}

TEST(VboxLogReader, MissingFileLeavesTheTextAndGivesTheMissingStatus) {
  SCOPED_TEMP_CWD slot;
  std::string log = "kept";
  EXPECT_EQ(read_vbox_log("none.txt", log, true, 8192, ERR_NOT_FOUND), ERR_NOT_FOUND);
  // Without tail_only the reader takes its other branch, which has its own check for the file. The
  // result is whatever missing status the caller passed, here 0.
  EXPECT_EQ(read_vbox_log("none.txt", log, false, 8192, 0), 0);
  EXPECT_EQ(log, "kept");
}

TEST(VboxLogReader, ReadsThroughTheLineOfTheLabelOnly) {
  const std::string filler = std::string(99, 'f') + "\n";
  auto repeated = [&](size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += filler;
    return text;
  };
  struct Case {
    const char* name;
    std::string file;
    size_t at_most;  // bytes the reader may have read
  };
  const std::string line = "00:00:00.010000 Process ID: 4242\n";
  // The reader takes pieces of 16384 bytes, so the limits are whole pieces or the file's size. In
  // the second case the line starts at 16300 + 80 = 16380 and the first piece ends four bytes into
  // it, so two pieces are needed. In the third the label lies in the first piece, but its newline
  // is at 16360 + 14 + 16400 = 32774, just past two pieces, so a third is read.
  const Case cases[] = {
      {"in the header", "00:00:00.000100 VirtualBox VM\n" + line + repeated(5000), 16384},
      {"across two pieces", repeated(163) + std::string(80, 'x') + line + repeated(3000), 32768},
      {"its line ends in the next piece",
       repeated(163) + std::string(60, 'x') + "Process ID: 77" + std::string(16400, ' ') + "\n" +
           repeated(3000),
       3 * 16384},
      {"nowhere: the whole file", repeated(700), 70000},
      {"last line without its newline", repeated(300) + "Process ID: 9", 30100},
  };
  SCOPED_TEMP_CWD slot;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_test_file("VBox.log", c.file));
    std::string head = "old";
    ASSERT_TRUE(read_log_through_line_with("VBox.log", "Process ID: ", head));
    // The upper limit shows that reading stopped early; the comparison after it shows that the
    // pieces were joined without a gap or a repeat.
    EXPECT_LE(head.size(), c.at_most);
    EXPECT_EQ(head, c.file.substr(0, head.size()));
    // What the search of the whole file finds, the head holds.
    const size_t label = c.file.find("Process ID: ");
    if (label == std::string::npos) {
      EXPECT_EQ(head, c.file);
    } else {
      // The head must include the newline of the label's line, hence end + 1; a last line without
      // one needs the whole file.
      const size_t end = c.file.find('\n', label);
      EXPECT_GE(head.size(), end == std::string::npos ? c.file.size() : end + 1);
    }
  }
  std::string kept = "kept";
  EXPECT_FALSE(read_log_through_line_with("missing.log", "Process ID: ", kept));
  EXPECT_EQ(kept, "kept");
}

TEST(VmLogTails, LogPathOfTheVm) {
  EXPECT_EQ(vm_log_path("zivra_0123456789abcdef"), "zivra_0123456789abcdef/Logs/VBox.log");
}

TEST(GuestLogTime, Parse) {
  struct Case {
    const char* line;
    bool ok;
    GUEST_LOG_TIME time;
  };
  // Hours have no upper limit but 32 bits, so 123 passes and 99999999999 fails. Leading zeros
  // don't count: the fraction "000001" reads as 1.
  const Case cases[] = {
      {"00:00:01.524521 VMMDev: Guest Log: x", true, {0, 0, 1, 524521}},
      {"123:59:59.000001 Guest Log: x", true, {123, 59, 59, 1}},
      {"12:34 Guest Log: two numbers", false, {}},
      {"Guest Log: no time stamp", false, {}},
      {"00:00:01,5 comma", false, {}},
      {"99999999999:00:00.0 too large", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Sevens in all four fields would show a partial write: "12:34" yields two good numbers before
    // it fails, and neither may reach t.
    GUEST_LOG_TIME t{7, 7, 7, 7};
    EXPECT_EQ(parse_guest_log_time(c.line, t), c.ok);
    GUEST_LOG_TIME expected = c.ok ? c.time : GUEST_LOG_TIME{7, 7, 7, 7};
    EXPECT_EQ(t, expected);
  }
}

// In the first two pairs the smaller stamp has the larger later fields, so a comparison in the
// wrong order would fail. Equal stamps are not less, which keeps a line already copied from being
// copied again.
TEST(GuestLogTime, OrderIsHoursMinutesSecondsFraction) {
  EXPECT_LT((GUEST_LOG_TIME{0, 0, 0, 999999}), (GUEST_LOG_TIME{0, 0, 1, 0}));
  EXPECT_LT((GUEST_LOG_TIME{0, 59, 59, 9}), (GUEST_LOG_TIME{1, 0, 0, 0}));
  EXPECT_LT((GUEST_LOG_TIME{1, 2, 3, 4}), (GUEST_LOG_TIME{1, 2, 3, 5}));
  EXPECT_FALSE((GUEST_LOG_TIME{1, 2, 3, 4}) < (GUEST_LOG_TIME{1, 2, 3, 4}));
}

// Only the second and fourth lines are to be copied at first. The second holds another time after
// "Guest Log:", which is part of the text and not its stamp; the fifth is not later than the
// fourth; the sixth has no stamp to order it by; the last has no newline yet.
const char* const GUEST_LOG =
    "00:00:01.524599 Process ID: 11867\n"
    "00:00:05.000100 VMMDev: Guest Log: 00:00:00.002 main     VBoxService 6.1 started\n"
    "00:00:05.000200 Console: Machine state changed to 'Running'\n"
    "00:00:06.100000 Guest Log: progress 50% done\n"
    "00:00:06.100000 Guest Log: same stamp as the last one\n"
    "garbage Guest Log: no stamp\n"
    "00:00:07.000000 VMMDev: Guest Log: unfinished line";

TEST(GuestLogEntries, CopiesEachLineOnceAcrossPolls) {
  GUEST_LOG_TIME last;
  std::vector<std::string> first = new_guest_log_entries(GUEST_LOG, last);
  EXPECT_EQ(first, (std::vector<std::string>{
                       "Guest Log: 00:00:00.002 main     VBoxService 6.1 started",
                       "Guest Log: progress 50% done"}));
  // The stamp stops at the last copied line and not at the unfinished one of 00:00:07, which
  // therefore still counts as new once its newline arrives.
  EXPECT_EQ(last, (GUEST_LOG_TIME{0, 0, 6, 100000}));
  EXPECT_TRUE(new_guest_log_entries(GUEST_LOG, last).empty());
  // The unfinished line is copied once it is complete; nothing before again.
  std::string grown = std::string(GUEST_LOG) + " now\n";
  EXPECT_EQ(new_guest_log_entries(grown, last),
            (std::vector<std::string>{"Guest Log: unfinished line now"}));
  EXPECT_TRUE(new_guest_log_entries(grown, last).empty());
}

TEST(GuestLogEntries, OlderLinesAreNotCopiedAfterNewerOnes) {
  GUEST_LOG_TIME last{0, 0, 10, 0};
  // Seconds decide before the fraction, so 9.9 is older than 10.0 despite its larger fraction, and
  // last must not move back.
  EXPECT_TRUE(new_guest_log_entries("00:00:09.9 Guest Log: old\n", last).empty());
  EXPECT_EQ(last, (GUEST_LOG_TIME{0, 0, 10, 0}));
}

TEST(LogDetectors, EachFindsItsTexts) {
  using DETECTOR = bool (*)(std::string_view);
  struct Case {
    const char* name;
    DETECTOR detector;
    std::vector<std::string> texts;
    bool from_guest_counts;  // the guest's own "Guest Log:" lines count
  };
  // No text contains another of the same detector, so each one passes only if the detector looks
  // for that very text.
  const Case cases[] = {
      {"vtx disabled", vm_log_shows_vtx_disabled,
       {"VERR_VMX_MSR_LOCKED_OR_DISABLED", "VERR_SVM_DISABLED", "VERR_VMX_MSR_VMXON_DISABLED",
        "VERR_VMX_MSR_SMX_VMXON_DISABLED", "VERR_VMX_MSR_VMX_DISABLED",
        "VERR_VMX_MSR_ALL_VMX_DISABLED", "VERR_VMX_MSR_LOCKING_FAILED"},
       false},
      {"vtx in use", vm_log_shows_vtx_in_use, {"VERR_VMX_IN_VMX_ROOT_MODE", "VERR_SVM_IN_USE"},
       false},
      {"vtx missing", vm_log_shows_vtx_missing, {"VERR_VMX_NO_VMX", "VERR_SVM_NO_SVM"}, false},
      {"power up", vm_log_shows_power_up_failure,
       {"Power up failed (vrc=VINF_SUCCESS, rc=E_FAIL (0X80004005))"}, false},
      {"host memory", vm_log_shows_host_out_of_memory, {"VERR_EM_NO_MEMORY", "VERR_NO_MEMORY"},
       false},
      {"guest shut down", vm_log_shows_guest_shutdown, {GUEST_SHUTDOWN_LINE}, false},
      // The guest tells of its own lack of memory.
      {"guest memory", vm_log_shows_guest_out_of_memory, {"EXIT_OUT_OF_MEMORY"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.detector(""));
    // An ordinary start-up line that mentions VT-x must not be taken for a failure.
    EXPECT_FALSE(c.detector("00:00:00.782972 HM: HMR3Init: VT-x w/ nested paging\n"));
    for (const std::string& text : c.texts) {
      SCOPED_TRACE(text);
      EXPECT_TRUE(c.detector("00:00:01.207928 x (" + text + ")\nmore\n"));
      EXPECT_TRUE(c.detector("00:00:01.207928 " + text)) << "the last line, unended";
      // What the guest prints about itself, in both releases' prefixes.
      for (const char* prefix : {"VMMDev: Guest Log: ", "Guest Log: "}) {
        // The same text after a guest prefix must be ignored by the detectors of host failures, or
        // a guest could decide why its VM is said to have stopped.
        EXPECT_EQ(c.detector("00:00:02.000001 " + std::string(prefix) + text + "\n"),
                  c.from_guest_counts)
            << prefix;
      }
    }
  }
}

TEST(LogDetectors, RealSamples) {
  std::string svm = read_sample("vboxlog-svm-disabled-win-6.1-line.txt");
  EXPECT_TRUE(vm_log_shows_vtx_disabled(svm));
  EXPECT_FALSE(vm_log_shows_vtx_missing(svm));
  EXPECT_FALSE(vm_log_shows_power_up_failure(svm));  // vrc is not VINF_SUCCESS there
  std::string vtx = read_sample("startvm-error-vtx-disabled-linux-5.x.txt");
  EXPECT_TRUE(vm_log_shows_vtx_disabled(vtx));
  std::string healthy = read_sample("vboxlog-hm-init-win-5.0-excerpt.txt");
  // The excerpt of a healthy start must set off none of the seven detectors.
  for (auto detector : {vm_log_shows_vtx_disabled, vm_log_shows_vtx_in_use,
                        vm_log_shows_vtx_missing, vm_log_shows_power_up_failure,
                        vm_log_shows_host_out_of_memory, vm_log_shows_guest_out_of_memory,
                        vm_log_shows_guest_shutdown}) {
    EXPECT_FALSE(detector(healthy));
  }
}

TEST(HypervisorLogDump, Layout) {
  // Each tail brings its own final newline; the dump adds only the headings and the blank lines
  // around them.
  EXPECT_EQ(hypervisor_log_dump(true, "S\n", "V\n", "U\n", "T\n", 0),
            "\n    Hypervisor System Log:\n\nS\n\n    VM Execution Log:\n\nV\n"
            "\n    VM Startup Log:\n\nU\n\n    VM Trace Log:\n\nT\n");
  // Without include_logs the four tails are dropped even though they are not empty.
  EXPECT_EQ(hypervisor_log_dump(false, "S", "V", "U", "T", 0), "");
  EXPECT_EQ(hypervisor_log_dump(false, "S", "V", "U", "T", 256),
            "\n    VM Exit Code: 256 (0x100)\n\n");
  // The code is printed signed and then in hexadecimal: 0xC0000005 is 3221225477, and less
  // 4294967296 that gives -1073741819.
  EXPECT_EQ(hypervisor_log_dump(false, "", "", "", "", 0xC0000005u),
            "\n    VM Exit Code: -1073741819 (0xc0000005)\n\n");
}

}  // namespace
