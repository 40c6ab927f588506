#include "atp/parser/scanner.h"

#include <algorithm>

#include "atp/util/atu.h"

namespace atp {
namespace {

constexpr std::string_view kExtendedPrefixes = "+$^*#";
constexpr std::string_view kBasicPrefixes = "&\\%";

bool is_one_of(char character, std::string_view set) {
  return set.find(character) != std::string_view::npos;
}

bool is_name_character(char character) {
  return atu_is_digit(character) || (atu_upper(character) >= 'A' && atu_upper(character) <= 'Z') ||
         is_one_of(character, "!%-./:_");
}

// Follows a text character by character.
struct Quotes {
  bool is_outside(char character, char wanted) {
    open ^= character == '"';
    return character == wanted && !open;
  }

  bool open = false;
};

void clear_items(ScannedCommand& command) {
  command.items[0] = '\0';
  command.info.text = command.text;
  command.info.text_length = 0;
  command.info.itemNum = 0;
  std::ranges::fill(command.info.item, &command.items[0]);
}

// A name stands before the text, so the text and a terminator always fit.
void store_items(std::span<const char> text, ScannedCommand& command) {
  if (text.empty()) return;
  atp_cmd_info& info = command.info;
  info.text_length = static_cast<uint16_t>(text.size());
  std::ranges::copy(text, command.text);
  char* const end = std::ranges::copy(text, command.items).out;
  *end = '\0';
  std::ranges::fill(info.item, end);

  info.item[info.itemNum++] = command.items;
  Quotes quotes;
  for (char* at = command.items; at != end && info.itemNum < KVAX_ATP_ITEMS_MAX; ++at) {
    if (!quotes.is_outside(*at, ',')) continue;
    *at = '\0';
    info.item[info.itemNum++] = at + 1;
  }
}

}  // namespace

template <typename Predicate>
std::span<char> Scanner::take_while(Predicate wanted) {
  const size_t start = position_;
  while (!at_end() && wanted(line_[position_])) ++position_;
  return line_.subspan(start, position_ - start);
}

void Scanner::skip_spaces() {
  take_while([](char character) { return character == ' '; });
}

char Scanner::take_upper() {
  char& character = line_[position_++];
  return character = atu_upper(character);
}

bool Scanner::find_command() {
  take_while([](char character) { return is_one_of(character, " ;"); });
  return !at_end();
}

ScanError Scanner::read_name(ScannedCommand& command, std::string_view& name) {
  char* end = command.items;
  *end++ = prefix_ = take_upper();
  if (is_one_of(prefix_, kBasicPrefixes)) {
    if (at_end()) return ScanError::kMissingLetter;
    *end++ = take_upper();
  } else if (is_one_of(prefix_, kExtendedPrefixes)) {
    skip_spaces();
    const std::span<char> letters = take_while(is_name_character);
    if (letters.empty()) return ScanError::kEmptyName;
    for (char& letter : letters) *end++ = letter = atu_upper(letter);
  }
  name = {command.items, end};
  return ScanError::kNone;
}

ScanError Scanner::read_arguments(ScannedCommand& command, bool allow_empty_set) {
  clear_items(command);
  command.info.type = KVAX_ATP_CMD_EXEC;
  if (!is_one_of(prefix_, kExtendedPrefixes)) {
    store_items(take_while(atu_is_digit), command);
    return ScanError::kNone;
  }
  ScanError error = read_type(command.info);
  if (error == ScanError::kNone && command.info.type == KVAX_ATP_CMD_SET) {
    error = read_parameters(command, allow_empty_set || prefix_ == '#');
  }
  if (error == ScanError::kNone && !at_end() && line_[position_++] != ';') return ScanError::kJunk;
  return error;
}

ScanError Scanner::read_type(atp_cmd_info& info) {
  for (const char sign : take_while([](char character) { return is_one_of(character, " =?"); })) {
    if (sign == ' ') continue;
    switch (info.type) {
      case KVAX_ATP_CMD_EXEC:
        info.type = sign == '=' ? KVAX_ATP_CMD_SET : KVAX_ATP_CMD_READ;
        break;
      case KVAX_ATP_CMD_SET:
        if (sign == '=') return ScanError::kSignAfterSet;
        info.type = KVAX_ATP_CMD_TEST;
        break;
      case KVAX_ATP_CMD_READ:
        return ScanError::kSignAfterRead;
      default:
        return ScanError::kSignAfterTest;
    }
  }
  return ScanError::kNone;
}

ScanError Scanner::read_parameters(ScannedCommand& command, bool allow_empty) {
  Quotes quotes;
  const auto text = take_while([&](char character) { return !quotes.is_outside(character, ';'); });
  if (quotes.open) return ScanError::kOpenQuote;
  if (text.empty() && !allow_empty) return ScanError::kEmptySet;
  if (text.empty()) command.info.type = KVAX_ATP_CMD_NOPAR;
  store_items(text, command);
  return ScanError::kNone;
}

}  // namespace atp
