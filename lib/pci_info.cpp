/*
 * Resets, reads and writes the PCI position of one device.
 */
#include "lib/pci_info.h"

#include "lib/error_numbers.h"
#include "lib/xml_parser.h"

void PCI_INFO::clear() {
  present = false;
  bus_id = 0;
  device_id = 0;
  domain_id = 0;
}

// If the input ends early, present keeps its old value, though numbers already read stay stored.
int PCI_INFO::parse(XML_PARSER& xp) {
  while (!xp.next_token()) {
    if (xp.token_is("/pci_info")) {
      present = true;
      return 0;
    }
    if (xp.parse_int("bus_id", bus_id)) continue;
    if (xp.parse_int("device_id", device_id)) continue;
    if (xp.parse_int("domain_id", domain_id)) continue;
  }
  return ERR_XML_PARSE;
}

// present is neither checked nor written, so the caller decides whether a block belongs in the
// output.
void PCI_INFO::write(TEXT_IO& out) const {
  out.print("<pci_info>\n"
            "   <bus_id>%d</bus_id>\n"
            "   <device_id>%d</device_id>\n"
            "   <domain_id>%d</domain_id>\n"
            "</pci_info>\n",
            bus_id, device_id, domain_id);
}
