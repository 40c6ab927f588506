/*
 * Encrypts and decrypts with AES and DES keys held in contexts. A key that is generated, imported
 * raw or unwrapped from a blob ends in set_key, which closes the old cipher, opens one for the
 * key's size and keeps a copy of the key. Each run sets direction, mode, key and any IV again, in
 * that order, before data goes through. Export wraps the kept copy. A context's algorithm is fixed
 * when it is created, and the key calls refuse a context of the other one.
 */
#include "kvax_sym.h"

#include "context.h"
#include "log.h"
#include "sym_cipher.h"

namespace trezlet {
namespace {

constexpr char kSourceName[] = "kvax_sym";
constexpr auto kAes = TzCryptoAlg::kAes;
constexpr auto kDes = TzCryptoAlg::kDes;

struct SymContext : TzCryptoCtx {
  ~SymContext() override { drop_key(); }
  static bool is(TzCryptoAlg algorithm) { return algorithm == kAes || algorithm == kDes; }

  // generate_key and then set_key call this in a row, and set_key calls it on a new context, so it
  // has to work with no cipher open.
  void drop_key() {
    kvax_crypto_sym_cipher_free_wrapper(cipher);
    cipher.key_class = KeyClass::kNone;
    key = {};
  }

  SymCipher cipher;  // open exactly while there is a key
  HeapBytes key;
  uint32_t value = 0;  // a DES context's creator's own
};

struct KeySize {
  TzCryptoAlg algorithm;
  size_t size;
  KeyClass key_class;
};

constexpr size_t kAes128Key = 16;
constexpr size_t kAes192Key = 24;
constexpr size_t kAes256Key = 32;
// Sizes the buffer in generate_key, so it must be no less than the largest size in kKeySizes;
// three DES keys take 24 bytes.
constexpr size_t kLongestKey = kAes256Key;
// A size means something only together with its algorithm: 16 bytes are AES-128 or two-key DES, 24
// are AES-192 or three-key DES. A size without a row, such as 20, is kNone in class_of.
constexpr KeySize kKeySizes[] = {
    {kAes, kAes128Key, KeyClass::kAes128},         {kAes, kAes192Key, KeyClass::kAes192},
    {kAes, kAes256Key, KeyClass::kAes256},         {kDes, kDesKeySize, KeyClass::kDes},
    {kDes, 2 * kDesKeySize, KeyClass::kTwoKeyDes}, {kDes, 3 * kDesKeySize, KeyClass::kThreeKeyDes},
};

KeyClass class_of(TzCryptoAlg algorithm, size_t size) {
  for (const KeySize& row : kKeySizes) {
    if (row.algorithm == algorithm && row.size == size) return row.key_class;
  }
  return KeyClass::kNone;
}

SymContext* find_sym(ContextId id, TzCryptoAlg algorithm) {
  auto* context = kvax_crypto_retrieve_ctx<SymContext>(id);
  if (context && context->algorithm == algorithm) return context;
  TZ_ERROR("Failed finding CTX id [%d]", id);
  return nullptr;
}

Result create(ContextId& id, TzCryptoAlg algorithm, uint32_t value) {
  auto context = make<SymContext>();
  if (!context) return TZ_FAILED("Memory allocation failure");
  context->algorithm = algorithm;
  context->value = value;
  return tz_crypto_create_new_kvax_node(std::move(context), id);
}

Result open_cipher(SymContext& context, Bytes key) {
  context.cipher.key_class = class_of(context.algorithm, key.size());
  if (!kvax_crypto_sym_cipher_init_wrapper(context.cipher)) {
    TZ_ERROR("kvax_crypto_sym_cipher_init_wrapper API failed");
    return Result::kNoCipher;
  }
  if (!kvax_crypto_sym_cipher_set_param_wrapper(context.cipher, CipherParam::kKey, key)) {
    return Result::kFailed;
  }
  // The copy is what prepare sets before each run and what export wraps. It is stored last, so a
  // context with a key has an open cipher that took it.
  context.key = HeapBytes::padded(key, key.size());
  if (!context.key) {
    TZ_ERROR("Memory allocation failure");
    return Result::kNoMemory;
  }
  return Result::kOk;
}

// The cipher is always opened anew: a key of another size may need another one.
Result set_key(SymContext& context, Bytes key) {
  context.drop_key();
  // export_blob refuses while this is set, so a mark left by an earlier key would block the new
  // one. Code that sets it must do so after set_key.
  context.from_key_material = false;
  const Result result = open_cipher(context, key);
  // Closes a cipher that opened but got no key or no copy, so that the two exist together or not
  // at all.
  if (result != Result::kOk) context.drop_key();
  return result;
}

Result generate_key(ContextId id, TzCryptoAlg algorithm, uint32_t bits) {
  SymContext* context = find_sym(id, algorithm);
  if (!context) return Result::kFailed;
  // Dropped before bits is checked, so a refused size still costs the context its key.
  context->drop_key();

  // Whole bytes, rounded down. DES sizes count the parity bits: 64 gives 8 and is taken, 56 gives
  // 7 and is refused.
  const uint32_t size = bits / 8;
  if (class_of(algorithm, size) == KeyClass::kNone) {
    return TZ_FAILED("keybits number [%d] is not supported", bits);
  }
  Secret<kLongestKey> room;
  const MutableBytes key = MutableBytes(room).first(size);
  if (kvax_crypto_prng_get_data(key) != size) return TZ_FAILED("Error creating random key");
  // kNoCipher and kNoMemory become kFailed here, while a raw import passes them on.
  return set_key(*context, key) == Result::kOk ? Result::kOk : Result::kFailed;
}

Result crypto_aes_des_externalkey_import(ContextId id, TzCryptoAlg algorithm, Bytes key) {
  SymContext* context = find_sym(id, algorithm);
  return context ? set_key(*context, key) : Result::kFailed;
}

// Whether the bytes after a DES key's are the zeros that its blob pads it with. Each byte is looked
// at, so that the time taken tells nothing of where another blob's bytes differ.
bool holds_only_des_key(Bytes key) {
  // Needs at least 8 bytes, which import_blob tests first, since subspan starts after them. With
  // exactly 8 the rest is empty and the answer true; with 16, a single nonzero byte in the second
  // half makes it false.
  uint8_t rest = 0;
  for (const uint8_t byte : key.subspan(kDesKeySize)) rest |= byte;
  return rest == 0;
}

Result import_blob(ContextId id, TzCryptoAlg algorithm, Bytes blob) {
  if (blob.empty()) return TZ_BAD_ARGUMENT("Keyblob length is invalid");
  const HeapBytes key = unwrap_blob(blob);
  if (!key) return TZ_FAILED("secure_blob_decapsulate failed");
  if (algorithm == kAes) return kvax_crypto_aes_externalkey_import(id, key.bytes());
  // A DES context takes one DES key from a blob. The first 8 bytes of a longer key (a triple-DES
  // key, an AES key, an ECDH secret, or a block spliced from one) would key a cipher whose 56 bits
  // a program can search for, and so give it that piece of the key.
  if (key.bytes().size() < kDesKeySize || !holds_only_des_key(key.bytes())) {
    return TZ_FAILED("The blob holds more than a DES key");
  }
  return kvax_crypto_des_externalkey_import(id, key.bytes().first(kDesKeySize));
}

Result export_blob(ContextId id, TzCryptoAlg algorithm, MutableBytes blob, uint32_t& size) {
  const SymContext* context = find_sym(id, algorithm);
  if (!context) return Result::kFailed;
  if (!context->key) return TZ_FAILED("Invalid Key");
  if (context->from_key_material) return TZ_FAILED("The key came from key material");
  // A DES key of two or three parts is wrapped whole, and import_blob then refuses it unless
  // everything after the first 8 bytes is zero.
  return secure_blob_encapsulate(context->key.bytes(), blob, size);
}

Result release(ContextId id, TzCryptoAlg algorithm) {
  const SymContext* context = find_sym(id, algorithm);
  return context ? tz_crypto_free_kvax_node(context) : Result::kFailed;
}

Result prepare(SymContext& context, CipherDirection direction, CipherMode mode, Bytes iv) {
  const auto set = [&](CipherParam parameter, Bytes value) {
    return kvax_crypto_sym_cipher_set_param_wrapper(context.cipher, parameter, value);
  };
  // Checked because crypto_aes_des_encdec takes anything but kEncrypt as decryption.
  if (direction != CipherDirection::kEncrypt && direction != CipherDirection::kDecrypt) {
    return TZ_FAILED("Unknown requested mode");
  }
  if (!kvax_crypto_sym_cipher_set_param_dir_wrapper(context.cipher, direction)) {
    return Result::kFailed;
  }
  if (!set(CipherParam::kMode, parameter_bytes(mode))) {
    return TZ_FAILED("qsee_cipher_set_parm API failed (Mode) ");
  }
  // Setting the key again also clears the chaining value of the previous call.
  if (!set(CipherParam::kKey, context.key.bytes())) return Result::kFailed;
  // Comes after the key, as setting the key would clear it again. With no IV, the cleared value
  // stands.
  if (!iv.empty() && !set(CipherParam::kIv, iv)) {
    return TZ_FAILED("qsee_cipher_set_parm API failed (IV) ");
  }
  return Result::kOk;
}

Result crypto_aes_des_encdec(ContextId id, TzCryptoAlg requested, CipherDirection direction,
                             CipherMode mode, Bytes in, MutableBytes out, MutableBytes iv) {
  // Looked up without the requested algorithm: the context's own key and cipher do the work, and
  // requested only decides whether iv is written back.
  TzCryptoCtx* found = tz_crypto_find_ctx_by_id(id);
  if (!found) return TZ_FAILED("Failed finding CTX id [%d]", id);
  if (!SymContext::is(found->algorithm)) return TZ_FAILED("Invalid Algorithm");
  auto& context = static_cast<SymContext&>(*found);
  if (!context.key) return TZ_FAILED("Invalid Key");
  if (prepare(context, direction, mode, iv) != Result::kOk) return Result::kFailed;

  const auto run = direction == CipherDirection::kEncrypt ? kvax_crypto_sym_cipher_encrypt_wrapper
                                                          : kvax_crypto_sym_cipher_decrypt_wrapper;
  if (!run(context.cipher, in, out)) return Result::kFailed;
  // This lets a long AES message be split: after 32 bytes in CBC mode, iv holds the value with
  // which the next call goes on, and the result equals a single call's. A failure here comes after
  // out was written.
  if (requested == kAes && !iv.empty() &&
      !kvax_crypto_sym_cipher_get_param_wrapper(context.cipher, CipherParam::kIv, iv)) {
    return Result::kFailed;
  }
  return Result::kOk;
}

}  // namespace

Result kvax_crypto_aes_init(ContextId& id) { return create(id, kAes, 0); }

Result kvax_crypto_aes_generate_key(ContextId id, uint32_t bits) {
  return generate_key(id, kAes, bits);
}

Result kvax_crypto_aes_externalkey_import(ContextId id, Bytes key) {
  // Tested before the context is touched, so a key of 20 bytes, say, leaves the present key in
  // place.
  if (class_of(kAes, key.size()) == KeyClass::kNone) {
    return TZ_FAILED("wrong key length[%d], must be [%d/%d/%d] bytes", static_cast<int>(key.size()),
                     static_cast<int>(kAes128Key), static_cast<int>(kAes192Key),
                     static_cast<int>(kAes256Key));
  }
  return crypto_aes_des_externalkey_import(id, kAes, key);
}

Result kvax_crypto_aes_keyblob_import(ContextId id, Bytes blob) {
  return import_blob(id, kAes, blob);
}

Result kvax_crypto_aes_keyblob_export(ContextId id, MutableBytes blob, uint32_t& size) {
  return export_blob(id, kAes, blob, size);
}

Result kvax_crypto_aes_deinit(ContextId id) { return release(id, kAes); }

Result kvax_crypto_des_init(ContextId& id, uint32_t value) { return create(id, kDes, value); }

Result kvax_crypto_des_generate_key(ContextId id, uint32_t bits) {
  return generate_key(id, kDes, bits);
}

Result kvax_crypto_des_externalkey_import(ContextId id, Bytes key) {
  // No length test comes first, so the old key is dropped before the new one's size is looked up.
  return crypto_aes_des_externalkey_import(id, kDes, key);
}

Result kvax_crypto_des_keyblob_import(ContextId id, Bytes blob) {
  return import_blob(id, kDes, blob);
}

Result kvax_crypto_des_keyblob_export(ContextId id, MutableBytes blob, uint32_t& size) {
  return export_blob(id, kDes, blob, size);
}

Result kvax_crypto_des_deinit(ContextId id) { return release(id, kDes); }

Result kvax_crypto_aes_cbc_encdec(ContextId id, CipherDirection direction, Bytes in,
                                  MutableBytes out, MutableBytes iv) {
  return crypto_aes_des_encdec(id, kAes, direction, CipherMode::kCbc, in, out, iv);
}

Result kvax_crypto_des_cbc_encdec(ContextId id, CipherDirection direction, Bytes in,
                                  MutableBytes out, MutableBytes iv) {
  return crypto_aes_des_encdec(id, kDes, direction, CipherMode::kCbc, in, out, iv);
}

Result kvax_crypto_aes_ecb_encdec(ContextId id, CipherDirection direction, Bytes in,
                                  MutableBytes out) {
  // ECB has no chaining, and the empty IV skips both setting one and reading it back.
  return crypto_aes_des_encdec(id, kAes, direction, CipherMode::kEcb, in, out, {});
}

Result kvax_crypto_des_ecb_encdec(ContextId id, CipherDirection direction, Bytes in,
                                  MutableBytes out) {
  return crypto_aes_des_encdec(id, kDes, direction, CipherMode::kEcb, in, out, {});
}

}  // namespace trezlet
