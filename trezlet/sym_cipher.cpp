#include "sym_cipher.h"

#include "log.h"

namespace trezlet {
namespace {

enum class Service { kHardware, kSoftwareAes, kSoftwareDes };

Service service_of(const SymCipher& cipher) {
  switch (cipher.key_class) {
    case KeyClass::kAes192:
      return Service::kSoftwareAes;
    case KeyClass::kDes:
    case KeyClass::kTwoKeyDes:
      return Service::kSoftwareDes;
    default:
      return Service::kHardware;
  }
}

template <typename Algorithm>
Algorithm unknown_class(KeyClass key_class) {
  TZ_LOG(kError, "Unknown keylen algo [%d] ", static_cast<int>(key_class));
  return Algorithm::kInvalid;
}

CipherAlg kvax_keylen_algo_to_hw_algo(KeyClass key_class) {
  if (key_class == KeyClass::kAes128) return CipherAlg::kAes128;
  if (key_class == KeyClass::kAes256) return CipherAlg::kAes256;
  if (key_class == KeyClass::kThreeKeyDes) return CipherAlg::kTripleDes;
  return unknown_class<CipherAlg>(key_class);
}

SwAesAlg kvax_keylen_algo_to_aes_sw_algo(KeyClass key_class) {
  return key_class == KeyClass::kAes192 ? SwAesAlg::kAes192 : unknown_class<SwAesAlg>(key_class);
}

SwDesAlg kvax_keylen_algo_to_des_sw_algo(KeyClass key_class) {
  if (key_class == KeyClass::kDes) return SwDesAlg::kDes;
  if (key_class == KeyClass::kTwoKeyDes) return SwDesAlg::kTwoKeyTripleDes;
  return unknown_class<SwDesAlg>(key_class);
}

// The software ciphers number the key, the IV and the mode two above the platform cipher, whose
// numbering the application uses.
constexpr uint32_t kSoftwareParameterShift = 2;

// `cipher` names the software cipher in the log, as "aes" or "des".
SwCipherParam shifted_parameter(CipherParam parameter, const char* cipher,
                                const char* caller = __builtin_FUNCTION()) {
  switch (parameter) {
    case CipherParam::kKey:
    case CipherParam::kIv:
    case CipherParam::kMode:
      return SwCipherParam{static_cast<uint32_t>(parameter) + kSoftwareParameterShift};
  }
  kvax_qsee_log(LogLevel::kError, "[TZA] %s: Unknown %s keylen algo [%d] ", caller, cipher,
                static_cast<int>(parameter));
  return SwCipherParam::kInvalid;
}

SwCipherParam kvax_param_to_aes_sw_qsee(CipherParam parameter) {
  return shifted_parameter(parameter, "aes");
}

SwCipherParam kvax_param_to_des_sw_qsee(CipherParam parameter) {
  return shifted_parameter(parameter, "des");
}

SwCipherParam software_parameter(const SymCipher& cipher, CipherParam parameter) {
  return service_of(cipher) == Service::kSoftwareAes ? kvax_param_to_aes_sw_qsee(parameter)
                                                     : kvax_param_to_des_sw_qsee(parameter);
}

bool check(int status, const char* call, const char* caller = __builtin_FUNCTION()) {
  if (status != kSuccess) {
    kvax_qsee_log(LogLevel::kError, "[TZA] %s: %s API failed ", caller, call);
  }
  return status == kSuccess;
}

bool set_software_parameter(SymCipher& cipher, SwCipherParam parameter, Bytes value) {
  if (service_of(cipher) == Service::kSoftwareAes) {
    return check(qsee_SW_Cipher_SetParam(cipher.handle, parameter, value),
                 "qsee_SW_Cipher_SetParam");
  }
  return check(qsee_SW_Cipher_DES_SetParam(cipher.handle, parameter, value),
               "qsee_SW_Cipher_DES_SetParam");
}

bool run_software(SymCipher& cipher, Bytes in, MutableBytes out) {
  if (service_of(cipher) == Service::kSoftwareAes) {
    return check(qsee_SW_CipherData(cipher.handle, in, out), "qsee_SW_CipherData");
  }
  return check(qsee_SW_CipherDESData(cipher.handle, in, out), "qsee_SW_CipherDESData");
}

}  // namespace

bool kvax_crypto_sym_cipher_init_wrapper(SymCipher& cipher) {
  const KeyClass key_class = cipher.key_class;
  if (service_of(cipher) == Service::kHardware) {
    return check(qsee_cipher_init(kvax_keylen_algo_to_hw_algo(key_class), &cipher.handle),
                 "qsee_cipher_init");
  }
  const int status =
      service_of(cipher) == Service::kSoftwareAes
          ? qsee_SW_Cipher_Init(&cipher.handle, kvax_keylen_algo_to_aes_sw_algo(key_class))
          : qsee_SW_Cipher_DES_Init(&cipher.handle, kvax_keylen_algo_to_des_sw_algo(key_class));
  if (status != kSuccess) TZ_LOG_FUNCTION(kError, "qsee_SW_Cipher_Init API failed");
  return status == kSuccess;
}

bool kvax_crypto_sym_cipher_set_param_wrapper(SymCipher& cipher, CipherParam parameter,
                                              Bytes value) {
  if (service_of(cipher) != Service::kHardware) {
    return set_software_parameter(cipher, software_parameter(cipher, parameter), value);
  }
  return check(qsee_cipher_set_parm(cipher.handle, parameter, value), "qsee_cipher_set_parm");
}

bool kvax_crypto_sym_cipher_get_param_wrapper(SymCipher& cipher, CipherParam parameter,
                                              MutableBytes value) {
  if (service_of(cipher) != Service::kHardware) {
    return check(
        qsee_SW_Cipher_GetParam(cipher.handle, software_parameter(cipher, parameter), value),
        "qsee_SW_Cipher_GetParam");
  }
  return check(qsee_cipher_get_parm(cipher.handle, parameter, value), "qsee_cipher_get_parm");
}

bool kvax_crypto_sym_cipher_set_param_dir_wrapper(SymCipher& cipher, CipherDirection direction) {
  // The hardware cipher has a call for each direction instead.
  return service_of(cipher) == Service::kHardware ||
         set_software_parameter(cipher, SwCipherParam::kDirection, parameter_bytes(direction));
}

bool kvax_crypto_sym_cipher_encrypt_wrapper(SymCipher& cipher, Bytes in, MutableBytes out) {
  if (service_of(cipher) != Service::kHardware) return run_software(cipher, in, out);
  return check(qsee_cipher_encrypt(cipher.handle, in, out), "qsee_cipher_encrypt");
}

bool kvax_crypto_sym_cipher_decrypt_wrapper(SymCipher& cipher, Bytes in, MutableBytes out) {
  if (service_of(cipher) != Service::kHardware) return run_software(cipher, in, out);
  return check(qsee_cipher_decrypt(cipher.handle, in, out), "qsee_cipher_decrypt");
}

void kvax_crypto_sym_cipher_free_wrapper(SymCipher& cipher) {
  CipherHandle* handle = std::exchange(cipher.handle, nullptr);
  if (!handle) return;
  switch (service_of(cipher)) {
    case Service::kHardware:
      qsee_cipher_free_ctx(handle);
      break;
    case Service::kSoftwareAes:
      if (qsee_SW_Cipher_DeInit(handle) != kSuccess) {
        TZ_LOG_FUNCTION(kError, "qsee_SW_Cipher_DeInit API failed");
      }
      break;
    case Service::kSoftwareDes:
      if (qsee_SW_Cipher_DES_DeInit(handle) != kSuccess) {
        TZ_LOG_FUNCTION(kError, "qsee_SW_Cipher_DES_DeInit API failed");
      }
      break;
  }
}

}  // namespace trezlet
