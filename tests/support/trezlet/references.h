// What the tests compare with: published vectors and the openssl program.
#pragma once

#include <map>

#include "support/trezlet/client.h"

namespace trezlet::testing {

// One case, with the values that earlier cases of its file set and it did not.
struct Vector {
  Data operator[](const std::string& name) const { return hex(values.at(name)); }
  bool has(const std::string& name) const { return values.contains(name); }
  bool passes() const { return values.at("Result")[0] == 'P'; }

  std::string section;
  std::map<std::string, std::string> values;
};

// Files of "Name = value" lines under "[section]" lines. An empty line ends a case, provided that
// it has set `needed`. Paths are relative to the vectors' folder.
std::vector<Vector> read_vectors(const std::string& path, const std::string& needed);
// Files of "# Name:" lines, each followed by lines of bytes. The value `last` ends a case.
std::vector<Vector> read_pkcs1_vectors(const std::string& path, const std::string& last);

// Runs openssl in a folder of its own that holds `files`. Returns its output, or none if it fails.
Data openssl(const std::string& arguments, const std::map<std::string, Data>& files);

// ASN.1, for openssl's keys and signatures.
Data der(uint8_t tag, const Data& content);
Data der_integer(Data big_endian);
inline Data der_sequence(const Data& content) { return der(0x30, content); }
Data der_public_key(const Data& algorithm, const Data& key);

}  // namespace trezlet::testing
