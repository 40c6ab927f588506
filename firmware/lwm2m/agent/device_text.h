// The layouts and text rules of the device values that agents read through the kvax services:
// the text slots of NV items 50155 and 50200, and the forms of the information service's texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "lwm2m/common/agent.h"
#include "util/bytes.h"
#include "util/text.h"

namespace lwm2m::agent {

enum class NvTextItem : uint32_t { k50155 = 50155, k50200 = 50200 };

inline constexpr size_t kNvSlotSize = 65;
// A slot keeps its terminator.
inline constexpr size_t kNvSlotTextMax = kNvSlotSize - 1;
inline constexpr size_t kNvSlots = 3;
inline constexpr size_t kNvSections = 3;
// Item 50200 places its sections 130 bytes apart, so a third slot would be the next section's
// first: only two are used.
inline constexpr size_t kNvSectionStride = 2 * kNvSlotSize;
inline constexpr size_t kNvSectionSlots = 2;

using NvSlotText = util::FixedText<kNvSlotTextMax>;

// Item 50155 has no sections: pass section 0. Nothing for a slot that the item cannot hold.
std::optional<NvSlotText> nv_slot_text(util::Bytes item, NvTextItem id, size_t section,
                                       size_t slot);
// Clears the slot and writes the text, cut to the slot. False for a slot the item cannot hold.
bool set_nv_slot_text(util::MutableBytes item, NvTextItem id, size_t section, size_t slot,
                      std::string_view text);

// A one-digit software version number gains a leading "0".
util::FixedText<15> software_version_number(std::string_view version);
// The last 10 digits for the VZW agent, the last 25 for any other.
std::string_view msisdn_for(AgentId agent, std::string_view msisdn);
// The flag in the 34th character of the type identifier: 0, 1, or -1 for anything else.
int type_identifier_flag(std::string_view identifier);

}  // namespace lwm2m::agent
