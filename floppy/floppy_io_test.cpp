/*
 * Checks the channel against real image files, often with a host and a guest object open on the
 * same path. Besides return values, the tests read the raw bytes of the file, so that a wrong
 * offset shared by both sides would still show. The later tests cover failures: missing
 * directories, short images, a device that refuses writes, exceptions and timeouts. The last one
 * runs the guest in a second process, since a waiting send() blocks until the other side has
 * acted.
 */
#include "floppy/floppy_io.h"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "floppy/floppy_test_util.h"
#include "lib/testing/forked_child.h"
#include "lib/testing/temp_dir.h"
#include "lib/testing/test_files.h"
#include "lib/time_util.h"

namespace DorselNS {
namespace {

using floppy_test::file_mode;
using floppy_test::write_at;

// The layout is spelled out again instead of being read from the object's fields, so that a change
// of layout fails here.
constexpr size_t kImageSize = 28672;
constexpr size_t kAreaSize = 14335;
constexpr size_t kHostOut = 0;
constexpr size_t kGuestOut = 14335;
constexpr size_t kHostOutCtrl = 28670;
constexpr size_t kGuestOutCtrl = 28671;

const char kNotReady[] = "Stream is not ready!";
const char kCreateFailed[] = "Error while creating floppy I/O file!";
const char kNoCreateFailed[] =
    "Error while creating floppy I/O file, because it wasn't found even though "
    "F_NOCREATE was specified!";

// An image in a temporary directory, shared by a host and a guest object.
class FloppyTest : public ::testing::Test {
 protected:
  char byte_at(size_t offset) const {
    const std::string image = read_test_file(path_);
    // Past the end of the file the answer is '?', which is neither 0 nor 1, so a short image
    // cannot pass for a lowered or raised control byte.
    return offset < image.size() ? image[offset] : '?';
  }
  std::string area_at(size_t offset) const {
    // A file that ends inside the area gives a shorter string; one that ends before offset makes
    // substr() throw.
    return read_test_file(path_).substr(offset, kAreaSize);
  }

