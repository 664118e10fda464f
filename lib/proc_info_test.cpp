/*
 * Checks the process table from the parsing of single stat lines up to signals sent to real
 * children. The parsing, linking, summing and kill logic is first run on made-up lines, hand-built
 * maps and a recording DESCENDANT_CONTROL, so that exact values and call orders can be compared.
 * Two fixtures then write /proc-like trees into a temporary directory, where a walk through the
 * children lists must give the same CPU time as a scan of the whole table. The last tests fork
 * real processes and read the live /proc. They poll with wait_until before they measure or signal,
 * since a fresh child needs time to reach the state a test relies on.
 */
#include "lib/proc_info.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/testing/forked_child.h"
#include "lib/testing/temp_dir.h"
#include "lib/testing/wait_until.h"
#include "lib/time_util.h"

namespace {

// A stat line as the kernel writes it, with the fields the table uses
// filled in and the rest at typical values.
std::string stat_line(int pid, const std::string& comm, int ppid,
                      const std::string& minflt = "100",
                      const std::string& majflt = "3",
                      const std::string& utime = "250",
                      const std::string& stime = "50",
                      const std::string& priority = "20",
                      const std::string& vsize = "3129344",
                      const std::string& rss = "397") {
  // CPU times are given in clock ticks, vsize in bytes and rss in pages. The line has 45 fields,
  // and the 5 after the 17 is the 39th, the last one the parser insists on; BadLinesAreRefused
  // cuts the line around it.
  return std::to_string(pid) + " (" + comm + ") S " + std::to_string(ppid) +
         " 14217 5486 0 -1 4194304 " + minflt + " 0 " + majflt + " 0 " +
         utime + " " + stime + " 0 0 " + priority +
         " 0 1 0 72766 " + vsize + " " + rss +
         " 18446744073709551615 93985196929024 93985196948905 140730477910576"
         " 0 0 0 0 0 0 0 0 0 17 5 0 0 0 0 0 93985196964912\n";
}

TEST(ParseProcStatLine, FieldsOfTheTable) {
  PROCESS_INFO p;
  ASSERT_TRUE(parse_proc_stat_line(
      stat_line(4321, "VBoxHeadless", 77, "1000", "24", "1234", "567", "39",
                "6442450944", "100")
          .c_str(),
      1, 4096, p));
  EXPECT_EQ(p.id, 4321);
  EXPECT_EQ(p.parent_id, 77);
  EXPECT_STREQ(p.command, "VBoxHeadless");
  // Minor and major faults are added: 1000 + 24 = 1024. The times are ticks at 100 per second, so
  // 1234 gives 12.34 s, and the working set is 100 pages of 4096 bytes, 409600.
  EXPECT_EQ(p.page_fault_count, 1024u);
  EXPECT_DOUBLE_EQ(p.user_time, 12.34);
  EXPECT_DOUBLE_EQ(p.kernel_time, 5.67);
  // swap_size comes from the vsize field. 6442450944 is above 2^32, so 32-bit arithmetic would
  // leave 2147483648 here.
  EXPECT_DOUBLE_EQ(p.swap_size, 6442450944.0) << "6 GiB must not wrap";
  EXPECT_DOUBLE_EQ(p.working_set_size, 409600);
  EXPECT_EQ(p.working_set_size_smoothed, 0);
  EXPECT_EQ(p.page_fault_rate, 0);
  EXPECT_TRUE(p.is_low_priority);
  EXPECT_FALSE(p.is_app);
  EXPECT_FALSE(p.scanned);
  EXPECT_TRUE(p.children.empty());
}

TEST(ParseProcStatLine, CommandNamesAndAppMarks) {
  // The test passes 42 as self_pid, so the last row is an app by its id, while the others are
  // judged by their name: "zivra" in either case and at any position marks one, "zivr" does not.
  // The names with parentheses require the parser to end the command at the last ')' of the line;
  // stopping at the first would cut ") S 1 2 3" down to nothing.
  struct Case {
    int pid;
    std::string comm;
    bool is_app;
  } cases[] = {
      {10, "bash", false},
      {10, "Web Content", false},
      {10, "(sd-pam)", false},
      {10, "a) b (c", false},
      {10, ") S 1 2 3", false},
      {10, "", false},
      {10, "kavlor_zivra", true},
      {10, "ZiVrA client", true},
      {10, "zivr", false},
      {42, "anything", true},  // this process
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comm);
    PROCESS_INFO p;
    ASSERT_TRUE(parse_proc_stat_line(stat_line(c.pid, c.comm, 1).c_str(), 42,
                                     4096, p));
    EXPECT_EQ(std::string(p.command), c.comm);
    EXPECT_EQ(p.id, c.pid);
    EXPECT_EQ(p.parent_id, 1) << "fields after the name are found";
    EXPECT_EQ(p.is_app, c.is_app);
  }
}

