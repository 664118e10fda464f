// A whole job on the real guest: its kernel reads the credentials from the
// floppy drive, its agent works on real CPU and writes its progress, a
// trickle and an intermediate result into the 9p shared folder, serves the
// job's web port through the NAT forward, and ends with its completion file;
// kavlor reports QEMU's CPU time and removes the VM.
#include <csignal>
#include <unistd.h>

#include "tests/real_guest/real_guest.h"

namespace e2e {
namespace {

// A CPU time kavlor reported, and the VM's CPU time around the moment the
// report was seen.
struct CPU_REPORT {
  double reported;
  double qemu_before;  // QEMU's own CPU time at least 3 s before
  double vm_after;     // the VM process's tree (QEMU in it) when seen
};

class RealGuestJob : public REAL_GUEST_SCENARIO {};

TEST_F(RealGuestJob, RunsToItsCompletionFileThroughFloppySharedFolderAndWebPort) {
  ASSERT_TRUE(use_real_guest());
  ASSERT_TRUE(give_orders("WORK=10\nTICK_BLOCKS=1500\nHOLD=1\n"));
  job.add("trickle_trigger_file", "trickle_progress")
      .add("intermediate_upload_file", "partial_result")
      .enable("enable_dorsel")
      .enable("enable_network")
      .set("pf_guest_port", 80);
  ASSERT_EQ(symlink("shared/partial_result", dir.in_slot("partial_result").c_str()), 0);
  ASSERT_TRUE(launch());
  ASSERT_TRUE(wait_for_ticks(0, BOOT_LIMIT)) << evidence();
  int qemu = machine().guest;
  int vm = machine().vm;
  ASSERT_GT(qemu, 0);

  // Until the side files have gone out: QEMU's CPU time sampled every half
  // second, and each new CPU time kavlor reports set against the samples.
  std::vector<std::pair<double, double>> samples;  // (time, QEMU's CPU time)
  std::vector<CPU_REPORT> reports;
  double last_reported = -1;
  double start = monotonic_seconds();
  ASSERT_TRUE(wait_for([&] {
    double now = monotonic_seconds() - start;
    samples.push_back({now, cpu_seconds(qemu)});
    reload_transcript();
    std::vector<STATUS> all = statuses();
    if (!all.empty() && all.back().current_cpu_time != last_reported) {
      last_reported = all.back().current_cpu_time;
      double before = 0;
      for (const auto& s : samples) {
        if (s.first <= now - 3) before = s.second;
      }
      reports.push_back({last_reported, before, cpu_seconds(vm)});
    }
    return kavlor_log().has("Intermediate file uploaded. (partial_result)") &&
           !transcript.events("trickle").empty() && !transcript.events("graphics").empty();
  }, 90, 0.5)) << evidence();

  // The web server in the guest answers on the host's port kavlor chose.
  int port = static_cast<int>(element_value(read_text(dir.in_slot("vbox_webapi.xml")), "host_port"));
  ASSERT_GT(port, 0) << read_text(dir.in_slot("vbox_webapi.xml"));
  EXPECT_EQ(http_get(port).compare(0, 10, "real guest"), 0) << "port " << port;

  // The text the guest's floppy driver read is the client's init data,
  // which kavlor wrote into the floppy image.
  ASSERT_TRUE(wait_for([&] { return file_exists(dir.in_shared("floppy_credentials")); }, 30)) << evidence();
  std::string init_data = read_text(dir.in_slot("init_data.xml"));
  EXPECT_FALSE(init_data.empty());
  EXPECT_EQ(read_text(dir.in_shared("floppy_credentials")), init_data);

  ASSERT_TRUE(write_text(dir.in_shared("release"), ""));
  ASSERT_TRUE(finish(120));
  EXPECT_EQ(finish_marker().text, "0\n") << evidence();
  EXPECT_EQ(outcome(), "finished");

  // Progress from the guest's own file, up to all of the work.
  double last_fraction = 0;
  for (const STATUS& s : statuses()) {
    if (!s.has_fraction) continue;
    EXPECT_GE(s.fraction_done, last_fraction) << transcript.dump();
    last_fraction = s.fraction_done;
  }
  EXPECT_DOUBLE_EQ(last_fraction, 1.0) << transcript.dump();
  std::string trickle = transcript.events("trickle").front()->fields.text_of("text");
  EXPECT_EQ(trickle.compare(0, 9, "<halfway>"), 0) << trickle;
  auto uploads = transcript.events("upload");
  ASSERT_EQ(uploads.size(), 1u) << transcript.dump();
  EXPECT_EQ(uploads[0]->fields.text_of("name"), "partial_result");
  EXPECT_GT(uploads[0]->fields.number_of("size"), 0);

  // The CPU time kavlor reported is the machine's: at least what QEMU had
  // used a little before, at most what the VM process's tree had used when
  // the report was seen.
  bool measured = false;
  for (const CPU_REPORT& r : reports) {
    if (r.reported <= 0) continue;
    measured = true;
    EXPECT_GE(r.reported, r.qemu_before - 0.05) << transcript.dump();
    EXPECT_LE(r.reported, r.vm_after + 0.05) << transcript.dump();
  }
  EXPECT_TRUE(measured) << transcript.dump();
  EXPECT_GT(last_reported, 1.0) << "a VM process alone would use far less";

  // The machine is gone with the VM.
  EXPECT_NE(kill(qemu, 0), 0);
  expect_clean_run(true);
}

}  // namespace
}  // namespace e2e