  // dir_ must stay declared before path_, whose initializer uses it: members are initialized in
  // order of declaration.
  TEMP_DIR dir_;
  const std::string path_ = dir_.file("vm_floppy_3.img");
};

TEST_F(FloppyTest, NewImageIsZeroedOwnerOnlyAndEmpty) {
  // The old file is longer than an image, so zeroing alone would leave 11328 bytes of 'x' at its
  // end; only truncation gives the expected size.
  write_test_file(path_, std::string(40000, 'x'));
  Dorsel host(path_.c_str(), 0);
  ASSERT_TRUE(host.ready()) << host.error_text;
  EXPECT_EQ(std::string(kImageSize, '\0'), read_test_file(path_));
  EXPECT_EQ(0600, file_mode(path_));
  // The text starts non-empty to show that an empty message, unlike an error, does replace it.
  std::string text = "left over";
  EXPECT_EQ(0, host.receive(&text));
  EXPECT_EQ("", text);
  EXPECT_EQ("", host.receive());
  EXPECT_EQ(0, host.error_code);
  EXPECT_EQ("", host.error_text);
}

TEST_F(FloppyTest, SendPlacesTextAndRaisesControlByteOfItsSide) {
  struct Case {
    int flags;
    size_t area;
    size_t ctrl;
    size_t other_ctrl;
  } const cases[] = {
      {0, kHostOut, kHostOutCtrl, kGuestOutCtrl},
      {F_GUEST | F_NOCREATE | F_NORESET, kGuestOut, kGuestOutCtrl, kHostOutCtrl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // Opening with flags 0 truncates and zeroes the image, so the guest case finds a full-size
    // file without the bytes of the host case before it.
    Dorsel setup(path_.c_str(), 0);
    Dorsel side(path_.c_str(), c.flags);
    ASSERT_TRUE(side.ready()) << side.error_text;
    EXPECT_EQ(5, side.send("hello"));
    // The comparison covers the whole area, so the zero padding is checked along with the text.
    EXPECT_EQ("hello" + std::string(kAreaSize - 5, '\0'), area_at(c.area));
    EXPECT_EQ(1, byte_at(c.ctrl));
    EXPECT_EQ(0, byte_at(c.other_ctrl));
    EXPECT_EQ(kImageSize, read_test_file(path_).size());
  }
}

TEST_F(FloppyTest, HostAndGuestExchangeBothWays) {
  Dorsel host(path_.c_str(), 0);
  Dorsel guest(path_.c_str(), F_GUEST | F_NOCREATE | F_NORESET);
  ASSERT_TRUE(guest.ready()) << guest.error_text;

  EXPECT_EQ(4, host.send("old!"));
  // Without F_WAITSYNC send() does not check whether the previous message was taken, so the guest
  // gets only the second one.
  EXPECT_EQ(11, host.send("credentials")) << "a pending message is overwritten";
  std::string text;
  EXPECT_EQ(11, guest.receive(&text));
  EXPECT_EQ("credentials", text);
  EXPECT_EQ(0, byte_at(kHostOutCtrl));

  EXPECT_EQ(8, guest.send("accepted"));
  EXPECT_EQ(1, byte_at(kGuestOutCtrl));
  EXPECT_EQ("accepted", host.receive());
  EXPECT_EQ(0, byte_at(kGuestOutCtrl));
  // c_str() cuts the area at its first zero byte. The text is still there after the guest took it,
  // because receive() lowers the control byte but does not wipe the area.
  EXPECT_EQ("credentials", std::string(area_at(kHostOut).c_str())) << "the host's own area is untouched";
}

TEST_F(FloppyTest, LongMessageIsCutAndStaysTerminated) {
  Dorsel host(path_.c_str(), 0);
  Dorsel guest(path_.c_str(), F_GUEST | F_NOCREATE | F_NORESET);
  std::string message(20000, 'a');
  // The repeating alphabet makes a shifted copy visible, which a run of equal letters would hide.
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>('a' + i % 26);

  EXPECT_EQ(14334, host.send(message));
  const std::string area = area_at(kHostOut);
  EXPECT_EQ(message.substr(0, 14334), area.substr(0, 14334));
  EXPECT_EQ('\0', area[14334]);
  // This is byte 28671, the guest's control byte, which a send by the host must leave at 0.
  EXPECT_EQ(0, byte_at(kHostOutCtrl + 1)) << "the cut text must not spill";
  EXPECT_EQ(message.substr(0, 14334), guest.receive());
}

TEST_F(FloppyTest, EmptyMessageZeroesAreaAndRaisesControlByte) {
  Dorsel host(path_.c_str(), 0);
  Dorsel guest(path_.c_str(), F_GUEST | F_NOCREATE | F_NORESET);
  ASSERT_EQ(8, host.send("previous"));
  // Once this is read the control byte is 0 but the area still holds "previous", so the checks
  // below can only pass through what the empty send writes.
  ASSERT_EQ("previous", guest.receive());

  EXPECT_EQ(0, host.send(""));
  EXPECT_EQ(std::string(kAreaSize, '\0'), area_at(kHostOut));
  EXPECT_EQ(1, byte_at(kHostOutCtrl));
}

// A guest may fill its whole area without a closing zero byte.
TEST_F(FloppyTest, FullAreaWithoutZeroIsReadToItsEnd) {
  Dorsel host(path_.c_str(), 0);
  // The bytes are planted after the host has opened the image, since opening truncates it. They
  // make a text of 14335 bytes, one more than send() itself can place, and the control byte can
  // stay 0 because this host does not wait.
  write_at(path_, kGuestOut, std::string(kAreaSize, 'g'));
  EXPECT_EQ(static_cast<int>(kAreaSize), host.receive().size());
}

TEST_F(FloppyTest, NoCreateKeepsOrCreatesTheImage) {
  struct Case {
    const char* name;
    bool exists;
    int flags;
    std::string expected;
  } const cases[] = {
      {"existing, reset", true, F_NOCREATE, std::string(kImageSize, '\0') + "tail"},
      {"existing, no reset", true, F_NOCREATE | F_NORESET, std::string(kImageSize, 'x') + "tail"},
      {"missing", false, F_NOCREATE, std::string(kImageSize, '\0')},
      {"missing, no reset", false, F_NOCREATE | F_NORESET, std::string(kImageSize, '\0')},
      {"existing, truncated", true, 0, std::string(kImageSize, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TEMP_DIR dir;
    const std::string path = dir.file("image");
    if (c.exists) write_test_file(path, std::string(kImageSize, 'x') + "tail");
    Dorsel channel(path.c_str(), c.flags);
    EXPECT_TRUE(channel.ready()) << channel.error_text;
    EXPECT_EQ(c.expected, read_test_file(path));
    if (!c.exists) {
      EXPECT_EQ(0600, file_mode(path));
    }
  }
}

TEST_F(FloppyTest, FailedCreationRefusesEveryOperationWithNestedTexts) {
  struct Case {
    int flags;
    const char* creation_text;
  } const cases[] = {
      {0, kCreateFailed},
      {F_NOCREATE, kNoCreateFailed},
      {F_GUEST | F_NOCREATE | F_NORESET | F_WAITSYNC, kNoCreateFailed},
  };
  // The directory does not exist, so neither opening nor creating can succeed.
  const std::string path = dir_.file("no_such_dir/image");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    Dorsel channel(path.c_str(), c.flags);
    EXPECT_FALSE(channel.ready());
    EXPECT_EQ(E_CREATE, channel.error_code);
    EXPECT_EQ(c.creation_text, channel.error_text);

    // The pending error is checked before any waiting, so the F_WAITSYNC case returns at once too.
    EXPECT_EQ(E_NOT_READY, channel.send("secret"));
    EXPECT_EQ(E_NOT_READY, channel.error_code);
    const std::string after_send = std::string(kNotReady) + " (" + c.creation_text + ")";
    EXPECT_EQ(after_send, channel.error_text);

    std::string text = "kept";
    EXPECT_EQ(E_NOT_READY, channel.receive(&text));
    EXPECT_EQ("kept", text);
    channel.reset();
    // Three refused calls, send, receive and reset, have each wrapped the text before them, with
    // the creation error innermost.
    EXPECT_EQ(std::string(kNotReady) + " (" + kNotReady + " (" + after_send + "))",
              channel.error_text);
    channel.clear_error();
    EXPECT_FALSE(channel.ready()) << "no image is open";
    EXPECT_EQ("", channel.error_text);
  }
}

TEST_F(FloppyTest, ReceiveAfterAnErrorGivesNoStaleMessage) {
  Dorsel host(path_.c_str(), 0);
  write_at(path_, kGuestOut, "first answer");
  ASSERT_EQ("first answer", host.receive());
  // This sets only error_code and leaves the stream good. The area still holds "first answer", so
  // it is the pending code alone that keeps the message from being returned again.
  host.set_error(E_BAD_STREAM, "injected");
  EXPECT_EQ("", host.receive());
}

// An image cut short (an existing file opened as it is) cannot be read whole:
// nothing is taken and no control byte is written past its end.
TEST_F(FloppyTest, ShortImageIsABadStream) {
  struct Case {
    int flags;
    const char* text;
  } const cases[] = {
      {F_NOCREATE | F_NORESET, "I/O Stream reported no-good state while receiving!"},
      {F_GUEST | F_NOCREATE | F_NORESET, "I/O Stream reported no-good state while receiving!"},
      {F_NOCREATE | F_NORESET | F_WAITSYNC,
       "I/O Stream reported no-good state while waiting for sync!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // With 100 bytes the host's input area at 14335 lies past the end, and the guest's at 0 breaks
    // off after 100 bytes. The waiting host fails earlier, on the control byte at 28671.
    write_test_file(path_, std::string(100, 'x'));
    Dorsel channel(path_.c_str(), c.flags);
    // Opening does not check the size, so the fault shows only at the first read.
    ASSERT_TRUE(channel.ready()) << channel.error_text;
    std::string text = "kept";
    EXPECT_EQ(E_BAD_STREAM, channel.receive(&text));
    EXPECT_EQ("kept", text);
    EXPECT_EQ(c.text, channel.error_text);
    // A control byte written at 28670 or 28671 would have stretched the file, so an unchanged
    // content proves that none was.
    EXPECT_EQ(std::string(100, 'x'), read_test_file(path_));
  }
}

// /dev/full reads as zeros and fails every write, like a full disk.
TEST(FloppyDevice, UnwritableImageFailsSendAndReset) {
  if (access("/dev/full", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  Dorsel sender("/dev/full", F_NOCREATE | F_NORESET);
  ASSERT_TRUE(sender.ready()) << sender.error_text;
  EXPECT_EQ(E_BAD_STREAM, sender.send("message"));
  EXPECT_EQ("I/O Stream reported no-good state while sending!", sender.error_text);
  EXPECT_FALSE(sender.ready());

  // Without F_NORESET the constructor itself resets, and the failed write leaves the stream not
  // good.
  Dorsel resetting("/dev/full", F_NOCREATE);
  EXPECT_FALSE(resetting.ready()) << "a failed reset leaves the object not ready";
  EXPECT_EQ(E_NOT_READY, resetting.send("message"));
}

TEST_F(FloppyTest, ThrowFlagRaisesTheNewErrorOnly) {
  Dorsel host(path_.c_str(), F_THROW);
  // The wait is switched on through the public fields, with one second in place of the default
  // five to keep the test short.
  host.timeout = 1;
  host.wait_sync = true;
  try {
    host.send("nobody reads this");
    FAIL() << "no exception";
  } catch (const DorselException& e) {
    EXPECT_EQ(E_SYNC_TIMEOUT, e.code);
    EXPECT_EQ("Timed-out while waiting for sync!", e.message);
    EXPECT_STREQ("Timed-out while waiting for sync!. Error code = -2", e.what());
  }
  try {
    // The timeout is still pending, so this throws the not-ready error at once instead of waiting
    // again.
    host.receive();
    FAIL() << "no exception";
  } catch (const DorselException& e) {
    EXPECT_STREQ("Stream is not ready!. Error code = -4", e.what());
  }
  // The exceptions carry only their own message, while the object keeps the nested history across
  // both throws.
  EXPECT_EQ("Stream is not ready! (Timed-out while waiting for sync!)", host.error_text);

  try {
    Dorsel failed(dir_.file("no_such_dir/image").c_str(), F_THROW);
    FAIL() << "no exception";
  } catch (const DorselException& e) {
    EXPECT_EQ(E_CREATE, e.code);
    EXPECT_STREQ("Error while creating floppy I/O file!. Error code = -3", e.what());
  }
}

TEST_F(FloppyTest, WaitSyncWithoutAnswerTimesOut) {
  Dorsel host(path_.c_str(), F_WAITSYNC);
  ASSERT_EQ(5, host.timeout);
  const double start = dtime();
  std::string text = "kept";
  EXPECT_EQ(E_SYNC_TIMEOUT, host.receive(&text));
  // The wait counts whole seconds and so runs a little over five: begun at 10.2 it ends no sooner
  // than 16.0. The lower limit holds wherever in a second the test starts.
  EXPECT_GE(dtime() - start, 4.9) << "the default wait is five seconds";
  EXPECT_EQ("kept", text);
  EXPECT_EQ("Timed-out while waiting for sync!", host.error_text);
  // Refused because of the pending timeout, before anything is written to the image.
  EXPECT_EQ(E_NOT_READY, host.send("late"));

  host.clear_error();
  host.timeout = 1;
  EXPECT_EQ(E_SYNC_TIMEOUT, host.send("unanswered")) << "the guest never takes it";
  // The message stays posted after the timeout, so a late guest could still take it.
  EXPECT_EQ(1, byte_at(kHostOutCtrl));
}

// A guest in another process: it waits for the host's message, takes it and
// answers; the host waits for the guest to take its message, then for the answer.
int guest_echo(const std::string& path) {
  // F_NORESET matters here: the host may have sent already, and a reset by the guest would wipe
  // the message and its control byte.
  Dorsel guest(path.c_str(), F_GUEST | F_NOCREATE | F_NORESET | F_WAITSYNC);
  std::string message;
  // Each failing step has its own result, 2 for the receive and 3 for the send.
  if (guest.receive(&message) < 0) return 2;
  if (guest.send("echo:" + message) < 0) return 3;
  return 0;
}

TEST_F(FloppyTest, WaitSyncExchangeWithGuestProcess) {
  // The host opens the image before the child starts, so the guest finds it already zeroed and
  // cannot take an old raised byte for a message.
  Dorsel host(path_.c_str(), F_WAITSYNC);
  ASSERT_TRUE(host.ready()) << host.error_text;
  FORKED_CHILD guest([this] { return guest_echo(path_); });
  ASSERT_TRUE(guest.started());

  // The host raises byte 28670 and waits; the guest takes "ping", lowers that byte, writes its
  // answer and raises 28671. The host's receive() then lowers 28671, which releases the guest's
  // send().
  EXPECT_EQ(4, host.send("ping")) << host.error_text;
  EXPECT_EQ(0, byte_at(kHostOutCtrl)) << "send returns once the guest took it";
  std::string answer;
  EXPECT_EQ(9, host.receive(&answer)) << host.error_text;
  EXPECT_EQ("echo:ping", answer);
  EXPECT_EQ(0, guest.exit_code()) << "the guest's send waits for the host to take the answer";
  EXPECT_EQ(0, byte_at(kGuestOutCtrl));
}

}  // namespace
}  // namespace DorselNS
