// Between the services' numbers, which are 32-bit digits on every processor, and those of mbedTLS.
#pragma once

#include <mbedtls/bignum.h>

#include "environment.h"

namespace platform::secure {

using Mpi = Scoped<mbedtls_mpi, mbedtls_mpi_init, mbedtls_mpi_free>;

// Each returns false when the number is malformed or does not fit.
bool read_digits(mbedtls_mpi* number, std::span<const uint32_t> digits);
bool write_digits(const mbedtls_mpi* number, std::span<uint32_t> digits);
bool parse_hex(const char* text, std::span<uint32_t> digits);

}  // namespace platform::secure
