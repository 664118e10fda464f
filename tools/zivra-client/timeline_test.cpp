/*
 * Feeds one short invented run, as a transcript and a matching log, through the timeline code. The
 * first test checks the values read from the two texts. The second draws the same run, looks for
 * its parts in the SVG, then has the external program rsvg-convert render it and checks the size
 * of the resulting PNG.
 */
#include "tools/zivra-client/timeline.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/testing/temp_dir.h"
#include "lib/testing/test_files.h"

namespace {

// A short run: started at 0 s, progress and CPU time, a checkpoint, a
// trickle, an upload, a suspend and a resume, finished with status 0.
const char* const TRANSCRIPT =
    R"({"time":0.001,"run":1,"event":"start","pid":1})" "\n"
    R"({"time":2.0,"run":1,"event":"status","values":{"current_cpu_time":0,"checkpoint_cpu_time":0,"fraction_done":0.1}})" "\n"
    R"({"time":6.0,"run":1,"event":"status","values":{"current_cpu_time":2.5,"checkpoint_cpu_time":2.5,"fraction_done":0.4}})" "\n"
    R"({"time":7.0,"run":1,"event":"trickle","variety":"checksum_trickle","text":"x"})" "\n"
    R"({"time":8.0,"run":1,"event":"upload","name":"partial.txt","exists":true,"size":3,"status":0})" "\n"
    R"({"time":10.0,"run":1,"event":"sent","channel":"control_request","text":"<suspend/>"})" "\n"
    R"({"time":13.0,"run":1,"event":"sent","channel":"control_request","text":"<resume/>"})" "\n"
    R"({"time":18.0,"run":1,"event":"status","values":{"current_cpu_time":4,"checkpoint_cpu_time":2.5,"fraction_done":1}})" "\n"
    R"({"time":20.0,"run":1,"event":"finish","status":0,"message":null,"notice":false})" "\n"
    R"({"time":20.0,"run":1,"event":"summary","outcome":"finished","elapsed":20.0})" "\n";

// The log's clock reads 10:00:00 where the transcript has 0.001 s. The line beginning "10:00:20"
// has no date and must be skipped without disturbing the bands around it.
const char* const LOG =
    "2026-12-25 10:00:00 (42): kavlor (7.7.26184): starting\n"
    "2026-12-25 10:00:02 (42): VM state change detected. (old = 'poweroff', new = 'running')\n"
    "2026-12-25 10:00:10 (42): VM state change detected. (old = 'running', new = 'paused')\n"
    "2026-12-25 10:00:13 (42): VM state change detected. (old = 'paused', new = 'running')\n"
    "2026-12-25 10:00:18 (42): VM state change detected. (old = 'running', new = 'poweroff')\n"
    "10:00:20 (42): called zivra_finish(0)\n"
    "2026-12-25 10:00:20 (42): The job finished successfully: the guest wrote its completion "
    "file 'done'. Nothing needs doing.\n";

TEST(Timeline, HoldsTheRunsBandsCurvesMarksAndEnding) {
  const TIMELINE t = read_timeline(TRANSCRIPT, LOG);
  EXPECT_EQ(t.end_time, 20.0);
  ASSERT_EQ(t.bands.size(), 5u);
  // The start line opens the first band and the four state changes open the others.
  const char* states[] = {"starting", "running", "suspended", "running", "stopped"};
  const double starts[] = {0.001, 2.001, 10.001, 13.001, 18.001};
  for (size_t i = 0; i < t.bands.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t.bands[i].state, states[i]);
    // The offset is computed from seconds since the epoch, where a double resolves only about
    // 2e-7, so exact equality cannot be expected.
    EXPECT_NEAR(t.bands[i].start, starts[i], 1e-6);
  }
  // No log line closes the last band; its end is copied from end_time and is therefore exact.
  EXPECT_EQ(t.bands.back().end, 20.0);
  ASSERT_EQ(t.points.size(), 3u);
  EXPECT_EQ(t.points[1].fraction, 0.4);
  EXPECT_EQ(t.points[2].cpu, 4);
  std::vector<std::string> labels;
  for (const TIMELINE_EVENT& e : t.events) labels.push_back(e.label);
  // Events keep the transcript's order. The checkpoint comes from CPU time changing from 0 to 2.5;
  // the repeated 2.5 at 18 s adds none.
  EXPECT_EQ(labels, (std::vector<std::string>{"checkpoint", "trickle checksum_trickle",
                                              "upload partial.txt", "suspend", "resume"}));
  EXPECT_EQ(t.ending, "finished, status 0");
  EXPECT_EQ(t.reason.rfind("The job finished successfully", 0), 0u);
}

// Width and height from a PNG's header chunk.
bool png_size(const std::string& png, unsigned& width, unsigned& height) {
  // 24 bytes cover the 8-byte signature, the chunk's length and type at 4 bytes each, and the
  // width and height. "PNG" stands after the first signature byte.
  if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return false;
  // Reads a big-endian number. Going through unsigned char keeps bytes of 128 and more from being
  // sign-extended.
  auto be32 = [&](size_t at) {
    return (static_cast<unsigned>(static_cast<unsigned char>(png[at])) << 24) |
           (static_cast<unsigned>(static_cast<unsigned char>(png[at + 1])) << 16) |
           (static_cast<unsigned>(static_cast<unsigned char>(png[at + 2])) << 8) |
           static_cast<unsigned>(static_cast<unsigned char>(png[at + 3]));
  };
  width = be32(16);
  height = be32(20);
  return true;
}

TEST(Timeline, ARealRendererDrawsThePictureWithEverythingInIt) {
  SCOPED_TEMP_CWD dir;
  const std::string svg = timeline_svg(read_timeline(TRANSCRIPT, LOG));
  // The ">" and "<" around a label make it match the whole text of an element, not a class name
  // such as "checkpoint".
  for (const char* part :
       {"class=\"band starting\"", "class=\"band running\"", "class=\"band suspended\"",
        "class=\"band stopped\"", "class=\"progress\"", "class=\"cpu\"", ">checkpoint<",
        ">trickle checksum_trickle<", ">upload partial.txt<", ">suspend<", ">resume<",
        "Run of the job: finished, status 0", "The job finished successfully"}) {
    EXPECT_NE(svg.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(svg.find("href"), std::string::npos) << "self-contained: nothing from elsewhere";
  EXPECT_EQ(svg.find("<script"), std::string::npos);
  ASSERT_TRUE(write_test_file("run.svg", svg));
  const int status = system("rsvg-convert --format=png --output=run.png run.svg 2>rsvg.err");
  // The exit status means something only if the shell ended normally, so WIFEXITED is asked first.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "rsvg-convert (librsvg2-bin, see scripts/packages): " << read_test_file("rsvg.err");
  unsigned width = 0, height = 0;
  ASSERT_TRUE(png_size(read_test_file("run.png"), width, height));
  EXPECT_EQ(width, 960u);
  EXPECT_EQ(height, 440u);
  // Warnings fail the test too, even when the renderer exits with 0.
  EXPECT_EQ(read_test_file("rsvg.err"), "") << "the renderer found nothing to complain of";
}

}  // namespace
