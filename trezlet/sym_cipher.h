// One face for the three ciphers that serve AES and DES keys: the platform's hardware cipher and
// the common library's software AES and DES. The key's size decides which it is.
#pragma once

#include "bytes.h"
#include "platform/secure/cipher.h"

namespace trezlet {

enum class KeyClass { kAes128, kAes192, kAes256, kDes, kTwoKeyDes, kThreeKeyDes, kNone };

struct SymCipher {
  KeyClass key_class = KeyClass::kAes128;
  CipherHandle* handle = nullptr;
};

// Each logs its failure.
bool kvax_crypto_sym_cipher_init_wrapper(SymCipher& cipher);
bool kvax_crypto_sym_cipher_set_param_wrapper(SymCipher& cipher, CipherParam parameter,
                                              Bytes value);
bool kvax_crypto_sym_cipher_get_param_wrapper(SymCipher& cipher, CipherParam parameter,
                                              MutableBytes value);
bool kvax_crypto_sym_cipher_set_param_dir_wrapper(SymCipher& cipher, CipherDirection direction);
bool kvax_crypto_sym_cipher_encrypt_wrapper(SymCipher& cipher, Bytes in, MutableBytes out);
bool kvax_crypto_sym_cipher_decrypt_wrapper(SymCipher& cipher, Bytes in, MutableBytes out);
// Does nothing when the cipher is not open.
void kvax_crypto_sym_cipher_free_wrapper(SymCipher& cipher);

}  // namespace trezlet
