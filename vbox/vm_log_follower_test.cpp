#include "vbox/vm_log_follower.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "lib/testing/temp_dir.h"
#include "lib/testing/test_files.h"
#include "vbox/vbox_logs.h"

namespace {

// Lines of varied length (1 to 200 bytes) up to `size` bytes, the last one
// possibly cut; the same text for the same size.
std::string log_of(size_t size) {
  std::string text;
  unsigned int seed = static_cast<unsigned int>(size);
  while (text.size() < size) {
    seed = seed * 1103515245u + 12345u;
    text += std::string(1 + (seed >> 16) % 200, static_cast<char>('a' + text.size() % 26)) + "\n";
  }
  text.resize(size);
  return text;
}

// The tail as the readers define it, from the whole text of the file.
std::string tail_of_text(const std::string& file, size_t size) {
  std::string tail = file.size() > size ? file.substr(file.size() - size) : file;
  if (tail.size() >= size - 115) {
    size_t newline = tail.find('\n');
    tail.erase(0, newline == std::string::npos ? tail.size() : newline + 1);
  }
  return tail;
}

// The complete lines of text: all of it up to its last newline.
std::string complete_lines(const std::string& text) {
  const size_t newline = text.rfind('\n');
  return newline == std::string::npos ? "" : text.substr(0, newline + 1);
}

bool append_test_file(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "ae");
  if (!f) return false;
  const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

TEST(VmLogFollower, FirstReadGivesTheTailsOfTheReaders) {
  struct Case {
    const char* name;
    std::string file;
  };
  std::string one_cut_line = std::string(16384 - 8192, 'x') + "\n" + log_of(8191);
  std::string with_nul = log_of(12000);
  with_nul[11000] = '\0';
  const Case cases[] = {
      {"empty", ""},
      {"short, read whole", log_of(3000)},
      {"just below the small cut length", log_of(8076)},
      {"at the small cut length", log_of(8077)},
      {"as long as the small tail", log_of(8192)},
      {"a byte more", log_of(8193)},
      {"between the two", log_of(12000)},
      {"just below the large cut length", log_of(16268)},
      {"at the large cut length", log_of(16269)},
      {"as long as the large tail", log_of(16384)},
      {"longer than both", log_of(100000)},
      {"the small tail begins at a newline", one_cut_line},
      {"no newline at all", std::string(20000, 'z')},
      {"a NUL byte is kept", with_nul},
  };
  SCOPED_TEMP_CWD slot;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_test_file("VBox.log", c.file));
    VM_LOG_FOLLOWER log;
    ASSERT_TRUE(log.follow("VBox.log"));
    EXPECT_EQ(log.detector_tail(), tail_of_text(c.file, 8192));
    EXPECT_EQ(log.new_lines(), complete_lines(tail_of_text(c.file, 16384)));
    std::string alone;
    read_vbox_log("VBox.log", alone, true, 8192, 0);
    EXPECT_EQ(alone, log.detector_tail());
    ASSERT_TRUE(log.follow("VBox.log"));
    EXPECT_EQ(log.new_lines(), "") << "nothing new the second time";
    EXPECT_EQ(alone, log.detector_tail());
  }
}

// A VBox.log as VirtualBox writes it: time-stamped lines of varied length,
// every third a guest message, from the header on.
std::string vbox_log_lines(size_t size, int& stamp) {
  std::string text;
  unsigned int seed = static_cast<unsigned int>(size);
  while (text.size() < size) {
    seed = seed * 1103515245u + 12345u;
    char time[32];
    snprintf(time, sizeof time, "00:%02d:%02d.%06d ", stamp / 60000 % 60, stamp / 1000 % 60,
             stamp % 1000 * 1000);
    ++stamp;
    const std::string words(1 + (seed >> 16) % 150, static_cast<char>('a' + stamp % 26));
    text += time + std::string(stamp % 3 == 0 ? "VMMDev: Guest Log: " : "") + words + "\n";
  }
  return text;
}

TEST(VmLogFollower, GrowingLogGivesWhatTheTailReadersGive) {
  // Appends of every kind: nothing, a cut line finished later, a few lines,
  // more than the detectors' tail, more than the copier's at once.
  const size_t appends[] = {0, 1, 37, 700, 4000, 0, 8191, 8300, 20000, 3, 15500, 90, 40000, 2};
  SCOPED_TEMP_CWD slot;
  int stamp = 0;
  std::string text = "00:00:00.000100 VirtualBox VM 7.0.12 r159484 linux.amd64\n";
  const std::string all = text + vbox_log_lines(200000, stamp);
  ASSERT_TRUE(write_test_file("VBox.log", text));
  VM_LOG_FOLLOWER log;
  GUEST_LOG_TIME followed, polled;
  size_t at = text.size();
  for (size_t n : appends) {
    SCOPED_TRACE("after " + std::to_string(n) + " more bytes");
    ASSERT_TRUE(append_test_file("VBox.log", all.substr(at, n)));
    at += n;
    ASSERT_TRUE(log.follow("VBox.log"));
    std::string tail;
    read_vbox_log("VBox.log", tail, true, 8192, 0);
    EXPECT_EQ(log.detector_tail(), tail);
    read_vbox_log("VBox.log", tail, true, 16384, 0);
    EXPECT_EQ(new_guest_log_entries(log.new_lines(), followed),
              new_guest_log_entries(tail, polled));
  }
}

