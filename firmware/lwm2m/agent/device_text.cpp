#include "lwm2m/agent/device_text.h"

#include <algorithm>
#include <cstring>

namespace lwm2m::agent {
namespace {

constexpr size_t kVzwMsisdnDigits = 10;
constexpr size_t kMsisdnMax = 25;
constexpr size_t kTypeIdentifierLength = 34;
constexpr size_t kTypeFlagIndex = kTypeIdentifierLength - 1;

std::optional<size_t> slot_offset(NvTextItem id, size_t section, size_t slot) {
  switch (id) {
    case NvTextItem::k50155:
      if (section != 0 || slot >= kNvSlots) return std::nullopt;
      return slot * kNvSlotSize;
    case NvTextItem::k50200:
      if (section >= kNvSections || slot >= kNvSectionSlots) return std::nullopt;
      return section * kNvSectionStride + slot * kNvSlotSize;
  }
  return std::nullopt;
}

}  // namespace

std::optional<NvSlotText> nv_slot_text(util::Bytes item, NvTextItem id, size_t section,
                                       size_t slot) {
  const auto offset = slot_offset(id, section, slot);
  if (!offset || *offset + kNvSlotSize > item.size()) return std::nullopt;
  const auto bytes = item.subspan(*offset, kNvSlotTextMax);
  const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
  return NvSlotText(std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                     static_cast<size_t>(end - bytes.begin())));
}

bool set_nv_slot_text(util::MutableBytes item, NvTextItem id, size_t section, size_t slot,
                      std::string_view text) {
  const auto offset = slot_offset(id, section, slot);
  if (!offset || *offset + kNvSlotSize > item.size()) return false;
  const auto bytes = item.subspan(*offset, kNvSlotSize);
  std::fill(bytes.begin(), bytes.end(), uint8_t{0});
  const size_t length = std::min(text.size(), kNvSlotTextMax);
  std::memcpy(bytes.data(), text.data(), length);
  return true;
}

util::FixedText<15> software_version_number(std::string_view version) {
  util::FixedText<15> number;
  if (version.size() == 1) number.append('0');
  number.append(version);
  return number;
}

std::string_view msisdn_for(AgentId agent, std::string_view msisdn) {
  const size_t keep = agent == AgentId::kVzw ? kVzwMsisdnDigits : kMsisdnMax;
  return msisdn.size() > keep ? msisdn.substr(msisdn.size() - keep) : msisdn;
}

int type_identifier_flag(std::string_view identifier) {
  if (identifier.size() != kTypeIdentifierLength) return -1;
  switch (identifier[kTypeFlagIndex]) {
    case '0':
      return 0;
    case '1':
      return 1;
    default:
      return -1;
  }
}

}  // namespace lwm2m::agent
