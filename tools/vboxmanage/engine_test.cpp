// The engine seam's parts that need no running machine: the choice of the
// engine by the boot image, QEMU's command line for a VM, and the QMP
// client against a server that talks as QEMU does.
#include "tools/vboxmanage/engine_qemu.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "lib/error_numbers.h"
#include "tools/vboxmanage/qmp.h"
#include "tools/vboxmanage/store.h"
#include "tools/vboxmanage/test_support.h"

namespace vboxsim {
namespace {

// Joining with single spaces lets a test look for an option together with its value, such as "-m
// 256", in one substring search.
std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

std::string image_with(const TEMP_HOME& t, const std::string& name, const std::string& head) {
  std::string bytes = head;
  // Padding to 1024 bytes gives short heads a full first sector, so a format is refused for its
  // content and not for the file's length.
  bytes.resize(std::max<size_t>(bytes.size(), 1024), '\0');
  std::string path = t.dir() + "/" + name;
  write_file_atomic(path, bytes);
  return path;
}

TEST(BootImage, FormatFromTheHeader) {
  TEMP_HOME t;
  // 64 filler bytes put the signature at offset 0x40, where the VDI check reads it.
  std::string vdi(0x40, ' ');
  vdi += "\x7f\x10\xda\xbe";
  std::string boot_sector(510, '\0');
  boot_sector += "\x55\xaa";
  // The first line has 10 bytes, so with 500 spaces the signature lands at offsets 510 and 511.
  // Only the "#!" check keeps this from being taken for a raw disk.
  std::string script_with_signature = "#!/bin/sh\n" + std::string(500, ' ') + "\x55\xaa";
  // The qcow2 head is built with an explicit length of 8, since a plain C string would end at its
  // first NUL byte.
  struct CASE {
    const char* name;
    std::string head;
    const char* format;
  } cases[] = {
      {"vdi", vdi, "vdi"},
      {"qcow2", std::string("QFI\xfb\0\0\0\3", 8), "qcow2"},
      {"raw", boot_sector, "raw"},
      {"script", "#!/bin/sh\necho hi\n", ""},
      {"script_with_signature", script_with_signature, ""},
      {"text", "binary image, not a script", ""},
  };
  for (const CASE& c : cases) {
    EXPECT_EQ(bootable_image_format(image_with(t, c.name, c.head)), c.format) << c.name;
  }
  // A missing file and an empty path give the same answer as an unknown format, with no separate
  // error.
  EXPECT_EQ(bootable_image_format(t.dir() + "/missing"), "");
  EXPECT_EQ(bootable_image_format(""), "");
}

TEST(BootImage, TheSettingsChooseTheEngineElseTheImage) {
  TEMP_HOME t;
  VM_SPEC script;
  script.medium = image_with(t, "guest.sh", "#!/bin/sh\n");
  // `automatic` leaves the engine empty, which hands the choice to the image.
  SETTINGS automatic, scripted, qemu;
  scripted.engine = "scripted";
  qemu.engine = "qemu";
  EXPECT_STREQ(make_engine(automatic, script)->name(), "scripted");
  // The setting wins even over an image that QEMU could not boot. The engine is only made here,
  // not started, so QEMU need not be installed.
  EXPECT_STREQ(make_engine(qemu, script)->name(), "qemu");
  VM_SPEC disk;
  disk.medium = image_with(t, "disk.qcow2", std::string("QFI\xfb", 4));
  EXPECT_STREQ(make_engine(scripted, disk)->name(), "scripted");
  // The automatic choice depends on the host's PATH, so the expected name is worked out the same
  // way.
  bool have_qemu = !find_program("qemu-system-x86_64").empty();
  EXPECT_STREQ(make_engine(automatic, disk)->name(), have_qemu ? "qemu" : "scripted");
  EXPECT_EQ(parse_settings("engine qemu\n").engine, "qemu");
  // An unknown engine name is dropped and leaves the automatic choice.
  EXPECT_EQ(parse_settings("engine bochs\n").engine, "");
}

TEST(QemuCommandLine, DevicesOfTheVm) {
  VM_SPEC base;
  base.name = "zivra_1";
  base.console = "/slot/vm/Logs/VBoxGuestConsole.log";
  base.memory_mb = 256;
  base.cpus = 2;
  base.medium_bus = "IDE";
  struct CASE {
    const char* what;
    VM_SPEC vm_spec;
    std::vector<std::string> present, absent;
  };
  // Each variant changes one part of the base VM, so a missing or extra argument points at that
  // part.
  VM_SPEC sata = base, floppy = base, shared = base, nat = base, no_nat = base;
  sata.medium_bus = "SATA";
  floppy.floppy = "/slot/vm_floppy_3.img";
  // The second folder has a comma in its path and is not writable, which covers the doubled comma
  // and readonly=on.
  shared.shared_folders = {{"shared", "/slot/shared", "", true, false}, {"scratch", "/a,b", "", false, false}};
  nat.nat = true;
  nat.forwards = {{"web", "tcp", "", "", 8080, 80}, {"dns", "udp", "127.0.0.2", "10.0.2.15", 5353, 53},
                  {"unset", "tcp", "", "", 0, 22}};
  // The rules stay in place while `nat` is false, to show that the flag alone decides whether
  // there is a network device.
  no_nat.forwards = nat.forwards;
  CASE cases[] = {
      {"base", base,
       {"-m 256 -smp 2", "-machine pc,accel=tcg", "file=/d/disk.qcow2,format=qcow2,cache=writeback,if=ide",
        "-qmp unix:qmp.sock,server=on,wait=off", "-serial chardev:console",
        "file,id=console,append=on,path=/slot/vm/Logs/VBoxGuestConsole.log",
        "file,id=guestlog,append=on,path=/proc/self/fd/3 -serial chardev:guestlog",
        "-device pvpanic -action panic=pause"},
       {"if=floppy", "-netdev", "ahci", "-fsdev"}},
      {"sata", sata, {"if=none,id=disk0 -device ahci,id=ahci0 -device ide-hd,drive=disk0,bus=ahci0.0"}, {"if=ide"}},
      {"floppy", floppy, {"-drive file=/slot/vm_floppy_3.img,format=raw,if=floppy"}, {}},
      {"shared folders", shared,
       {"-fsdev local,id=fs0,path=/slot/shared,security_model=none -device virtio-9p-pci,fsdev=fs0,mount_tag=shared",
        "local,id=fs1,path=/a,,b,security_model=none,readonly=on", "mount_tag=scratch"},
       {}},
      {"nat", nat,
       {"-netdev user,id=net0,hostfwd=tcp:127.0.0.1:8080-:80,hostfwd=udp:127.0.0.2:5353-10.0.2.15:53 "
        "-device e1000,netdev=net0,id=nic0"},
       {":22"}},
      {"no nat", no_nat, {}, {"-netdev", "hostfwd"}},
  };
  for (const CASE& c : cases) {
    std::string line = joined(qemu_arguments(c.vm_spec, "/d/disk.qcow2"));
    for (const std::string& p : c.present) EXPECT_NE(line.find(p), std::string::npos) << c.what << ": " << p << "\n" << line;
    for (const std::string& a : c.absent) EXPECT_EQ(line.find(a), std::string::npos) << c.what << ": " << a << "\n" << line;
  }
}

TEST(QmpLines, FieldsAndReplies) {
  // An empty event means that the line has no such field at its top level or is cut off. Both
  // results and errors count as replies; the greeting does not.
  struct CASE {
    const char* line;
    const char* event;
    bool reply;
  } cases[] = {
      {R"({"timestamp": {"seconds": 1, "microseconds": 2}, "event": "STOP"})", "STOP", false},
      {R"({"return": {}})", "", true},
      {R"({"return": {"status": "running", "running": true}})", "", true},
      {R"({"error": {"class": "GenericError", "desc": "no \"event\": here"}})", "", true},
      // A key inside a value, and "return" deeper than the top.
      {R"({"event": "SHUTDOWN", "data": {"guest": true, "reason": "return"}})", "SHUTDOWN", false},
      {R"({"event": "X", "data": {"return": 1}})", "X", false},
      {R"({"QMP": {"version": {}, "capabilities": []}})", "", false},
      {R"({"event": "unterminated)", "", false},
  };
  for (const CASE& c : cases) {
    EXPECT_EQ(json_string_field(c.line, "event"), c.event) << c.line;
    EXPECT_EQ(qmp_is_reply(c.line), c.reply) << c.line;
  }
  EXPECT_EQ(json_string_field(R"({"desc": "a \"quoted\" \\ text"})", "desc"), "a \"quoted\" \\ text");
  // json_quote() escapes quotes and backslashes but drops the newline: a raw one would split the
  // command, as each command takes one line.
  EXPECT_EQ(json_quote("say \"hi\"\\\n"), "\"say \\\"hi\\\"\\\\\"");
}

