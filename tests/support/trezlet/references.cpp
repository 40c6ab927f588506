/*
 * Supplies expected results: two parsers turn vector files into cases of named strings, a wrapper
 * runs the openssl program, and the DER helpers encode keys and signatures for it. Both parsers
 * keep one `current` case that is copied at the end of a case and not cleared, so values persist
 * until overwritten. A file that yields no case throws.
 */
#include "support/trezlet/references.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace trezlet::testing {
namespace {

std::string trim(const std::string& line) {
  const size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
}

// Ends with an empty line.
std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream file(VECTORS_FOLDER "/" + path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(trim(line));
  // The extra line closes a last case that has no blank line after it in the file.
  lines.emplace_back();
  return lines;
}

std::vector<Vector> at_least_one(std::vector<Vector> cases, const std::string& path) {
  if (cases.empty()) throw std::runtime_error("no vectors in " + path);
  return cases;
}

}  // namespace

std::vector<Vector> read_vectors(const std::string& path, const std::string& needed) {
  std::vector<Vector> cases;
  Vector current;
  bool complete = false;
  for (const std::string& line : read_lines(path)) {
    if (line.empty()) {
      if (complete) cases.push_back(current);
      complete = false;
    } else if (line[0] == '[') {
      current.section = line.substr(1, line.size() - 2);
    } else if (const size_t equals = line.find('='); line[0] != '#' && equals != line.npos) {
      const std::string name = trim(line.substr(0, equals));
      current.values[name] = trim(line.substr(equals + 1));
      // Only a case that set `needed` is stored, so blank lines after headers or in a row add
      // nothing.
      complete |= name == needed;
    }
  }
  return at_least_one(std::move(cases), path);
}

std::vector<Vector> read_pkcs1_vectors(const std::string& path, const std::string& last) {
  std::vector<Vector> cases;
  Vector current;
  std::string name;
  for (std::string line : read_lines(path)) {
    if (line.starts_with("# ") && line.ends_with(':')) {
      name = line.substr(2, line.size() - 3);
      current.values[name].clear();
    } else if (line.empty() || line[0] == '#') {
      if (name == last) cases.push_back(current);
      // Forgetting the name keeps repeated blank lines from storing the case twice and makes the
      // parser ignore stray text.
      name.clear();
    } else if (!name.empty()) {
      std::erase(line, ' ');
      current.values[name] += line;
    }
  }
  return at_least_one(std::move(cases), path);
}

Data openssl(const std::string& arguments, const std::map<std::string, Data>& files) {
  std::string folder = std::filesystem::temp_directory_path() / "trezlet-XXXXXX";
  if (!mkdtemp(folder.data())) throw std::runtime_error("no temporary folder");
  for (const auto& [name, bytes] : files) {
    std::ofstream(folder + "/" + name) << std::string(bytes.begin(), bytes.end());
  }
  const std::string command = "cd '" + folder + "' && openssl " + arguments + " >output";
  std::ostringstream output;
  // A nonzero exit leaves `output` empty, even if openssl had written something.
  if (std::system(command.c_str()) == 0) output << std::ifstream(folder + "/output").rdbuf();
  std::filesystem::remove_all(folder);
  return text(output.str());
}

Data der(uint8_t tag, const Data& content) {
  const size_t size = content.size();
  if (size < 0x80) return u8(tag) + u8(size) + content;
  if (size < 0x100) return u8(tag) + u8(0x81) + u8(size) + content;
  // Two length bytes reach up to 65535; a size of 300 is written as 82 01 2C.
  return u8(tag) + u8(0x82) + u8(size >> 8) + u8(size) + content;
}

Data der_integer(Data big_endian) {
  while (big_endian.size() > 1 && big_endian[0] == 0) big_endian.erase(big_endian.begin());
  // A set top bit would read as negative, so 80 becomes 00 80; the loop above leaves one byte, so
  // zero stays 00.
  return der(0x02, big_endian.at(0) & 0x80 ? u8(0) + big_endian : big_endian);
}

Data der_public_key(const Data& algorithm, const Data& key) {
  // The zero byte at the start of a bit string says that no bits of its last byte are unused.
  return der_sequence(der_sequence(algorithm) + der(0x03, u8(0) + key));
}

}  // namespace trezlet::testing