TEST(ParseProcStatLine, LongCommandIsCut) {
  PROCESS_INFO p;
  std::string comm(400, 'x');
  ASSERT_TRUE(parse_proc_stat_line(stat_line(5, comm, 1).c_str(), 1, 4096, p));
  // 255 characters of the 400 are kept. The parse must still succeed, so the search for the fields
  // behind the name has to run on the full line and not on the cut copy.
  EXPECT_EQ(std::string(p.command), std::string(255, 'x'));
}

TEST(ParseProcStatLine, LargeCountersDoNotWrap) {
  // Over 2^32 ticks of CPU time, and fault counts summed modulo 2^32.
  PROCESS_INFO p;
  ASSERT_TRUE(parse_proc_stat_line(
      stat_line(5, "busy", 1, "4294967295", "2", "5000000000", "4294967296")
          .c_str(),
      1, 4096, p));
  // 5000000000 ticks / 100 = 50000000 s, and 4294967296 / 100 = 42949672.96 s. The faults are
  // 4294967295 + 2 = 4294967297, which is 1 modulo 2^32.
  EXPECT_DOUBLE_EQ(p.user_time, 50000000.0);
  EXPECT_DOUBLE_EQ(p.kernel_time, 42949672.96);
  EXPECT_EQ(p.page_fault_count, 1u);
}

// The first `n` space-separated fields of `line`.
std::string first_fields(const std::string& line, int n) {
  // Each round moves end to the next space: for "5 (ok) S" and n = 2 it goes to 1, then 6, which
  // leaves "5 (ok)". If the spaces run out, end is npos and substr returns the whole line. A space
  // inside the command would count as a separator, so callers use a name without one.
  size_t end = 0;
  for (int i = 0; i < n && end != std::string::npos; i++) {
    end = line.find(' ', end + 1);
  }
  return line.substr(0, end);
}

TEST(ParseProcStatLine, BadLinesAreRefused) {
  std::string good = stat_line(5, "ok", 1);
  PROCESS_INFO all_fields;
  // 39 fields are just enough. This shows that the 38-field case below fails for its missing field
  // and not for the way first_fields cuts the line.
  ASSERT_TRUE(parse_proc_stat_line(first_fields(good, 39).c_str(), 1, 4096,
                                   all_fields));
  const std::string cases[] = {
      "",
      "garbage",
      "5 ok) S 1",  // no opening parenthesis
      "x (ok) S 1 2 3",
      "5 (ok S 1 2 3",  // no closing parenthesis
      good.substr(0, good.size() / 2),
      first_fields(good, 38),  // processor missing
      stat_line(5, "ok", 1, "many"),
      stat_line(5, "ok", 1, "100", "3", "250", "50", "high"),
  };
  for (const std::string& line : cases) {
    SCOPED_TRACE(line);
    PROCESS_INFO p;
    EXPECT_FALSE(parse_proc_stat_line(line.c_str(), 1, 4096, p));
  }
}

// A process table: `ppid` of each id, with CPU seconds user + kernel.
struct Row {
  int32_t id, parent_id;
  double user, kernel, swap;
};

PROCESS_MAP make_map(const std::vector<Row>& rows) {
  PROCESS_MAP pm;
  for (const Row& r : rows) {
    // operator[] creates the record, so a repeated id in rows would overwrite the earlier row. The
    // children are not given by hand: link_children derives them from parent_id, as it does for a
    // table read from /proc.
    PROCESS_INFO& p = pm[r.id];
    p.id = r.id;
    p.parent_id = r.parent_id;
    p.user_time = r.user;
    p.kernel_time = r.kernel;
    p.swap_size = r.swap;
  }
  link_children(pm);
  return pm;
}

// 1 ─ 10 ─┬─ 11 ─ 13
//         └─ 12
// 1 ─ 20 (unrelated); 30's parent 99 is not in the table.
const std::vector<Row> kTree = {
    {1, 0, 0.5, 0.5, 0},   {10, 1, 1, 2, 100},  {11, 10, 4, 8, 300},
    {12, 10, 16, 32, 200}, {13, 11, 64, 128, 50}, {20, 1, 256, 512, 0},
    {30, 99, 1024, 0, 0},
};

TEST(ProcessTree, ChildrenAreLinked) {
  PROCESS_MAP pm = make_map(kTree);
  EXPECT_EQ(pm[1].children, (std::vector<int32_t>{10, 20}));
  EXPECT_EQ(pm[10].children, (std::vector<int32_t>{11, 12}));
  EXPECT_EQ(pm[11].children, (std::vector<int32_t>{13}));
  EXPECT_TRUE(pm[30].children.empty());
}

