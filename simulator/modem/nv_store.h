// The modem's NV items, as the files DIR/modem/nv/NUMBER.bin. A power cut never tears one.
//
// Control command: `nv ITEM [HEX|erase]` gives, sets or erases an item.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace modem::nv {

using Item = uint32_t;

// Items hold bytes of any value.
std::optional<std::string> read(Item item);
bool write(Item item, std::string_view value);
void erase(Item item);
// In rising order.
std::vector<Item> stored_items();

inline constexpr Item kImei = 550;

// The digits of item 550; nothing when it is missing.
std::optional<std::string> imei();
// Stores 15 digits as item 550; false for anything else.
bool set_imei(std::string_view digits);

// Gives a modem that has no store yet an IMEI of its own. An item that was erased stays erased.
void provision();

}  // namespace modem::nv
