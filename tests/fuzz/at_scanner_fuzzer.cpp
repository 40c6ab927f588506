// A host's bytes, through the line collector, the scanner and the checks of the parameters.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "atp/parser/line.h"
#include "atp/parser/scanner.h"
#include "atp/util/atu.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// An item decodes into as many bytes as it was counted to hold, into a buffer of just that size.
void check_item(std::string_view item) {
  constexpr AtuEscapes kModes[] = {AtuEscapes::kAscii, AtuEscapes::kPrintable, AtuEscapes::kAnyByte,
                                   AtuEscapes::kGsm, AtuEscapes::kSevenBit};
  for (const AtuEscapes mode : kModes) {
    std::vector<char> out(atu_count_decoded(item, mode) + 1);
    const auto plain = atu_param_unquote(item, out, mode);
    require(!plain || plain->size() + 1 == out.size());
  }
  size_t end = 0;
  if (atu_parse_hex(item, end)) require(end <= item.size());
  atu_check_datetime(item);
  std::vector<char> number(item.size() + 2);
  require(atu_number_international(item, number).has_value());
}

// With their commas put back, the items are the parameter text.
void check(const atp_cmd_info& info) {
  require(info.itemNum <= KVAX_ATP_ITEMS_MAX && info.type <= KVAX_ATP_CMD_NOPAR);
  std::string joined;
  for (size_t i = 0; i < KVAX_ATP_ITEMS_MAX; ++i) {
    if (i > 0 && i < info.itemNum) joined += ',';
    joined += info.item[i];
    if (i < info.itemNum) check_item(info.item[i]);
  }
  const std::string_view text(info.text, info.text_length);
  require(joined == text || text.find('\0') != std::string_view::npos);
}

void scan(std::string_view text) {
  static const auto command = std::make_unique<atp::ScannedCommand>();
  std::vector<char> line(text.begin(), text.end());  // Of just that size, to show any overrun.
  atp::Scanner scanner(line);
  while (scanner.find_command()) {
    const size_t start = scanner.position();
    std::string_view name;
    if (scanner.read_name(*command, name) != atp::ScanError::kNone) return;
    if (scanner.read_arguments(*command, start % 2 == 0) != atp::ScanError::kNone) return;
    require(!name.empty() && scanner.position() > start && scanner.position() <= line.size());
    check(command->info);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto line = std::make_unique<atp::Line>();
  atp::State state = atp::State::kIdle;
  for (const uint8_t character : std::span(data, size)) {
    state = line->collect(state, character);
    if (state != atp::State::kComplete) continue;
    require(line->view().size() <= KVAX_ATP_LINE_MAX);
    scan(line->view());
    state = atp::State::kIdle;
  }
  return 0;
}