TEST(ProcessTree, CpuTimeSumsTheTree) {
  // From process 10 on, the times in kTree are distinct powers of two, so a wrong sum tells which
  // record was missed or counted twice. For 11 it is 4 + 8 from itself and 64 + 128 from its child
  // 13, together 204.
  struct Case {
    int32_t pid;
    double expected;
    std::vector<int32_t> counted;
  } cases[] = {
      {10, 1 + 2 + 4 + 8 + 16 + 32 + 64 + 128, {10, 11, 12, 13}},
      {11, 4 + 8 + 64 + 128, {11, 13}},
      {13, 64 + 128, {13}},
      {30, 1024, {30}},
      {1, 1 + 1 + 2 + 4 + 8 + 16 + 32 + 64 + 128 + 256 + 512,
       {1, 10, 11, 12, 13, 20}},
      {77, 0, {}},  // not in the table
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pid);
    // The map is built anew for each case because summing changes it: the records counted get
    // scanned and is_app set, and marks left from one case would spoil the next.
    PROCESS_MAP pm = make_map(kTree);
    EXPECT_DOUBLE_EQ(process_tree_cpu_time(pm, c.pid), c.expected);
    for (auto& entry : pm) {
      bool counted = std::count(c.counted.begin(), c.counted.end(), entry.first);
      EXPECT_EQ(entry.second.scanned, counted) << entry.first;
      EXPECT_EQ(entry.second.is_app, counted) << entry.first;
    }
  }
}

TEST(ProcessTree, DescendantsDepthFirst) {
  struct Case {
    // A child's whole subtree comes before its next sibling: from 1 the walk goes to 10, down
    // through 11 to 13, back to 12 and last to 20. The starting process itself is not listed.
    int32_t pid;
    std::vector<int32_t> expected;
  } cases[] = {
      {1, {10, 11, 13, 12, 20}}, {10, {11, 13, 12}}, {12, {}}, {77, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pid);
    PROCESS_MAP pm = make_map(kTree);
    // The stray 555 must be gone afterwards: get_descendants replaces the contents of the list and
    // does not append, even when there are no descendants or pid is unknown.
    std::vector<int32_t> ids = {555};
    get_descendants(pm, c.pid, ids);
    EXPECT_EQ(ids, c.expected);
  }
}

TEST(ProcessTree, ParentLoopEndsTheWalk) {
  // With reused ids a table can hold a loop: 5 → 6 → 5.
  PROCESS_MAP pm = make_map({{5, 6, 1, 0, 0}, {6, 5, 2, 0, 0}});
  std::vector<int32_t> ids;
  get_descendants(pm, 5, ids);
  // The walk from 5 finds 6, then 5 again as the child of 6, and stops there. In a loop the
  // starting process is therefore listed among its own descendants, once.
  EXPECT_EQ(ids, (std::vector<int32_t>{6, 5}));
  // A second map keeps the sum independent of whatever the first walk left in the records. Each
  // process counts once: 1 + 2 = 3.
  PROCESS_MAP pm2 = make_map({{5, 6, 1, 0, 0}, {6, 5, 2, 0, 0}});
  EXPECT_DOUBLE_EQ(process_tree_cpu_time(pm2, 5), 3);
}

// Records what kill_descendants does; the descendants "leave" after the
// given number of checks (never with -1).
class FakeControl : public DESCENDANT_CONTROL {
 public:
  FakeControl(std::vector<std::vector<int32_t>> lists, int checks_until_gone)
      : lists_(std::move(lists)), checks_until_gone_(checks_until_gone) {}
  void list(std::vector<int32_t>& ids) override {
    // Call n gets the n-th list, and the last list repeats once they run out. At least one list is
    // needed: with none, at() throws.
    ids = lists_.at(std::min(list_calls_++, lists_.size() - 1));
    log.push_back("list");
  }
  void send(int32_t pid, int sig) override {
    // A signal other than SIGTERM is logged as "sig?", so it fails the comparison with the
    // expected log.
    log.push_back((sig == SIGTERM ? "TERM " : "sig? ") + std::to_string(pid));
  }
  bool any_child_left(const std::vector<int32_t>&) override {
    log.push_back("check");
    // A negative limit answers true without counting. With 2, the checks give true, true, false,
    // so the third one ends the wait.
    return checks_until_gone_ < 0 || checks_++ < checks_until_gone_;
  }
  void sleep_seconds(double seconds) override {
    log.push_back("sleep " + std::to_string(static_cast<int>(seconds)));
  }
  std::vector<std::string> log;

 private:
  std::vector<std::vector<int32_t>> lists_;
  size_t list_calls_ = 0;
  int checks_until_gone_;
  int checks_ = 0;
};

TEST(KillDescendants, WithoutChildEveryDescendantIsTerminated) {
  FakeControl control({{7, 8, 9}}, 0);
  // Child id 0 means there is no child to wait for: the log holds no check and no sleep, just one
  // signal for each id listed.
  kill_descendants(control, 0);
  EXPECT_EQ(control.log,
            (std::vector<std::string>{"list", "TERM 7", "TERM 8", "TERM 9"}));
}

