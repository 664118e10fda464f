/*
 * Checks the derived names, CPU counts and memory sizes on a FAKE_VM, which serves here only as an
 * object whose fields can be set and read. The naming tests set the enable flags first, call the
 * function, then compare the fields. The numeric tests walk through the borders between accepted,
 * rounded and rejected values.
 */
#include "wrapper/vm_naming.h"

#include <gtest/gtest.h>

#include <cstring>

#include "lib/init_data.h"
#include "lib/md5.h"
#include "wrapper/testing/fake_vm.h"

namespace wrapper_testing {
namespace {

struct NameCase {
  bool standalone;
  bool dorsel;
  int vm_image_number;
  const char* base_name;  // nullptr: "zivra_" + 16 digits of the result name's MD5
  const char* description;
  const char* image;
  const char* floppy;
};

TEST(VmNamingTest, NamesDependOnTheResultNameAndTheMode) {
  const NameCase cases[] = {
      {false, true, 0, nullptr, "job_42_0", "vm_image.vdi", "vm_floppy_5.img"},
      {false, false, 3, nullptr, "job_42_0", "vm_image_3.vdi", ""},
      {true, true, 3, "zivra_standalone", "standalone", "vm_image.vdi", "vm_floppy.img"},
  };
  APP_INIT_DATA init_data;
  strcpy(init_data.result_name, "job_42_0");
  init_data.slot = 5;
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.image);
    // A new VM for each case, so that a floppy name set by one case cannot show up in the next.
    FAKE_VM vm;
    vm.enable_dorsel = c.dorsel;
    name_vm_and_files(vm, init_data, c.standalone, c.vm_image_number);
    const std::string expected =
        c.base_name ? c.base_name : "zivra_" + md5_string("job_42_0").substr(0, 16);
    EXPECT_EQ(vm.vm_base_name, expected);
    EXPECT_EQ(vm.vm_description, c.description);
    EXPECT_EQ(vm.image_filename, c.image);
    EXPECT_EQ(vm.floppy_image_filename, c.floppy);
    EXPECT_EQ(vm.cache_disk_filename, "");
    EXPECT_EQ(vm.iso_image_filename, "");
  }
}

TEST(VmNamingTest, TheVmNameIsStableAndDiffersBetweenResults) {
  APP_INIT_DATA a;
  APP_INIT_DATA b;
  strcpy(a.result_name, "job_42_0");
  strcpy(b.result_name, "job_43_0");
  FAKE_VM first, again, other;
  name_vm_and_files(first, a, false, 0);
  name_vm_and_files(again, a, false, 0);
  name_vm_and_files(other, b, false, 0);
  EXPECT_EQ(first.vm_base_name, again.vm_base_name);
  EXPECT_NE(first.vm_base_name, other.vm_base_name);
  // 6 characters of "zivra_" and 16 digits of the MD5.
  EXPECT_EQ(first.vm_base_name.size(), 22u);
  // The search starts at index 6, behind the prefix, and finds nothing when the rest is lowercase
  // hexadecimal.
  EXPECT_EQ(first.vm_base_name.find_first_not_of("0123456789abcdef", 6), std::string::npos);
}

TEST(VmNamingTest, CacheDiskAndIsoImageFollowTheJob) {
  // The result name plays no part in these two file names, so it is not set.
  APP_INIT_DATA init_data;
  FAKE_VM vm;
  vm.enable_cache_disk = true;
  vm.enable_isocontextualization = true;
  name_vm_and_files(vm, init_data, false, 0);
  EXPECT_EQ(vm.cache_disk_filename, "vm_cache.vdi");
  EXPECT_EQ(vm.iso_image_filename, "vm_isocontext.iso");
}

TEST(VmNamingTest, CpuCount) {
  struct Case {
    double ncpus;
    double nthreads;
    const char* count;
  } cases[] = {{4, 0, "4"}, {1.5, 0, "2"}, {1, 0, "1"}, {4, 1, "1"}, {1, 3, "3"},
               {0, 0, "1"}, {4, 2.2, "3"}, {4, -2, "1"}, {1e300, 0, "1e300"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    // The decimal text of 1e300 has about 300 digits, so only its length is checked; the "1e300"
    // in the table merely labels the trace.
    if (c.ncpus > 1e100) {
      EXPECT_GT(vm_cpu_count(c.ncpus, c.nthreads).size(), 100u) << "no overflow";
      continue;
    }
    EXPECT_EQ(vm_cpu_count(c.ncpus, c.nthreads), c.count);
  }
}

TEST(VmNamingTest, MemorySizeFromTheCommandLine) {
  FAKE_VM vm;
  vm.memory_size_mb = 2048;
  apply_memory_size_arg(vm, 0);
  // 0 and -5 are rejected, so the 2048 set above must survive both calls; 512.2 is then rounded up
  // to 513.
  EXPECT_EQ(vm.memory_size_mb, 2048);
  apply_memory_size_arg(vm, -5);
  EXPECT_EQ(vm.memory_size_mb, 2048);
  apply_memory_size_arg(vm, 512.2);
  EXPECT_EQ(vm.memory_size_mb, 513);
}

}  // namespace
}  // namespace wrapper_testing