// A server that speaks as QEMU does: the greeting, then for each command its
// reply with the command's id, events in between.
class FakeQemu {
 public:
  // The socket is bound and listening before the thread starts, so a client can connect as soon as
  // the constructor returns.
  explicit FakeQemu(const std::string& path) : path_(path) {
    listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    bind(listener_, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr);
    listen(listener_, 1);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeQemu() {
    // Waits for serve() to return, so a test must connect and then send quit or close its end, or
    // the join blocks.
    thread_.join();
    close(listener_);
  }
  // Filled by the server thread without a lock; the test reads it after quit's reply, when no more
  // commands are added.
  std::vector<std::string> received;

 private:
  void send(int fd, const std::string& text) {
    // A short write counts as a failure, since the client would see a cut line.
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void serve() {
    int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    // Greeting and the first event in two pieces, as a stream may cut them.
    send(fd, R"({"QMP": {"version": {}, "capabilities": []}})" "\n{\"event\": \"RE");
    // Holds bytes until a newline completes a command, because one read may bring part of a
    // command or several at once.
    std::string pending;
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
      pending.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        std::string cmd = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        received.push_back(cmd);
        std::string id = ", \"id\": " + json_quote(json_string_field(cmd, "id")) + "}\n";
        // Completes the event begun with the greeting, so the client has to join "RE" and "SUME"
        // across reads and keep the event although it awaits a reply.
        if (cmd.find("qmp_capabilities") != std::string::npos) send(fd, "SUME\"}\n{\"return\": {}" + id);
        if (cmd.find("\"stop\"") != std::string::npos) {
          // A late reply to an earlier command first: it is not this one's.
          send(fd, "{\"error\": {\"desc\": \"late\"}, \"id\": \"kavlor-1\"}\n");
          send(fd, "{\"return\": {}" + id + "{\"event\": \"STOP\"}\n");
        }
        if (cmd.find("set_link") != std::string::npos) {
          send(fd, R"({"error": {"class": "DeviceNotFound", "desc": "Device 'nic9' not found"})" + id);
        }
        // The event comes before the reply, and the connection closes right after, so the client's
        // next command meets a closed stream.
        if (cmd.find("quit") != std::string::npos) {
          send(fd, "{\"event\": \"SHUTDOWN\"}\n{\"return\": {}" + id);
          close(fd);
          return;
        }
      }
    }
    close(fd);
  }
  std::string path_;
  int listener_ = -1;
  std::thread thread_;
};

