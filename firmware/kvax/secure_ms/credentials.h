// The maker's bootstrap credentials, from the personalisation file that the factory writes. The
// file is encrypted with a key that only the secure world holds, as item 3 of the system file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvax::secure_ms {

inline constexpr size_t kCredentialSize = 32;
inline constexpr size_t kPersonalisationSize = 1024;
inline constexpr const char* kPersonalisationFile = "/SDA/kq_perso_data.ini";
inline constexpr uint16_t kPersonalisationKeyItem = 3;

struct Lwm2m_KqVlq_bs_T {
  char dtls_identity[kCredentialSize + 1];
  char dtls_psk[kCredentialSize + 1];
  char sms_psk[kCredentialSize + 1];
};

// The record that the agents are given: three texts of kCredentialSize + 1 bytes.
static_assert(sizeof(Lwm2m_KqVlq_bs_T) == 3 * (kCredentialSize + 1));

// 1 with every field filled.
int32_t kq_perso_vlq_lwm2m_keys(Lwm2m_KqVlq_bs_T* credentials);
// The same service under the name that the agents know it by: the record is cleared first.
inline int32_t kvax_kqcred_get(Lwm2m_KqVlq_bs_T* credentials) {
  return kq_perso_vlq_lwm2m_keys(credentials);
}
// 1 with the verified ini text in `text` (kPersonalisationSize bytes), ending in a zero.
int32_t kvax_kqcred_read_perso(char* text);
// 1 with the decrypted content in `output` (kPersonalisationSize bytes) and the count read.
int32_t kvax_kqcred_decrypt_file(const char* path, int32_t file, uint16_t item, uint32_t* length,
                                 uint8_t* output);

}  // namespace kvax::secure_ms
