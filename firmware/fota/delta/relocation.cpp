#include "fota/delta/relocation.h"

namespace fota::delta {
namespace {

using MovedBlock = Relocation::MovedBlock;
using Region = Relocation::Region;

constexpr uint8_t kLastAddressMode = 3;
constexpr uint8_t kThumbMode = 4;
constexpr uint8_t kArmMode = 5;
constexpr uint32_t kWordSize = 4;

Status read_table(Allocator& ram, Stream& in, std::span<MovedBlock>& blocks) {
  // The hints would speed up a search that is short enough without them.
  const uint16_t count = in.u16();
  in.u32();
  const uint16_t hints = in.u16();
  in.seek(in.position() + (count + hints) * kWordSize);

  QX_TRY(ram.allocate(blocks, count));
  for (const auto column : {&MovedBlock::target, &MovedBlock::source, &MovedBlock::length}) {
    for (MovedBlock& block : blocks) block.*column = in.u32();
  }
  std::ranges::sort(blocks, {}, &MovedBlock::source);
  return in.status();
}

// How far the byte at a source offset moves, modulo 2^32.
std::optional<uint32_t> movement(const Region& region, uint32_t offset) {
  for (const std::span<MovedBlock> blocks : region.tables) {
    const auto next = std::ranges::upper_bound(blocks, offset, {}, &MovedBlock::source);
    if (next == blocks.begin()) continue;
    const MovedBlock& block = next[-1];
    if (offset - block.source < block.length) return block.target - block.source;
  }
  return std::nullopt;
}

constexpr uint32_t sign_extend(uint32_t value, int bits) {
  const uint32_t sign = 1u << (bits - 1);
  return ((value & (2 * sign - 1)) ^ sign) - sign;
}

constexpr bool fits(uint32_t value, int bits) { return sign_extend(value, bits) == value; }

// A place where an instruction may begin, with at least a word of code from there on.
struct Site {
  const Region& region;
  MutableBytes code;
  uint32_t source;

  uint32_t word(size_t at = 0) const { return *util::ByteReader(code.subspan(at)).le32(); }
  void store(uint32_t value, size_t at = 0) const {
    util::ByteWriter(code.subspan(at)).le32(value);
  }