TEST(QmpClient, CommandsEventsAndErrorsAsQemuSendsThem) {
  TEMP_HOME t;
  std::string path = t.dir() + "/qmp.sock";
  FakeQemu qemu(path);
  QMP qmp;
  // connect() includes the capabilities exchange, which makes qmp_capabilities the first command
  // the server receives.
  ASSERT_EQ(qmp.connect(path, 5), 0);
  EXPECT_EQ(qmp.execute("stop", "", 5), 0);
  // wait_event() consumes the STOP event, which is why it is missing from the events taken at the
  // end.
  EXPECT_EQ(qmp.wait_event("STOP", 5), 0);
  std::string reply;
  // An error reply becomes a negative code, but its text is still handed back for the caller to
  // inspect.
  EXPECT_EQ(qmp.execute("set_link", R"({"name": "nic9", "up": false})", 5, &reply), ERR_INVALID_PARAM);
  EXPECT_NE(reply.find("DeviceNotFound"), std::string::npos);
  EXPECT_EQ(qmp.execute("quit", "", 5), 0);
  // The event before the capabilities' reply and the one before quit's.
  std::deque<std::string> events = qmp.take_events();
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.end()), (std::vector<std::string>{"RESUME", "SHUTDOWN"}));
  // The server is gone by now: the command fails with an I/O error, not a timeout, and the client
  // then counts as disconnected.
  EXPECT_EQ(qmp.execute("cont", "", 1), ERR_IO);
  EXPECT_FALSE(qmp.connected());
  EXPECT_EQ(qmp.wait_event("STOP", 0.1), ERR_IO);
  // The four are qmp_capabilities, stop, set_link and quit; the failed cont never arrives. Ids
  // count from 1, so set_link, the third, carries kavlor-3.
  ASSERT_EQ(qemu.received.size(), 4u);
  EXPECT_EQ(qemu.received[0], R"({"execute": "qmp_capabilities", "id": "kavlor-1"})");
  EXPECT_EQ(qemu.received[2],
            R"({"execute": "set_link", "arguments": {"name": "nic9", "up": false}, "id": "kavlor-3"})");
}

TEST(QmpClient, NoServerIsATimeout) {
  TEMP_HOME t;
  QMP qmp;
  EXPECT_EQ(qmp.connect(t.dir() + "/none.sock", 0.2), ERR_TIMEOUT);
  // 200 characters do not fit in a Unix socket address, so this fails as a connection error,
  // whereas an absent server is a timeout.
  EXPECT_EQ(qmp.connect(std::string(200, 'x'), 0.2), ERR_CONNECT);
}

}  // namespace
}  // namespace vboxsim
