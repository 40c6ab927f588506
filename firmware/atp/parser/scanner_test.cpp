#include "atp/parser/scanner.h"

#include <gtest/gtest.h>

#include <string>

#include "atp/parser/line.h"

namespace {

using atp::ScanError;
using atp::State;

// Each completed line, in brackets.
std::string collect(std::string_view input) {
  atp::Line line;
  std::string lines;
  State state = State::kIdle;
  for (const char character : input) {
    state = line.collect(state, static_cast<uint8_t>(character));
    if (state != State::kComplete) continue;
    lines += "[" + std::string(line.view()) + "]";
    state = State::kIdle;
  }
  return lines;
}

// Each command as NAME:TYPE<ITEM>..., then the error that ended the line.
std::string scan(std::string line, bool allow_empty_set = false) {
  static atp::ScannedCommand command;
  atp::Scanner scanner(line);
  std::string out;
  while (scanner.find_command()) {
    std::string_view name;
    ScanError error = scanner.read_name(command, name);
    const std::string kept(name);
    if (error == ScanError::kNone) error = scanner.read_arguments(command, allow_empty_set);
    if (!out.empty()) out += ' ';
    if (error != ScanError::kNone) return out + std::to_string(static_cast<int>(error));
    out += kept + ':' + "SRTEN"[command.info.type];
    for (size_t i = 0; i < command.info.itemNum; ++i)
      out += '<' + std::string(command.info.item[i]) + '>';
  }
  return out;
}

TEST(Line, CollectsEditsAndRepeats) {
  const std::pair<const char*, const char*> kCases[] = {
      {"AT\r", "[]"},
      {"\nxaT+x\r\nat#y\r", "[+x][#y]"},
      {"AAT+X\r", ""},
      {"A/", "[]"},
      {"AT+X\rA/a/AT#/", "[+X][+X][+X][+X]"},
      {"AT#\rAT##\rAT#\b+\r", "[#][##][+]"},
      {"AT+XY\b\x01\x1FZ\x01\r", "[+XZ\x01]"},
      {"AT+X\b\xE9\r", "[+\xE9]"},
      {"AT+X\rAT\b/AT\bT+Y\r", "[+X][+X][+Y]"},
      // What was typed and erased again before a repeat is no part of it.
      {"AT+X\rATE\b\b/", "[+X][+X]"},
      {"AT+XYZ\rATAB\x7F\x7F\x7F/AT#/", "[+XYZ][+XYZ][+XYZ]"},
      {"AT+X\rATABCDEF\b\b\b\b\b\b\b/", "[+X][+X]"},
      // A terminal's Backspace key sends DEL.
      {"AT+XY\x7F\x01Z\r", "[+XZ]"},
      {"AT\x7FT+Y\x7F\x7F\x7F\x7F"
       "AT+Z\r",
       "[+Z]"},
  };
  for (const auto& [input, lines] : kCases) EXPECT_EQ(collect(input), lines) << input;
}

TEST(Line, IsCutAtItsLimit) {
  const std::string full(KVAX_ATP_LINE_MAX, 'x');
  EXPECT_EQ(collect("AT" + full + "yz\r"), "[" + full + "]");
}

TEST(Scanner, TakesLinesApart) {
  const std::pair<const char*, const char*> kCases[] = {
      {" ; ;", ""},
      {"+ifc;+IFC?; + x = ? ;#a_b.c=Ab", "+IFC:E +IFC:R +X:T #A_B.C:S<Ab>"},
      {"e0v12&k3\\q=?", "E:E<0> V:E<12> &K:E<3> \\Q:E =:E ?:E"},
      {"+X=1,2;E", "+X:S<1><2> E:E"},
      {R"($X=a,"b,;c",,d,)", R"($X:S<a><"b,;c"><><d><>)"},
      {"#X=;+Y=", "#X:N -38"},
      {"E&", "E:E -10"},
      {"+", "-20"},
      {"#=1", "-20"},
      {"+X==1", "-30"},
      {"+X?=1", "-31"},
      {"+X=??", "-32"},
      {R"(+X="a;+Y)", "-37"},
      {"+X?a", "-39"},
      {"+X,", "-39"},
  };
  for (const auto& [line, commands] : kCases) EXPECT_EQ(scan(line), commands) << line;
  EXPECT_EQ(scan("+Y=", true), "+Y:N");
}

TEST(Scanner, TheLastItemHoldsTheRest) {
  std::string items;
  for (int i = 1; i < KVAX_ATP_ITEMS_MAX; ++i) items += "<>";
  EXPECT_EQ(scan("+X=" + std::string(40, ',')), "+X:S" + items + "<,,,,,,,,,>");
}

}  // namespace
