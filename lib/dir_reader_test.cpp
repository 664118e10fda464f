/*
 * Checks the directory reader on real temporary directories; names are sorted before comparing,
 * because readdir() returns them in no fixed order.
 */
#include "lib/dir_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/testing/temp_dir.h"

namespace {

std::vector<std::string> all_names(const std::string& path) {
  DIR_READER reader(path);
  std::vector<std::string> names;
  std::string name;
  while (reader.next_name(name)) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DirReader, ListsNamesThatDoNotBeginWithADot) {
  TEMP_DIR dir;
  ASSERT_TRUE(dir.ok());
  // Only a leading dot hides a name: "..x" is skipped, while "c.d.e" is listed.
  for (const char* name : {"b.txt", ".hidden", "a", "..x", "c.d.e"}) {
    ASSERT_TRUE(write_test_file(dir.file(name), "x"));
  }
  // A subdirectory is listed by its name like a file, and its contents are not read.
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
  EXPECT_EQ(all_names(dir.path()),
            (std::vector<std::string>{"a", "b.txt", "c.d.e", "sub"}));
}

TEST(DirReader, EmptyAndMissingDirectoriesReadAsEmpty) {
  TEMP_DIR dir;
  ASSERT_TRUE(dir.ok());
  EXPECT_TRUE(all_names(dir.path()).empty());
  EXPECT_TRUE(all_names(dir.file("missing")).empty());
  DIR_READER reader(dir.file("missing"));
  // A call that finds nothing must leave the caller's string untouched.
  std::string name = "kept";
  EXPECT_FALSE(reader.next_name(name));
  EXPECT_EQ(name, "kept");
}

TEST(DirReader, StaysAtTheEnd) {
  TEMP_DIR dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(write_test_file(dir.file("only"), "x"));
  DIR_READER reader(dir.path());
  std::string name;
  EXPECT_TRUE(reader.next_name(name));
  EXPECT_EQ(name, "only");
  EXPECT_FALSE(reader.next_name(name));
  // Asking again after the end must give false once more, not start over.
  EXPECT_FALSE(reader.next_name(name));
}

}  // namespace
