#include "delta/moved_code.h"

#include <algorithm>
#include <cstdlib>

namespace delta_maker {
namespace {

constexpr uint32_t kShortestBlock = 48;
constexpr uint32_t kWidestGapInBlock = 1024;
constexpr size_t kMostBlocks = 0xFFFF;

uint32_t bits(uint32_t word, int high, int low) { return word << (31 - high) >> (31 - high + low); }

uint32_t with_bits(uint32_t word, int high, int low, int64_t value) {
  const uint32_t mask = bits(UINT32_MAX, high, low) << low;
  return (word & ~mask) | (static_cast<uint32_t>(value) << low & mask);
}

int64_t as_signed(uint32_t field, int width) {
  return field >> (width - 1) ? field - (int64_t{1} << width) : field;
}

bool within(int64_t value, int width) {
  return -(int64_t{1} << (width - 1)) <= value && value < int64_t{1} << (width - 1);
}

}  // namespace

// Where blocks overlap in the source, the longest is the one that moved.
MovedCode::MovedCode(Code code, uint32_t load_address, const std::vector<Copy>& copies)
    : code_(code), load_address_(load_address) {
  if (code == Code::kNone) return;
  std::vector<Copy> candidates = joined(copies, kWidestGapInBlock);
  std::ranges::stable_sort(candidates, std::greater{}, &Copy::length);
  for (Copy block : candidates) {
    if (block.length < kShortestBlock || blocks_.size() == kMostBlocks) break;
    auto other = blocks_.upper_bound(block.source);
    for (; other != blocks_.end() && other->second.source <= block.source; ++other) {
      const uint32_t taken = std::min(block.length, other->second.source_end() - block.source);
      block = {block.source + taken, block.target + taken, block.length - taken};
    }
    if (other != blocks_.end())
      block.length = std::min(block.length, other->second.source - block.source);
    if (block.length >= kShortestBlock) blocks_.emplace(block.source_end(), block);
  }
}

void MovedCode::write_table(Output& out, uint32_t target_size) const {
  constexpr uint32_t kOneTable = 1;
  if (code_ == Code::kNone) {
    out.u8(0);
    return;
  }
  out.u8(static_cast<uint32_t>(code_) << 4 | kOneTable).u8(0).u32(load_address_);
  out.u16(size_of(blocks_)).u32(0).u16(0);
  for (size_t hint = 0; hint < blocks_.size(); ++hint) out.u32(0);
  for (const auto& [end, block] : blocks_) out.u32(block.target);
  for (const auto& [end, block] : blocks_) out.u32(block.source);
  for (const auto& [end, block] : blocks_) out.u32(block.length);
  if (load_address_ != 0) out.u32(0).u32(0).u32(target_size);
}

uint32_t MovedCode::engine_ram() const { return size_of(blocks_) * 12; }

std::optional<int64_t> MovedCode::new_offset(int64_t old_offset) const {
  const auto found = blocks_.upper_bound(old_offset);
  if (found == blocks_.end() || old_offset < found->second.source) return std::nullopt;
  return old_offset - found->second.source + found->second.target;
}

std::optional<int64_t> MovedCode::stretch(int64_t from, int64_t to) const {
  const auto new_from = new_offset(from);
  const auto new_to = new_offset(to);
  if (!new_from || !new_to) return std::nullopt;
  return (*new_to - *new_from) - (to - from);
}

void MovedCode::predict(const Copy& copy, std::span<uint8_t> bytes) const {
  if (code_ == Code::kNone) return;
  const uint32_t step = code_ == Code::kX86 ? 1 : code_ == Code::kArm ? 4 : 2;
  for (uint32_t i = (step - copy.target % step) % step; i + 4 <= bytes.size();) {
    const std::span<uint8_t> rest = bytes.subspan(i);
    const uint32_t at = copy.source + i;
    const uint32_t found = code_ == Code::kAddresses ? predict_address(rest)
                           : code_ == Code::kThumb   ? predict_thumb(rest, at)
                           : code_ == Code::kArm     ? predict_arm(rest, at)
                                                     : predict_x86(rest, at);
    i += std::max(found, step);
  }
}

uint32_t MovedCode::predict_address(std::span<uint8_t> bytes) const {
  const auto offset = new_offset(word_at(bytes, 0) - load_address_);
  if (!offset) return 0;
  set_word(bytes, 0, static_cast<uint32_t>(*offset) + load_address_);
  return 4;
}

uint32_t MovedCode::predict_thumb(std::span<uint8_t> bytes, int64_t at) const {
  uint32_t first = bits(word_at(bytes, 0), 15, 0);
  uint32_t second = bits(word_at(bytes, 0), 31, 16);
  if (bits(first, 15, 11) != 0b11110 || bits(second, 15, 14) != 0b11) return 0;

  const bool to_arm = bits(second, 12, 12) == 0;
  const uint32_t negative = bits(first, 10, 10);
  const uint32_t top = (bits(second, 13, 13) << 1 | bits(second, 11, 11)) ^ (negative ? 0 : 0b11);
  const int64_t distance =
      2 * as_signed(negative << 23 | top << 21 | bits(first, 9, 0) << 11 | bits(second, 10, 0), 24);
  const int64_t granule = to_arm ? 4 : 2;
  const auto growth = stretch(at, (at + 4) / granule * granule + distance);
  if (!growth) return 4;

  const int64_t wanted = distance + *growth;
  if (!within(wanted, 25) || wanted % granule != 0) return 4;
  const int64_t new_top = wanted >> 22 ^ (wanted < 0 ? 0 : 0b11);
  first = with_bits(with_bits(first, 9, 0, wanted >> 12), 10, 10, wanted < 0);
  second = with_bits(second, 10, 0, wanted >> 1);
  second = with_bits(with_bits(second, 11, 11, new_top), 13, 13, new_top >> 1);
  set_word(bytes, 0, second << 16 | first);
  return 4;
}

uint32_t MovedCode::predict_arm(std::span<uint8_t> bytes, int64_t at) const {
  const uint32_t word = word_at(bytes, 0);
  const bool branch = bits(word, 27, 25) == 0b101;
  const bool load_from_pc =
      bits(word, 27, 24) == 0b0101 && bits(word, 22, 22) == 0 && bits(word, 20, 16) == 0b11111;
  if (!branch && !load_from_pc) return 0;

  const int64_t distance = branch ? 4 * as_signed(bits(word, 23, 0), 24)
                                  : (bits(word, 23, 23) ? 1 : -1) * int64_t{bits(word, 11, 0)};
  const int64_t wanted = distance + stretch(at, at + 8 + distance).value_or(0);
  if (wanted == distance) return 4;
  if (branch && within(wanted, 26) && wanted % 4 == 0) {
    set_word(bytes, 0, with_bits(word, 23, 0, wanted / 4));
  } else if (load_from_pc && std::abs(wanted) < 1 << 12) {
    set_word(bytes, 0, with_bits(with_bits(word, 11, 0, std::abs(wanted)), 23, 23, wanted >= 0));
  }
  return 4;
}

uint32_t MovedCode::predict_x86(std::span<uint8_t> bytes, int64_t at) const {
  uint32_t length = 0;
  if (bytes[0] == 0xE8 || bytes[0] == 0xE9) length = 5;      // CALL, JMP
  if (bytes[0] == 0x0F && bytes[1] >> 4 == 0x8) length = 6;  // Jcc
  if (length == 0 || length > bytes.size()) return 0;

  const int64_t distance = as_signed(word_at(bytes, length - 4), 32);
  const auto growth = stretch(at, at + length + distance);
  if (!growth) return 0;
  set_word(bytes, length - 4, static_cast<uint32_t>(distance + *growth));
  return length;
}

}  // namespace delta_maker
