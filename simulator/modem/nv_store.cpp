#include "simulator/modem/nv_store.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>

#include "platform/linux/board.h"
#include "platform/linux/control.h"
#include "platform/system.h"
#include "simulator/modem/bcd.h"

namespace modem::nv {
namespace {

namespace fs = std::filesystem;
namespace host = platform::host;

// Item 550 is a length byte, then a type nibble and the 15 digits, padded to a classic item.
constexpr size_t kClassicItemSize = 128;
constexpr size_t kImeiBytes = 8;
constexpr char kImeiType = 'A';
constexpr std::string_view kTypeAllocationCode = "35452000";

fs::path store() { return host::folder() / "modem" / "nv"; }

fs::path file_of(Item item) { return store() / (std::to_string(item) + ".bin"); }

char luhn_digit(std::string_view digits) {
  int sum = 0;
  for (size_t i = 0; i < digits.size(); ++i) {
    const int weighted = (digits[i] - '0') * (i % 2 == 0 ? 1 : 2);
    sum += weighted / 10 + weighted % 10;
  }
  return static_cast<char>('0' + (10 - sum % 10) % 10);
}

std::string new_imei() {
  std::array<uint8_t, 6> serial;
  platform::random_bytes(serial);
  std::string digits(kTypeAllocationCode);
  for (const uint8_t byte : serial) digits += static_cast<char>('0' + byte % 10);
  return digits + luhn_digit(digits);
}

std::optional<host::Reply> item_command(host::Arguments& arguments) {
  const auto item = arguments.number<Item>();
  if (!item) return std::nullopt;
  if (arguments.empty()) {
    const auto value = read(*item);
    return value ? host::Reply{true, host::to_hex(*value)} : host::Reply{false, "not stored"};
  }
  if (host::Arguments(arguments).word() == "erase") {
    erase(*item);
    return host::Reply{};
  }
  const auto value = arguments.hex();
  if (!value) return std::nullopt;
  return host::Reply{write(*item, *value)};
}

const host::ControlCommand kItemCommand("nv", "ITEM [HEX|erase]", item_command);

}  // namespace

std::optional<std::string> read(Item item) {
  std::ifstream file(file_of(item), std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

bool write(Item item, std::string_view value) {
  std::error_code error;
  fs::create_directories(store(), error);
  const fs::path draft = store().replace_extension(".new");
  if (!(std::ofstream(draft, std::ios::binary) << value << std::flush)) return false;
  fs::rename(draft, file_of(item), error);
  return !error;
}

void erase(Item item) {
  std::error_code ignored;
  fs::remove(file_of(item), ignored);
}

std::vector<Item> stored_items() {
  std::vector<Item> items;
  std::error_code ignored;
  for (const fs::directory_entry& entry : fs::directory_iterator(store(), ignored)) {
    const std::string stem = entry.path().stem();
    if (const auto item = host::Arguments(stem).number<Item>()) items.push_back(*item);
  }
  std::sort(items.begin(), items.end());
  return items;
}

std::optional<std::string> imei() {
  const auto value = read(kImei);
  if (!value || value->size() <= kImeiBytes) return std::nullopt;
  return from_bcd(value->substr(1, kImeiBytes)).substr(1);
}

bool set_imei(std::string_view digits) {
  constexpr size_t kImeiDigits = 15;
  if (digits.size() != kImeiDigits ||
      !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  std::string value = char{kImeiBytes} + to_bcd(kImeiType + std::string(digits));
  value.resize(kClassicItemSize);
  return write(kImei, value);
}

void provision() {
  if (!fs::exists(store())) set_imei(new_imei());
}

}  // namespace modem::nv
