// Where a GPU sits on the PCI bus, as the client reports it for CUDA devices.
#ifndef KAVLOR_LIB_PCI_INFO_H
#define KAVLOR_LIB_PCI_INFO_H

#include <cstdint>

struct TEXT_IO;
struct XML_PARSER;

struct PCI_INFO {
  bool present;  // the entry holds a device read from the file
  int32_t bus_id;
  int32_t device_id;
  int32_t domain_id;

  PCI_INFO() { clear(); }
  void clear();

  // Reads the inside of a `pci_info` element, the parser just after its
  // start tag. Returns 0 at "</pci_info>" (and marks the entry present),
  // ERR_XML_PARSE at end of input.
  int parse(XML_PARSER& xp);

  // Writes the `pci_info` block of the coprocessor list.
  void write(TEXT_IO& out) const;
};

#endif  // KAVLOR_LIB_PCI_INFO_H
