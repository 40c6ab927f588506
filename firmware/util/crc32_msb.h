// The CRC-32 that program headers and the program backup carry: polynomial 0x04C11DB7, the most
// significant bit first, no reflection and no final inversion, continued from a seed.
#pragma once

#include <array>

#include "util/bytes.h"

namespace util {

namespace detail {

constexpr uint32_t kCrc32Polynomial = 0x04C11DB7;

constexpr std::array<uint32_t, 256> make_crc32_msb_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t byte = 0; byte < table.size(); ++byte) {
    uint32_t value = byte << 24;
    for (int bit = 0; bit < 8; ++bit) {
      value = (value & 0x80000000u) ? (value << 1) ^ kCrc32Polynomial : value << 1;
    }
    table[byte] = value;
  }
  return table;
}

inline constexpr auto kCrc32MsbTable = make_crc32_msb_table();

}  // namespace detail

constexpr uint32_t crc32_msb(uint32_t seed, Bytes data) {
  uint32_t crc = seed;
  for (const uint8_t byte : data) {
    crc = (crc << 8) ^ detail::kCrc32MsbTable[(crc >> 24) ^ byte];
  }
  return crc;
}

// The platform's form, which takes the length as a 16-bit count of bits: 8192 bytes or more enter
// only with their first (size * 8 mod 65536) bits, and a count that is not whole bytes ends with
// the high bits of the last byte.
constexpr uint32_t crc32_msb_bits(uint32_t seed, Bytes data, uint16_t bits) {
  const size_t whole = std::min<size_t>(bits / 8, data.size());
  uint32_t crc = crc32_msb(seed, data.first(whole));
  const unsigned rest = whole < data.size() ? bits % 8 : 0;
  for (unsigned bit = 0; bit < rest; ++bit) {
    const bool in = (data[whole] >> (7 - bit)) & 1;
    const bool top = crc & 0x80000000u;
    crc <<= 1;
    if (in != top) crc ^= detail::kCrc32Polynomial;
  }
  return crc;
}

}  // namespace util