TEST(KillDescendants, ChildThatExitsEndsTheWait) {
  FakeControl control({{7, 8}}, 2);
  // Just the child is signalled at first. Once a check reports it gone, the call ends, and 8 gets
  // no signal although it was on the list.
  kill_descendants(control, 7);
  EXPECT_EQ(control.log,
            (std::vector<std::string>{"list", "TERM 7", "check", "sleep 1",
                                      "check", "sleep 1", "check"}));
}

TEST(KillDescendants, AfterTenSecondsBothListsAreTerminated) {
  // The child stays through ten rounds of check and sleep. Then the first list is terminated in
  // full, a second one is taken for processes that appeared meanwhile, and that is terminated too.
  // The lists are not merged, so 8 is signalled twice.
  FakeControl control({{7, 8}, {8, 9}}, -1);
  kill_descendants(control, 7);
  std::vector<std::string> expected = {"list", "TERM 7"};
  for (int i = 0; i < 10; i++) {
    expected.push_back("check");
    expected.push_back("sleep 1");
  }
  for (const char* s : {"TERM 7", "TERM 8", "list", "TERM 8", "TERM 9"}) {
    expected.push_back(s);
  }
  EXPECT_EQ(control.log, expected);
}

class ProcTableTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(root.ok()); }
  // A failed ASSERT in a helper returns from the helper alone; the failure is recorded, but the
  // calling test goes on.
  void add(const std::string& name, const std::string& line) {
    ASSERT_EQ(mkdir(root.file(name).c_str(), 0700), 0);
    ASSERT_TRUE(write_test_file(root.file(name) + "/stat", line));
  }
  TEMP_DIR root;
};

TEST_F(ProcTableTest, ReadsEveryNumberedEntryThatParses) {
  add("1", stat_line(1, "init", 0));
  add("200", stat_line(200, "wrapper", 1));
  add("201", stat_line(201, "VBoxManage", 200));
  add("202", "202 (broken) S");
  add("self", stat_line(999, "not a pid directory", 1));
  ASSERT_EQ(mkdir(root.file("203").c_str(), 0700), 0);  // no stat file
  PROCESS_MAP pm;
  // 202 does not parse, "self" does not start with a digit and 203 has no stat file; all three are
  // passed over and the read still succeeds. self_pid is 200, which is what makes "wrapper" an
  // app.
  ASSERT_TRUE(read_process_table(root.path().c_str(), 200, pm));
  std::vector<int32_t> ids;
  for (auto& entry : pm) ids.push_back(entry.first);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 200, 201}));
  EXPECT_TRUE(pm[200].is_app);
  EXPECT_EQ(pm[200].children, (std::vector<int32_t>{201}));
  EXPECT_EQ(pm[1].children, (std::vector<int32_t>{200}));
}

TEST_F(ProcTableTest, FirstRecordOfAnIdIsKept) {
  add("7", stat_line(7, "fresh", 1));
  PROCESS_MAP pm;
  // A record already in the map stands for one read earlier. The file for 7 parses well, yet its
  // "fresh" must not replace what is there.
  pm[7].id = 7;
  snprintf(pm[7].command, sizeof pm[7].command, "%s", "earlier");
  ASSERT_TRUE(read_process_table(root.path().c_str(), 1, pm));
  EXPECT_STREQ(pm[7].command, "earlier");
}

TEST_F(ProcTableTest, MissingRootIsReported) {
  PROCESS_MAP pm;
  EXPECT_FALSE(read_process_table(root.file("missing").c_str(), 1, pm));
  EXPECT_TRUE(pm.empty());
}

