#include "simulator/modem/i2c_memory.h"

#include <array>
#include <charconv>
#include <map>
#include <string>
#include <vector>

#include "platform/linux/control.h"
#include "simulator/modem/at_parser.h"

namespace modem {
namespace {

namespace host = platform::host;

constexpr size_t kMemorySize = 256;
constexpr size_t kMaxTransfer = 16;
constexpr size_t kShownBytes = 16;

using Memory = std::array<uint8_t, kMemorySize>;

std::map<uint32_t, Memory>& devices() {
  static auto& table = *new std::map<uint32_t, Memory>;
  return table;
}

struct Transfer {
  uint32_t address;
  uint32_t first_register;
  uint32_t length;
  std::string_view data;  // Hexadecimal; a write's only.
};

std::optional<uint32_t> field(std::string_view& text, int base) {
  const std::string_view word = text.substr(0, text.find(','));
  text.remove_prefix(std::min(text.size(), word.size() + 1));
  uint32_t value = 0;
  const auto end = word.data() + word.size();
  if (word.empty() || std::from_chars(word.data(), end, value, base).ptr != end)
    return std::nullopt;
  return value;
}

// "SDA,SCL,ADDRESS,REGISTER,LENGTH[,DATA]"
std::optional<Transfer> parse(std::string_view text) {
  const auto sda = field(text, 10);
  const auto scl = field(text, 10);
  const auto address = field(text, 16);
  const auto first_register = field(text, 16);
  const auto length = field(text, 10);
  if (!sda || !scl || !address || !first_register || !length || *length == 0) return std::nullopt;
  if (*first_register + *length > kMemorySize) return std::nullopt;
  return Transfer{*address, *first_register, *length, text};
}

std::optional<std::string> write(std::string_view text) {
  const auto transfer = parse(text);
  if (!transfer || transfer->data.size() != 2 * transfer->length) return std::nullopt;
  Memory& memory = devices()[transfer->address];
  for (uint32_t i = 0; i < transfer->length; ++i) {
    const char* pair = transfer->data.data() + 2 * i;
    if (std::from_chars(pair, pair + 2, memory[transfer->first_register + i], 16).ptr != pair + 2) {
      return std::nullopt;
    }
  }
  return "OK";
}

std::optional<std::string> read(std::string_view text) {
  const auto transfer = parse(text);
  if (!transfer || !transfer->data.empty()) return std::nullopt;
  const Memory& memory = devices()[transfer->address];
  const size_t length = std::min<size_t>(transfer->length, kMaxTransfer);
  return host::to_hex(
      {reinterpret_cast<const char*>(memory.data() + transfer->first_register), length});
}

std::optional<host::Reply> show(host::Arguments& arguments) {
  const auto address = arguments.number<uint32_t>();
  if (!address) return std::nullopt;
  const Memory& memory = devices()[*address];
  return host::Reply{true,
                     host::to_hex({reinterpret_cast<const char*>(memory.data()), kShownBytes})};
}

const host::ControlCommand kShow("i2c", "ADDRESS", show);

}  // namespace

void add_i2c_commands() {
  at::add_typed_command(at::TypedCode::kI2cWrite, write);
  at::add_typed_command(at::TypedCode::kI2cRead, read);
}

}  // namespace modem
