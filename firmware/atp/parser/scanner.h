// The scanner: takes a line apart, one command at a time. It needs no kernel.
#pragma once

#include <span>
#include <string_view>

#include "kvax/atp.h"

namespace atp {

// The host sees "ERROR" for each of these; the numbers appear in traces.
enum class ScanError {
  kNone = 0,
  kMissingLetter = -10,
  kEmptyName = -20,
  kSignAfterSet = -30,
  kSignAfterRead = -31,
  kSignAfterTest = -32,
  kOpenQuote = -37,
  kEmptySet = -38,
  kJunk = -39,
  kNotForwarded = -50,
};

// A command as its handler sees it, and the texts that `info` points into.
struct ScannedCommand {
  atp_cmd_info info = {};
  char text[KVAX_ATP_LINE_MAX] = {};
  char items[KVAX_ATP_LINE_MAX] = {};
};

class Scanner {
 public:
  constexpr Scanner() = default;
  // The line holds at most KVAX_ATP_LINE_MAX characters. Its names are put into upper case.
  explicit Scanner(std::span<char> line) : line_(line) {}

  size_t position() const { return position_; }

  // Skips what stands between commands. False at the end of the line.
  bool find_command();

  // The name, with its prefix, lies in `command` until read_arguments() is called.
  ScanError read_name(ScannedCommand& command, std::string_view& name);

  // Fills in everything but the name.
  ScanError read_arguments(ScannedCommand& command, bool allow_empty_set);

 private:
  bool at_end() const { return position_ == line_.size(); }
  template <typename Predicate>
  std::span<char> take_while(Predicate wanted);
  void skip_spaces();
  char take_upper();
  ScanError read_type(atp_cmd_info& info);
  ScanError read_parameters(ScannedCommand& command, bool allow_empty);

  std::span<char> line_;
  size_t position_ = 0;
  char prefix_ = 0;  // The first character of the last name.
};

}  // namespace atp
