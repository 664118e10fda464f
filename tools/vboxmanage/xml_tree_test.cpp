/*
 * Checks that trees, machine settings and session records survive being written and read back, and
 * that broken XML is refused. Some tests call the XML functions directly; the machine tests add
 * the conversion between MACHINE and tree on top, so a failure there alone points at that
 * conversion.
 */
#include "tools/vboxmanage/xml_tree.h"

#include <gtest/gtest.h>

#include "lib/error_numbers.h"
#include "tools/vboxmanage/model.h"

namespace vboxsim {
namespace {

TEST(XmlTree, RoundTripKeepsAttributesTextAndEscapes) {
  XML_NODE root;
  root.name = "VirtualBox";
  XML_NODE& m = root.add("Machine");
  m.set("name", "a \"quoted\" <name> & more");
  m.add("Description").text = "two\nlines";
  m.add("Empty");
  XML_NODE back;
  ASSERT_EQ(xml_read(xml_write(root), back), 0);
  // Ends the test if the element is missing, since the next lines dereference the pointer.
  ASSERT_NE(back.child("Machine"), nullptr);
  EXPECT_EQ(back.child("Machine")->attr("name"), "a \"quoted\" <name> & more");
  EXPECT_EQ(back.child("Machine")->child("Description")->text, "two\nlines");
  EXPECT_NE(back.child("Machine")->child("Empty"), nullptr);
}

TEST(XmlTree, RejectsBrokenDocuments) {
  // One fault each: no input, missing end tag, wrong end tag, unquoted value, second root,
  // unclosed quote, no element.
  const char* broken[] = {"", "<a>", "<a></b>", "<a x=1/>", "<a/><b/>", "<a x=\"1></a>", "text"};
  for (const char* text : broken) {
    SCOPED_TRACE(text);
    XML_NODE n;
    EXPECT_EQ(xml_read(text, n), ERR_XML_PARSE);
  }
}

TEST(XmlTree, CutSettingsFileNeverReadsAsAnotherMachine) {
  MACHINE m;
  m.uuid = "11111111-2222-4333-8444-555555555555";
  m.name = "vm";
  std::string text = xml_write(machine_to_xml(m));
  for (size_t len = 0; len < text.size(); len++) {
    XML_NODE n;
    MACHINE back;
    // A cut that loses only the final newline still parses, so success is allowed here as long as
    // the UUID is the right one.
    if (xml_read(text.substr(0, len), n) == 0 && machine_from_xml(n, back) == 0) {
      EXPECT_EQ(back.uuid, m.uuid);
    }
  }
}

TEST(Model, MachineRoundTrip) {
  MACHINE m;
  m.uuid = "11111111-2222-4333-8444-555555555555";
  m.name = "zivra_0123";
  m.current_snapshot = "aaaaaaaa-2222-4333-8444-555555555555";
  m.state_file = "/x/Snapshots/s.sav";
  m.hw.memory_mb = 2048;
  m.hw.cpus = 2;
  m.hw.description = "job";
  m.hw.nics[0].attachment = "nat";
  m.hw.nics[0].rules.push_back({"tcp_8080_80", "tcp", "127.0.0.1", "", 8080, 80});
  m.hw.controllers.push_back({"Hard Disk Controller", "SATA", "IntelAhci", 3, false, true});
  m.hw.attachments.push_back({"Hard Disk Controller", 0, 0, "HardDisk", "bbbbbbbb-2222-4333-8444-555555555555"});
  m.hw.shared_folders.push_back({"shared", "/slot/shared", "", true, false});
  // The limit is 2^40, too large for 32 bits, so narrowing on the way would show.
  m.hw.bandwidth_groups.push_back({"zivra_0123_net", "Network", 1099511627776ULL});
  SNAPSHOT s;
  s.uuid = m.current_snapshot;
  s.name = "zivra_60";
  s.hw = m.hw;
  // The copy is taken while s has no children, giving a tree two levels deep; its new UUID lets
  // the lookups below tell child from parent.
  s.children.push_back(s);
  s.children[0].uuid = "cccccccc-2222-4333-8444-555555555555";
  m.snapshots.push_back(s);
  XML_NODE n;
  ASSERT_EQ(xml_read(xml_write(machine_to_xml(m)), n), 0);
  MACHINE back;
  ASSERT_EQ(machine_from_xml(n, back), 0);
  // Comparing the written forms covers every field that machine_to_xml() writes, without an
  // equality operator.
  EXPECT_EQ(xml_write(machine_to_xml(back)), xml_write(machine_to_xml(m)));
  EXPECT_EQ(back.hw.bandwidth_groups[0].max_bytes_per_sec, 1099511627776ULL);
  EXPECT_EQ(back.find_snapshot("cccccccc-2222-4333-8444-555555555555")->name, "zivra_60");
  EXPECT_EQ(back.parent_of("cccccccc-2222-4333-8444-555555555555")->uuid, m.current_snapshot);
}

TEST(Model, SessionTextKeepsAMultiLineError) {
  SESSION s;
  s.pid = 42;
  s.state = "failed";
  s.rx_bytes = 12345678901ULL;
  s.error = "line one\nDetails: line two";
  SESSION back = session_from_text(session_to_text(s));
  EXPECT_EQ(back.pid, 42);
  EXPECT_EQ(back.state, "failed");
  EXPECT_EQ(back.rx_bytes, 12345678901ULL);
  EXPECT_EQ(back.error, s.error);
}

}  // namespace
}  // namespace vboxsim
