// What a TLS client trusts and presents, and the owners of the TLS library's objects.
#pragma once

#include <mbedtls/pk.h>
#include <mbedtls/x509_crt.h>

#include <string>
#include <vector>

#include "platform/tls.h"

namespace platform::tls {

template <typename Object, void (*kInit)(Object*), void (*kFree)(Object*)>
struct Owned : Object {
  Owned() { kInit(this); }
  ~Owned() { kFree(this); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};

using Chain = Owned<mbedtls_x509_crt, mbedtls_x509_crt_init, mbedtls_x509_crt_free>;
using Key = Owned<mbedtls_pk_context, mbedtls_pk_init, mbedtls_pk_free>;

struct PreSharedKey {
  std::string identity;
  std::string key;
};

// Items as the store holds them. Those that were never loaded are empty.
struct Credentials {
  std::vector<std::string> ca_lists;  // PEM certificates.
  std::string certificate;            // A PEM chain and its key.
  std::string psk_table;
};

std::optional<std::string> read_item(ItemType type, std::string_view name);

// These take PEM or DER. Certificates are added to the chain.
bool parse_certificates(std::string_view bytes, Chain& chain);
bool parse_key(std::string_view bytes, std::string_view pass_phrase, Key& key);
// Empty when any line is malformed.
std::vector<PreSharedKey> parse_psk_table(std::string_view table);

inline const uint8_t* bytes_of(std::string_view text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

}  // namespace platform::tls