TEST(VmLogFollower, ReplacedOrShrunkLogIsReadAfresh) {
  SCOPED_TEMP_CWD slot;
  const std::string first = "00:00:01.000000 VMMDev: Guest Log: first run\n"
                            "00:00:02.000000 VERR_NO_MEMORY\n";
  ASSERT_TRUE(write_test_file("VBox.log", first));
  VM_LOG_FOLLOWER log;
  ASSERT_TRUE(log.follow("VBox.log"));
  EXPECT_EQ(log.new_lines(), first);

  // A new run: VirtualBox keeps the old log under another name and starts a
  // new one, here longer than the old, so only its identity tells.
  const std::string second = "00:00:00.500000 VMMDev: Guest Log: second run, a longer line\n";
  ASSERT_TRUE(write_test_file("VBox.log.new", second));
  ASSERT_EQ(0, rename("VBox.log", "VBox.log.1"));
  ASSERT_EQ(0, rename("VBox.log.new", "VBox.log"));
  ASSERT_TRUE(log.follow("VBox.log"));
  EXPECT_EQ(log.new_lines(), second);
  EXPECT_EQ(log.detector_tail(), second) << "nothing of the old run's log";

  // Cut short in place and written again.
  const std::string third = "00:00:09.000000 short\n";
  ASSERT_EQ(0, truncate("VBox.log", 0));
  ASSERT_TRUE(append_test_file("VBox.log", third));
  ASSERT_TRUE(log.follow("VBox.log"));
  EXPECT_EQ(log.new_lines(), third);
  EXPECT_EQ(log.detector_tail(), third);
}

// The guest's out-of-memory report is found in what each call reads, and is
// held exactly while the tail a detector would scan holds it.
TEST(VmLogFollower, GuestOutOfMemoryIsHeldWhileTheTailHoldsIt) {
  struct Step {
    const char* what;
    std::string appended;  // "" with replace: a new, empty file
    bool replace;
  };
  const std::string report = "00:00:05.000000 VMMDev: Guest Log: EXIT_OUT_OF_MEMORY\n";
  const Step steps[] = {
      {"no report yet", log_of(3000), false},
      {"a report", report, false},
      {"more lines after it", log_of(2000), false},
      {"pushed out of the tail", log_of(9000), false},
      {"the first half of one", "00:00:06.000000 VMMDev: Guest Log: EXIT_OUT_O", false},
      {"its second half", "F_MEMORY\n", false},
      {"pushed out by many small appends", std::string(), false},
      {"a report in a new file", report, true},
      {"a new file without one", "00:00:01.000000 start\n", true},
      {"a report at the end of a long append", log_of(30000) + report, false},
  };
  SCOPED_TEMP_CWD slot;
  ASSERT_TRUE(write_test_file("VBox.log", ""));
  VM_LOG_FOLLOWER log;
  std::string file;
  int replaced = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    std::vector<std::string> appends{step.appended};
    if (step.appended.empty() && !step.replace) appends.assign(100, log_of(90));
    if (step.replace) {
      const std::string next = "VBox.log." + std::to_string(++replaced);
      ASSERT_TRUE(write_test_file(next, ""));
      ASSERT_EQ(0, rename(next.c_str(), "VBox.log"));
      file.clear();
    }
    for (const std::string& text : appends) {
      ASSERT_TRUE(append_test_file("VBox.log", text));
      file += text;
      ASSERT_TRUE(log.follow("VBox.log"));
      ASSERT_EQ(log.tail_holds_guest_out_of_memory(),
                vm_log_shows_guest_out_of_memory(tail_of_text(file, 8192)));
    }
  }
}

TEST(VmLogFollower, MissingOrUnreadableLog) {
  SCOPED_TEMP_CWD slot;
  VM_LOG_FOLLOWER log;
  EXPECT_FALSE(log.follow("VBox.log"));
  const std::string text = "00:00:01.000000 VERR_SVM_IN_USE\n";
  ASSERT_TRUE(write_test_file("VBox.log", text));
  ASSERT_TRUE(log.follow("VBox.log"));
  // Gone: false, and what was read stays.
  ASSERT_EQ(0, unlink("VBox.log"));
  EXPECT_FALSE(log.follow("VBox.log"));
  EXPECT_EQ(log.detector_tail(), text);
  EXPECT_EQ(log.new_lines(), "");
  // Back, with the same bytes: a new file, read from its start.
  ASSERT_TRUE(write_test_file("VBox.log", text));
  ASSERT_TRUE(log.follow("VBox.log"));
  EXPECT_EQ(log.new_lines(), text);
  // There, but no file to read: as the readers have it, an empty text.
  ASSERT_EQ(0, unlink("VBox.log"));
  ASSERT_EQ(0, mkdir("VBox.log", 0700));
  EXPECT_TRUE(log.follow("VBox.log"));
  EXPECT_EQ(log.detector_tail(), "");
  EXPECT_EQ(log.new_lines(), "");
}

TEST(VmLogFollower, LineLongerThanTheCopiersTailIsNeverGiven) {
  SCOPED_TEMP_CWD slot;
  ASSERT_TRUE(write_test_file("VBox.log", "00:00:01.000000 start\n"));
  VM_LOG_FOLLOWER log;
  ASSERT_TRUE(log.follow("VBox.log"));
  const std::string next = "00:00:03.000000 VMMDev: Guest Log: after it\n";
  // Written in pieces, each smaller than the tail, so that no single read
  // holds all of it.
  const std::string long_line = "00:00:02.000000 VMMDev: Guest Log: " + std::string(30000, 'y');
  for (size_t at = 0; at < long_line.size(); at += 7000) {
    ASSERT_TRUE(append_test_file("VBox.log", long_line.substr(at, 7000)));
    ASSERT_TRUE(log.follow("VBox.log"));
    EXPECT_EQ(log.new_lines(), "");
  }
  ASSERT_TRUE(append_test_file("VBox.log", "\n" + next));
  ASSERT_TRUE(log.follow("VBox.log"));
  EXPECT_EQ(log.new_lines(), next);
}

}  // namespace
