// The instruction set of a page. Each instruction produces one word.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

#include "fota/q6zip/format.h"

namespace q6zip {

// Where the word comes from, which decides the instruction's first operand.
enum class Origin : uint8_t {
  kSameDistance,  // An earlier word, as far back as last time. No operand.
  kNewDistance,   // An earlier word. The operand is the distance, negated.
  kDictionary1,   // The operand is an index.
  kDictionary2,
  kLiteral,
};

// A word taken from earlier in the page keeps the bits of a mask. The second operand, the patch,
// replaces the others.
constexpr uint32_t kKeepAll = 0xFFFFFFFF;
constexpr uint32_t kPatchByte0 = 0xFFFFFF00;
constexpr uint32_t kPatchByte1 = 0xFFFF00FF;
constexpr uint32_t kPatchByte2 = 0xFF00FFFF;
constexpr uint32_t kPatchLow12 = 0xFFFFF000;
constexpr uint32_t kPatchLow16 = 0xFFFF0000;

constexpr unsigned kMaxCodeBits = 7;
// Version 7 sends at most this much of a code ahead, and the rest with the operands.
constexpr unsigned kMaxHeadBits = 4;

struct Instruction {
  uint8_t code;  // The lowest bit comes first.
  uint8_t code_bits;
  Origin origin;
  uint32_t mask = kKeepAll;

  constexpr bool operator==(const Instruction&) const = default;

  constexpr unsigned head_bits() const { return std::min<unsigned>(code_bits, kMaxHeadBits); }
  constexpr unsigned patch_bits() const { return std::popcount(~mask); }
  constexpr unsigned patch_shift() const { return std::countr_one(mask) % kWordBits; }
  constexpr uint32_t patch_of(uint32_t word) const { return (word & ~mask) >> patch_shift(); }
};

// This instruction doubles as the end code: in version 6 by a patch of all ones, in version 7 by
// standing after the page's last word.
constexpr Instruction kEndOrPatchByte2{0b0011010, 7, Origin::kSameDistance, kPatchByte2};
constexpr uint32_t kEndPatch = 0xFF;

// Version 7 reads this instruction but never writes it.
constexpr Instruction kSameDistanceLow16{0b001010, 6, Origin::kSameDistance, kPatchLow16};

constexpr Instruction kLiteral{0b011, 3, Origin::kLiteral};

// The compressor takes the first that applies. Packages carry the digest of its output, so this
// order is part of the format.
inline constexpr Instruction kInstructions[] = {
    {0b111, 3, Origin::kSameDistance},
    {0b110, 3, Origin::kSameDistance, kPatchByte0},
    {0b001, 3, Origin::kNewDistance},
    {0b100, 3, Origin::kDictionary1},
    {0b1011010, 7, Origin::kSameDistance, kPatchByte1},
    kEndOrPatchByte2,
    {0b0101, 4, Origin::kDictionary2},
    {0b11101, 5, Origin::kSameDistance, kPatchLow12},
    {0b000, 3, Origin::kNewDistance, kPatchByte0},
    kSameDistanceLow16,
    {0b111010, 6, Origin::kNewDistance, kPatchByte1},
    {0b101010, 6, Origin::kNewDistance, kPatchByte2},
    {0b0010, 4, Origin::kNewDistance, kPatchLow12},
    {0b01101, 5, Origin::kNewDistance, kPatchLow16},
    kLiteral,
};

// The width of the first operand. A literal is not counted: the versions keep it in different
// places.
constexpr unsigned operand_bits(Origin origin, const Parameters& parameters) {
  switch (origin) {
    case Origin::kNewDistance:
      return parameters.lookback_bits;
    case Origin::kDictionary1:
      return parameters.dictionary1_bits;
    case Origin::kDictionary2:
      return parameters.dictionary2_bits;
    case Origin::kSameDistance:
    case Origin::kLiteral:
      break;
  }
  return 0;
}

// The decoder starts every page and chunk with this distance in force.
constexpr int kInitialDistance = 1;

}  // namespace q6zip