TEST(ParseChildIds, ListsOfTheKernel) {
  // Spaces and a newline separate ids, while a tab or comma refuses the whole text. An id must be
  // from 1 to 2147483647, the largest int32_t; one more is refused and must not wrap to a negative
  // number. An empty text is valid, being the list of a thread without children.
  struct Case {
    const char* text;
    bool ok;
    std::vector<int32_t> ids;
  } cases[] = {
      {"", true, {}},
      {"4403 ", true, {4403}},
      {"12 345 6789 ", true, {12, 345, 6789}},
      {"7", true, {7}},
      {" 1  2\n", true, {1, 2}},
      {"2147483647 ", true, {2147483647}},
      {"2147483648 ", false, {}},
      {"99999999999999999999 ", false, {}},
      {"12a ", false, {}},
      {"-1 ", false, {}},
      {"0 ", false, {}},
      {"1,2", false, {}},
      {"1\t2", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<int32_t> ids;
    EXPECT_EQ(parse_child_ids(c.text, ids), c.ok);
    // After a refusal the contents of ids are left open, so callers must not use them.
    if (c.ok) {
      EXPECT_EQ(ids, c.ids);
    }
  }
}

// A /proc-like tree: each process has a stat line with its parent and CPU
// ticks, and a task directory whose threads list their children. Public, so
// that tables of cases can build trees.
class FakeProcTree : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_TRUE(root().ok()); }
  // Starts again from an empty tree.
  void reset() {
    // The old TEMP_DIR is destroyed first; with reset(new TEMP_DIR) alone, the new one would be
    // built while the old one still existed.
    root_.reset();
    root_.reset(new TEMP_DIR);
    ASSERT_TRUE(root().ok());
  }
  // `threads` pairs each thread id with the text of its children list; a
  // text of kNoFile leaves the file out.
  void process(int pid, int ppid, int ticks,
               const std::vector<std::pair<int, std::string>>& threads) {
    // The kernel time is ticks % 7, which gives the processes different user and kernel shares:
    // 100 ticks become 100 + 2 = 102 in all, 4000 become 4000 + 3 = 4003.
    ASSERT_TRUE(write_test_file(
        dir(pid) + "/stat",
        stat_line(pid, "p" + std::to_string(pid), ppid, "1", "0",
                  std::to_string(ticks), std::to_string(ticks % 7))));
    for (const auto& thread : threads) {
      const std::string task =
          dir(pid) + "/task/" + std::to_string(thread.first);
      if (thread.second == kNoFile) {
        // Writing a file and unlinking it leaves the empty thread directory behind. The thread is
        // then there to be found, but its children list is missing.
        ASSERT_TRUE(write_test_file(task + "/placeholder", ""));
        ASSERT_EQ(unlink((task + "/placeholder").c_str()), 0);
      } else {
        ASSERT_TRUE(write_test_file(task + "/children", thread.second));
      }
    }
  }
  const TEMP_DIR& root() const { return *root_; }
  std::string dir(int pid) const { return root().file(std::to_string(pid)); }
  static std::vector<int32_t> ids_of(const PROCESS_MAP& pm) {
    std::vector<int32_t> ids;
    for (const auto& entry : pm) ids.push_back(entry.first);
    return ids;
  }
  // The tree of `pid` as the whole table gives it.
  double full_scan_cpu_time(int32_t pid) {
    PROCESS_MAP pm;
    EXPECT_TRUE(read_process_table(root().path().c_str(), 1, pm));
    return process_tree_cpu_time(pm, pid);
  }
  static const std::string kNoFile;

 private:
  std::unique_ptr<TEMP_DIR> root_{new TEMP_DIR};
};

const std::string FakeProcTree::kNoFile = "<no children file>";

