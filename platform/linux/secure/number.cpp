#include "number.h"

#include <bit>

namespace platform::secure {

static_assert(std::endian::native == std::endian::little, "digits are read as one run of bytes");

bool read_digits(mbedtls_mpi* number, std::span<const uint32_t> digits) {
  // mbedTLS sizes its work by a number's room, not by its value.
  while (!digits.empty() && digits.back() == 0) digits = digits.first(digits.size() - 1);
  if (digits.empty()) return mbedtls_mpi_lset(number, 0) == 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(digits.data());
  return mbedtls_mpi_read_binary_le(number, bytes, digits.size_bytes()) == 0;
}

bool write_digits(const mbedtls_mpi* number, std::span<uint32_t> digits) {
  auto* bytes = reinterpret_cast<uint8_t*>(digits.data());
  return mbedtls_mpi_write_binary_le(number, bytes, digits.size_bytes()) == 0;
}

bool parse_hex(const char* text, std::span<uint32_t> digits) {
  Mpi number;
  return text[0] != '-' && mbedtls_mpi_read_string(number, 16, text) == 0 &&
         write_digits(number, digits);
}

}  // namespace platform::secure