  // The new displacement from `origin`, if both ends lie in moved blocks.
  std::optional<uint32_t> redirect(uint32_t origin, uint32_t displacement) const {
    const auto here = movement(region, source);
    const auto there = movement(region, origin + displacement);
    if (!here || !there) return std::nullopt;
    return displacement + *there - *here;
  }
};

// Each of these adjusts what it recognises and returns the number of bytes to go on by.

uint32_t adjust_address(const Site& site) {
  const auto moved = movement(site.region, site.word() - site.region.base);
  if (!moved) return 2;
  site.store(site.word() + *moved);
  return kWordSize;
}

// BL and BLX: 11110 S imm10, then 11 J1 x J2 imm11, where J = not(I xor S).
uint32_t adjust_thumb(const Site& site) {
  constexpr uint32_t kOpcodeMask = 0xC000F800, kOpcode = 0xC000F000, kStaysThumb = 1u << 28;
  constexpr int kBits = 25;
  const uint32_t word = site.word();
  if ((word & kOpcodeMask) != kOpcode) return 2;

  const uint32_t sign = word >> 10 & 1;
  const uint32_t i1 = (word >> 29 & 1) == sign, i2 = (word >> 27 & 1) == sign;
  const uint32_t old =
      sign << 24 | i1 << 23 | i2 << 22 | (word & 0x3FF) << 12 | (word >> 15 & 0xFFE);
  const uint32_t alignment = word & kStaysThumb ? 2 : kWordSize;
  const auto value = site.redirect((site.source + 4) & -alignment, sign_extend(old, kBits));
  if (value && fits(*value, kBits) && *value % alignment == 0) {
    const uint32_t new_sign = *value >> 24 & 1;
    const uint32_t j1 = (*value >> 23 & 1) == new_sign, j2 = (*value >> 22 & 1) == new_sign;
    site.store((word & (kOpcodeMask | kStaysThumb)) | j1 << 29 | j2 << 27 | (*value & 0xFFE) << 15 |
               new_sign << 10 | (*value >> 12 & 0x3FF));
  }
  return kWordSize;
}

uint32_t adjust_arm(const Site& site) {
  constexpr uint32_t kBranchMask = 0x0E000000, kBranch = 0x0A000000, kBranchField = 0x00FFFFFF;
  constexpr uint32_t kLoadMask = 0x0F5F0000, kLoad = 0x051F0000, kLoadField = 0xFFF;
  constexpr uint32_t kUpward = 1u << 23;
  constexpr int kBranchBits = 26;
  const uint32_t word = site.word();
  const uint32_t origin = site.source + 8;

  if ((word & kBranchMask) == kBranch) {
    const auto value = site.redirect(origin, sign_extend(word << 2, kBranchBits));
    if (value && fits(*value, kBranchBits) && *value % kWordSize == 0) {
      site.store((word & ~kBranchField) | (*value >> 2 & kBranchField));
    }
  } else if ((word & kLoadMask) == kLoad) {
    const uint32_t old = word & kUpward ? word & kLoadField : -(word & kLoadField);
    const uint32_t value = site.redirect(origin, old).value_or(old);
    const bool upward = static_cast<int32_t>(value) >= 0;
    const uint32_t distance = upward ? value : -value;
    if (value != old && distance <= kLoadField) {
      site.store((word & ~(kLoadField | kUpward)) | (upward ? kUpward : 0) | distance);
    }
  }
  return kWordSize;
}

constexpr uint8_t kCall = 0xE8, kJump = 0xE9, kTwoByteOpcode = 0x0F;

// Most bytes of x86 code begin no jump or call; they are passed over without building a site.
uint32_t skip_x86(Bytes code) {
  const auto begins = [](uint8_t byte) {
    return byte == kCall || byte == kJump || byte == kTwoByteOpcode;
  };
  return static_cast<uint32_t>(std::ranges::find_if(code, begins) - code.begin());
}

uint32_t adjust_x86(const Site& site) {
  constexpr uint8_t kConditionalJumps = 0x80;
  const bool plain = site.code[0] == kCall || site.code[0] == kJump;
  const bool conditional =
      site.code[0] == kTwoByteOpcode && (site.code[1] & 0xF0) == kConditionalJumps;
  const uint32_t field = plain ? 1 : 2;
  const uint32_t length = field + kWordSize;
  if ((!plain && !conditional) || site.code.size() < length) return 1;

  const auto value = site.redirect(site.source + length, site.word(field));
  if (!value) return 1;  // more likely data than an instruction
  site.store(*value, field);
  return length;
}

struct InstructionSet {
  uint32_t alignment;
  uint32_t (*adjust)(const Site&);
  uint32_t (*skip)(Bytes) = nullptr;  // the bytes at the start that begin nothing to adjust
};

constexpr InstructionSet instruction_set(uint8_t mode) {
  if (mode <= kLastAddressMode) return {2, adjust_address};
  if (mode == kThumbMode) return {2, adjust_thumb};
  if (mode == kArmMode) return {kWordSize, adjust_arm};
  return {1, adjust_x86, skip_x86};
}

}  // namespace

Status Relocation::read(Allocator& ram, Stream& in) {
  while (const uint8_t byte = in.u8()) {
    QX_TRY(ram.append(regions_, {.mode = static_cast<uint8_t>(byte >> 4),
                                 .table_count = static_cast<uint8_t>(byte & 0x0F)}));
  }
  uint32_t previous_end = 0;
  for (Region& region : regions_) {
    const uint32_t section_address = in.u32();
    QX_TRY(ram.allocate(region.tables, region.table_count));
    for (auto& table : region.tables) QX_TRY(read_table(ram, in, table));

    if (section_address == 0) {
      region.begin = previous_end;
      region.end = UINT32_MAX;
    } else {
      region.base = in.u32() + section_address;
      region.begin = in.u32();
      region.end = region.begin + in.u32();
    }
    previous_end = region.end;
  }
  return in.status();
}

void Relocation::adjust(MutableBytes code, uint32_t source, uint32_t target) const {
  for (const Region& region : regions_) {
    const uint32_t begin = std::max(target, region.begin);
    const uint32_t end = std::min(target + size32(code), region.end);
    if (region.mode == 0 || begin >= end) continue;

    const InstructionSet set = instruction_set(region.mode);
    for (uint32_t at = begin + -begin % set.alignment; at + kWordSize <= end;) {
      if (set.skip) {
        at += set.skip(code.subspan(at - target, end - at));
        if (at + kWordSize > end) break;
      }
      at += set.adjust({region, code.subspan(at - target, end - at), source + at - target});
    }
  }
}

}  // namespace fota::delta