// 1 ─┬─ 10 (threads 10, 15) ─┬─ 11 (forked by thread 10) ─ 13
//    │                       └─ 12 (forked by thread 15)
//    └─ 20 (unrelated)
TEST_F(FakeProcTree, WalkReadsOnlyTheTreeAndGivesTheSameCpuTime) {
  struct Case {
    const char* name;
    std::string children_of_11;
    std::string children_of_15;
    // The ids expected in the map, which can be more than the tree: a process that was listed is
    // read before its stat shows who its parent is.
    std::vector<int32_t> read;
  } cases[] = {
      {"children of every thread", "13 ", "12 ", {10, 11, 12, 13}},
      {"a listed child vanished", "13 14 ", "12 ", {10, 11, 12, 13}},
      {"ids listed twice", "13 13 ", "12 11 12 ", {10, 11, 12, 13}},
      {"a list leads back to the root", "13 10 ", "12 ", {10, 11, 12, 13}},
      {"a list names the process itself", "11 13 ", "12 ", {10, 11, 12, 13}},
      // 20's stat names 1 as its parent: it was handed on after the listing
      // and is no longer in the tree, whichever way it is read.
      {"a child handed on meanwhile", "13 20 ", "12 ", {10, 11, 12, 13, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    process(1, 0, 1000, {{1, "10 20 "}});
    process(10, 1, 100, {{10, "11 "}, {15, c.children_of_15}});
    process(11, 10, 20, {{11, c.children_of_11}});
    process(12, 10, 3, {{12, ""}});
    process(13, 11, 4000, {{13, ""}});
    process(20, 1, 50000, {{20, ""}});
    PROCESS_MAP pm;
    ASSERT_TRUE(read_process_tree(root().path().c_str(), 1, 10, pm));
    EXPECT_EQ(ids_of(pm), c.read);
    // The children of 10 are spread over the lists of threads 10 and 15. Even in the case where 11
    // and 12 are each listed twice, they are linked once and in id order.
    EXPECT_EQ(pm[10].children, (std::vector<int32_t>{11, 12}));
    // utime + stime ticks (ticks % 7) of 10, 11, 12 and 13.
    EXPECT_DOUBLE_EQ(full_scan_cpu_time(10), (102 + 26 + 6 + 4003) / 100.0);
    // The comparison is exact, with no tolerance. Sums of doubles can depend on the order of
    // adding, so both ways have to link the records alike.
    EXPECT_EQ(process_tree_cpu_time(pm, 10), full_scan_cpu_time(10));
  }
}

TEST_F(FakeProcTree, LoopOfParentsEndsAsInTheWholeTable) {
  // Reused ids can make 5 and 6 each other's parent and child.
  process(5, 6, 100, {{5, "6 "}});
  process(6, 5, 200, {{6, "5 "}});
  PROCESS_MAP pm;
  ASSERT_TRUE(read_process_tree(root().path().c_str(), 1, 5, pm));
  EXPECT_EQ(ids_of(pm), (std::vector<int32_t>{5, 6}));
  EXPECT_EQ(process_tree_cpu_time(pm, 5), full_scan_cpu_time(5));
  // 5 has 100 + 2 ticks and 6 has 200 + 4, together 3.06 s. Either process alone stays below 3, so
  // both must have been counted.
  EXPECT_GT(full_scan_cpu_time(5), 3);
}

TEST_F(FakeProcTree, WithoutReadableChildrenListsTheWholeTableIsRead) {
  struct Case {
    const char* name;
    // Writes process 11 in a way that spoils the walk at that point, while 1, 10 and 20 stay the
    // same in all cases.
    std::function<void(FakeProcTree&)> make;
  } cases[] = {
      {"no children files (older kernels)",
       [](FakeProcTree& t) {
         t.process(11, 10, 20, {{11, kNoFile}});
       }},
      {"one thread without its file",
       [](FakeProcTree& t) {
         // The list of thread 11 reads well, but children forked by thread 16 would go unnoticed.
         // One unreadable thread is therefore enough to give up the walk.
         t.process(11, 10, 20, {{11, ""}, {16, kNoFile}});
       }},
      {"a list that is no file",
       [](FakeProcTree& t) {
         t.process(11, 10, 20, {{11, ""}});
         ASSERT_EQ(unlink((t.dir(11) + "/task/11/children").c_str()), 0);
         // Linux lets a directory be opened for reading and fails at the read itself, so this case
         // reaches a later error than a missing file does.
         ASSERT_EQ(mkdir((t.dir(11) + "/task/11/children").c_str(), 0700), 0);
       }},
      {"a list that does not read as ids",
       [](FakeProcTree& t) {
         t.process(11, 10, 20, {{11, "13 x "}});
       }},
      {"a process without its task directory",
       [](FakeProcTree& t) { t.process(11, 10, 20, {}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    process(1, 0, 1000, {{1, "10 20 "}});
    process(10, 1, 100, {{10, "11 "}});
    c.make(*this);
    process(20, 1, 50000, {{20, ""}});
    PROCESS_MAP pm;
    // The stale record must be gone after the failed read. The table scan keeps records it finds
    // in the map, so leftovers of a broken walk would otherwise end up in the fallback's result.
    pm[99].id = 99;
    EXPECT_FALSE(read_process_tree(root().path().c_str(), 1, 10, pm));
    EXPECT_TRUE(pm.empty());
    ASSERT_TRUE(read_process_tree_or_table(root().path().c_str(), 1, 10, pm));
    // 1 and 20 lie outside the tree of 10, so their presence shows that the whole table was read.
    EXPECT_EQ(ids_of(pm), (std::vector<int32_t>{1, 10, 11, 20}));
    EXPECT_DOUBLE_EQ(process_tree_cpu_time(pm, 10), (102 + 26) / 100.0);
  }
}

TEST_F(FakeProcTree, MissingRootFallsBackToTheWholeTable) {
  process(1, 0, 1000, {{1, ""}});
  PROCESS_MAP pm;
  // The root missing here is process 10, not the directory. The fallback still succeeds with a
  // table that lacks 10, and its CPU time is 0; it fails when the directory itself cannot be
  // opened.
  EXPECT_FALSE(read_process_tree(root().path().c_str(), 1, 10, pm));
  ASSERT_TRUE(read_process_tree_or_table(root().path().c_str(), 1, 10, pm));
  EXPECT_EQ(ids_of(pm), (std::vector<int32_t>{1}));
  EXPECT_EQ(process_tree_cpu_time(pm, 10), 0);
  pm.clear();
  EXPECT_FALSE(
      read_process_tree_or_table(root().file("missing").c_str(), 1, 10, pm));
}

// Blocks until killed; dies with its parent, so nothing outlives the test.
int wait_for_parent_death() {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // pause returns after a handled signal, hence the loop. The int return type lets the function
  // serve as the body of a FORKED_CHILD.
  for (;;) pause();
}

// The state letter of a process in /proc, or 0.
char process_state(pid_t pid) {
  FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
  if (!f) return 0;
  char buf[1024] = {};
  bool ok = fgets(buf, sizeof buf, f) != nullptr;
  fclose(f);
  // The name can contain ')' itself, so the last one is taken; a space and the state letter follow
  // it. Checking close[1] first keeps close[2] inside the string. A zombie still has a stat line
  // and gives 'Z', so 0 points to a process already reaped.
  const char* close = strrchr(buf, ')');
  return ok && close && close[1] ? close[2] : 0;
}

TEST(ProcInfoSetup, HoldsThisProcessAndItsParent) {
  PROCESS_MAP pm;
  EXPECT_EQ(procinfo_setup(pm), 0);
  ASSERT_EQ(pm.count(getpid()), 1u);
  const PROCESS_INFO& self = pm[getpid()];
  EXPECT_EQ(self.parent_id, getppid());
  EXPECT_TRUE(self.is_app);
  EXPECT_GT(self.swap_size, 0);
  EXPECT_GT(self.working_set_size, 0);
  ASSERT_EQ(pm.count(getppid()), 1u);
  const std::vector<int32_t>& siblings = pm[getppid()].children;
  EXPECT_NE(std::find(siblings.begin(), siblings.end(), getpid()), siblings.end());
}

TEST(ProcInfoSetup, DescendantsOfThisProcess) {
  pid_t grandchild_pid = 0;
  // The grandchild is forked inside a, whose memory is a separate copy, so its id has to come back
  // through a pipe.
  TEST_PIPE report;
  ASSERT_TRUE(report.ok());
  FORKED_CHILD a([&] {
    FORKED_CHILD grandchild(wait_for_parent_death);
    int32_t id = grandchild.pid();
    if (write(report.write_fd, &id, sizeof id) != sizeof id) return 1;
    return wait_for_parent_death();
  });
  FORKED_CHILD b(wait_for_parent_death);
  ASSERT_TRUE(a.started() && b.started());
  int32_t id = 0;
  ASSERT_EQ(read(report.read_fd, &id, sizeof id), static_cast<ssize_t>(sizeof id));
  grandchild_pid = id;
  std::vector<int32_t> ids;
  // The grandchild is in the table once it has forked.
  ASSERT_TRUE(wait_until([&] {
    get_descendants(getpid(), ids);
    return ids.size() == 3;
  }, 5));
  // Siblings are ordered by id, and ids can wrap around, so b may come before a. The grandchild
  // follows a directly in both orders.
  std::vector<int32_t> want_a_first = {a.pid(), grandchild_pid, b.pid()};
  std::vector<int32_t> want_b_first = {b.pid(), a.pid(), grandchild_pid};
  EXPECT_TRUE(ids == want_a_first || ids == want_b_first);
}

TEST(ProcInfoSetup, TreeCpuTimeCountsBusyChildren) {
  TEST_PIPE busy_done;
  ASSERT_TRUE(busy_done.ok());
  FORKED_CHILD busy([&] {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Burn 0.3 s of CPU, then wait to be killed.
    while (clock() < CLOCKS_PER_SEC * 3 / 10) {
    }
    if (!busy_done.put('x')) return 1;
    return wait_for_parent_death();
  });
  ASSERT_TRUE(busy.started());
  ASSERT_TRUE(busy_done.get());
  double child_time = process_tree_cpu_time(busy.pid());
  EXPECT_GE(child_time, 0.25);
  PROCESS_MAP pm;
  procinfo_setup(pm);
  double own = pm[getpid()].user_time + pm[getpid()].kernel_time;
  // own is read before the tree total, and CPU times only grow, so the total cannot honestly be
  // smaller; 0.02 allows for two ticks of rounding.
  EXPECT_GE(process_tree_cpu_time(getpid()), own + child_time - 0.02);
  EXPECT_EQ(process_tree_cpu_time(0x7ffffff0), 0);
}

TEST(ProcInfoSetup, KillDescendantsWithoutChildTerminatesAll) {
  FORKED_CHILD a(wait_for_parent_death);
  FORKED_CHILD b(wait_for_parent_death);
  // Both children must show up in the table first: without a child id, kill_descendants takes a
  // single list, and a process not on it would get no signal.
  ASSERT_TRUE(wait_until([&] {
    std::vector<int32_t> ids;
    get_descendants(getpid(), ids);
    return ids.size() == 2;
  }, 5));
  kill_descendants(0);
  for (FORKED_CHILD* c : {&a, &b}) {
    int status;
    ASSERT_TRUE(c->wait(status, 5));
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
  }
}

TEST(ProcInfoSetup, KillDescendantsReapsTheChild) {
  FORKED_CHILD a(wait_for_parent_death);
  ASSERT_TRUE(wait_until([&] { return process_state(a.pid()) != 0; }, 5));
  // The wait inside reaps the child with waitpid. The check that reaps it still counts it as left,
  // so one more sleep and check follow before the call returns.
  kill_descendants(a.pid());
  // Reaped by kill_descendants itself: nothing is left to wait for.
  EXPECT_EQ(process_state(a.pid()), 0);
  int status;
  EXPECT_EQ(waitpid(a.pid(), &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ProcInfoSetup, SuspendAndResumeDescendants) {
  FORKED_CHILD a(wait_for_parent_death);
  // State 'S' shows that the child has settled in pause, so the later change to 'T' and back can
  // be put down to the signals.
  ASSERT_TRUE(wait_until([&] { return process_state(a.pid()) == 'S'; }, 5));
  suspend_or_resume_descendants(false);
  EXPECT_TRUE(wait_until([&] { return process_state(a.pid()) == 'T'; }, 5));
  suspend_or_resume_descendants(true);
  EXPECT_TRUE(wait_until([&] { return process_state(a.pid()) == 'S'; }, 5));
}

// Every thread of `pid` is asleep (or, with `zombie`, the process is a
// zombie): its CPU times stand still.
bool at_rest(pid_t pid, bool zombie = false) {
  if (zombie) return process_state(pid) == 'Z';
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return false;
  bool asleep = true;
  int threads = 0;
  while (struct dirent* de = readdir(dir)) {
    if (de->d_name[0] == '.') continue;
    threads++;
    std::string stat = read_test_file(tasks + "/" + de->d_name + "/stat");
    size_t close = stat.rfind(')');
    // The three characters from the last ')' must be ") S". A stat without a ')' counts as not
    // asleep, and so does a directory in which no thread was found.
    asleep = asleep && close != std::string::npos &&
             stat.compare(close, 3, ") S") == 0;
  }
  closedir(dir);
  return asleep && threads > 0;
}

// Burns a little CPU so that the tree's time is not 0, then waits to be
// killed with its parent.
int busy_then_wait() {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  while (clock() < CLOCKS_PER_SEC / 20) {
  }
  return wait_for_parent_death();
}

// The VM process as the tree walk meets it: A with a child B of its main
// thread, a child G forked by a second thread, and a zombie Z.
TEST(ProcessTreeWalk, RealTreeAsTheWholeTableGivesIt) {
  // The main thread's id equals the process id, so this is the path of its own children list.
  // Kernels without that file cannot do the walk, and the test is skipped.
  if (!test_file_exists("/proc/self/task/" + std::to_string(getpid()) +
                        "/children")) {
    GTEST_SKIP() << "this kernel lists no children";
  }
  TEST_PIPE report;
  ASSERT_TRUE(report.ok());
  FORKED_CHILD a([&] {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The child exits at once and A does not wait for it, so it stays a zombie for as long as A
    // lives.
    FORKED_CHILD zombie([] { return 0; });
    FORKED_CHILD b(busy_then_wait);
    std::thread second([&] {
      // Braced initializers are evaluated from left to right, and fork() comes last. Both
      // processes return from it with the first two ids in place; G sees 0 in ids[2] and leaves
      // the lambda through _exit, so it does not run the exit handlers copied from the test.
      int32_t ids[3] = {zombie.pid(), b.pid(), fork()};
      if (ids[2] == 0) _exit(busy_then_wait());
      if (write(report.write_fd, ids, sizeof ids) != sizeof ids) _exit(1);
      // This thread has to stay alive: PR_SET_PDEATHSIG acts when the thread that forked ends, not
      // just its process, so G would be killed if the thread returned.
      for (;;) pause();
    });
    return wait_for_parent_death();
  });
  ASSERT_TRUE(a.started());
  int32_t ids[3] = {};
  ASSERT_EQ(read(report.read_fd, ids, sizeof ids),
            static_cast<ssize_t>(sizeof ids));
  const int32_t z = ids[0], b = ids[1], g = ids[2];
  // With all four processes at rest their CPU times stand still, which is what allows the three
  // readings below to be compared for exact equality.
  ASSERT_TRUE(wait_until(
      [&] {
        return at_rest(a.pid()) && at_rest(b) && at_rest(g) && at_rest(z, true);
      },
      5));

  PROCESS_MAP walked;
  ASSERT_TRUE(read_process_tree("/proc", getpid(), a.pid(), walked));
  std::vector<int32_t> expected = {a.pid(), b, g, z};
  // The map yields ids in ascending order, while the order of forking need not match it once ids
  // wrap around.
  std::sort(expected.begin(), expected.end());
  std::vector<int32_t> read;
  for (auto& entry : walked) read.push_back(entry.first);
  EXPECT_EQ(read, expected);

  PROCESS_MAP whole;
  procinfo_setup(whole);
  const double tree_time = process_tree_cpu_time(whole, a.pid());
  EXPECT_GE(tree_time, 0.05) << "B and G burnt 0.05 s each";
  EXPECT_EQ(process_tree_cpu_time(walked, a.pid()), tree_time);
  // This overload builds its own PROCESS_TREE_READER on /proc, so the live path is compared with
  // the whole table as well.
  EXPECT_EQ(process_tree_cpu_time(a.pid()), tree_time);
}

}  // namespace
