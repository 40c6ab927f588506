// Packages and CNV files for tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "installer/package/package.h"

namespace wzk::testing {

inline Bytes to_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Every third byte needs escaping on the line.
Bytes awkward_bytes(size_t size);

struct SampleElement {
  ElementType type;
  Bytes data;
  std::string name;
  std::string path;
  bool erase = false;
};

// With a program and the marker in front of the elements.
Bytes make_package(std::vector<SampleElement> elements, int version = 2);
// Mends the checksum after a test has changed a record.
void reseal_package(Bytes& package);
size_t table_offset(const Bytes& package);

using NvItems = std::map<uint16_t, Bytes>;
using Files = std::map<std::string, Bytes>;

Bytes make_cnv(const NvItems& items, const Files& files = {});

}  // namespace wzk::testing
