#include "secure_ms.h"

#include "context.h"
#include "kvax_cmac.h"
#include "kvax_hmac.h"
#include "kvax_md.h"
#include "kvax_sym.h"
#include "log.h"
#include "secure_ms_ops.h"

namespace trezlet {
namespace secure_ms {
namespace {

// They outlive programs and service objects: only bfr_free gives one back.
std::array<Slot, 16> slots;

// ---- Key material

bool marked(const Place& place) { return place.slot && place.slot->key_material; }

bool whole(const Place& place, size_t size) {
  const auto bytes = place.whole();
  return bytes && place.offset == 0 && bytes->size() == size;
}

// ---- Choosing what the next operations work on

Code choose_context(ContextId& chosen, Bytes value) {
  if (value.size() < kWordSize) return Code::kMalformed;
  chosen = load_le(value);
  return tz_crypto_find_ctx_by_id(chosen) ? Code::kOk : Code::kCryptoFailed;
}

struct SlotChecks {
  Code length, index, unused;
};

Code choose_slot(Place& place, Bytes value, const SlotChecks& checks) {
  if (value.size() != 1) return checks.length;
  if (value[0] >= slots.size()) return checks.index;
  place.slot = &slots[value[0]];
  return place.slot->data ? Code::kOk : checks.unused;
}

Code choose_offset(Place& place, Bytes value, Code wrong_length) {
  if (value.size() != kWordSize) return wrong_length;
  place.offset = load_le(value);
  return Code::kOk;
}

Code retrieve_main_ctx(SecureMsCtx& work, MutableBytes value) {
  return choose_context(work.main, value);
}

Code retrieve_secondary_ctx(SecureMsCtx& work, MutableBytes value) {
  return choose_context(work.secondary, value);
}

Code aux_data(SecureMsCtx& work, MutableBytes value) {
  work.aux = value;
  return Code::kOk;
}

Code data_length(SecureMsCtx& work, MutableBytes value) {
  if (value.size() < kWordSize) return Code::kMalformed;
  work.data_length = load_le(value);
  return Code::kOk;
}

constexpr SlotChecks kPlaceChecks = {Code::kSlotIndexLength, Code::kSlotIndex, Code::kSlotUnused};

Code in_bfr(SecureMsCtx& work, MutableBytes value) {
  return choose_slot(work.in, value, kPlaceChecks);
}

Code out_bfr(SecureMsCtx& work, MutableBytes value) {
  return choose_slot(work.out, value, kPlaceChecks);
}

Code in_offset(SecureMsCtx& work, MutableBytes value) {
  return choose_offset(work.in, value, Code::kInOffsetLength);
}

Code out_offset(SecureMsCtx& work, MutableBytes value) {
  return choose_offset(work.out, value, Code::kOutOffsetLength);
}

// ---- Slots and their contents

Code bfr_alloc(SecureMsCtx& work, MutableBytes value) {
  if (value.size() != sizeof(uint16_t)) return Code::kAllocLength;
  if (work.output.empty()) return Code::kMalformed;
  const auto slot = std::find_if(slots.begin(), slots.end(), [](auto& each) { return !each.data; });
  if (slot == slots.end()) return Code::kNoRoom;
  slot->data = HeapBytes::zeroed(load_le(value));
  if (!slot->data) return Code::kNoRoom;
  work.output[0] = static_cast<uint8_t>(slot - slots.begin());
  return Code::kOk;
}

Code bfr_free(SecureMsCtx&, MutableBytes value) {
  Place place;
  const Code code =
      choose_slot(place, value, {Code::kFreeLength, Code::kFreeIndex, Code::kFreeUnused});
  if (code == Code::kOk) *place.slot = {};
  return code;
}

Code bfr_add_data(SecureMsCtx& work, MutableBytes value) {
  const auto to = work.out.range(value.size());
  if (!to) return Code::kAddDataRange;
  if (const Code code = may_fill(work.out); code != Code::kOk) return code;
  copy_bytes(value, *to);
  return Code::kOk;
}

Code bfr_add_key(SecureMsCtx& work, MutableBytes value) {
  if (!work.out.whole()) return Code::kAddKeyNoSlot;
  const auto to = work.out.rest();
  if (!to) return Code::kMalformed;
  if (const Code code = may_fill(work.out); code != Code::kOk) return code;
  uint32_t size = 0;
  // With no room at all, the unwrapping would take itself for a size query and succeed.
  if (to->empty() || kvax_crypto_key_export(value, *to, size) != Result::kOk) {
    return Code::kCryptoFailed;
  }
  work.out.slot->key_material = true;
  return Code::kOk;
}

Code bfr_read(SecureMsCtx& work, MutableBytes value) {
  Place place = {.offset = work.in.offset};
  const Code code =
      choose_slot(place, value, {Code::kReadLength, Code::kReadIndex, Code::kReadUnused});
  if (code != Code::kOk) return code;
  if (may_read(place) != Code::kOk) return Code::kKeyMaterial;
  const auto from = place.rest();
  if (!from) return Code::kMalformed;
  copy_bytes(*from, work.output);
  return Code::kOk;
}

Code bfr_find(SecureMsCtx& work, MutableBytes value) {
  const auto from = work.in.rest();
  const auto answer = slice(work.output, 0, kWordSize);
  const auto wanted_end = std::find(value.begin(), value.end(), 0);
  if (!from || from->empty() || !answer || wanted_end == value.end()) return Code::kMalformed;
  if (const Code code = may_read(work.in); code != Code::kOk) return code;

  const auto text_end = std::find(from->begin(), from->end(), 0);
  const auto match = std::search(from->begin(), text_end, value.begin(), wanted_end);
  const auto position = work.in.offset + static_cast<uint32_t>(match - from->begin());
  store_le(*answer, match == text_end ? 0 : position);
  return Code::kOk;
}

// ---- Computing

Code bfr_md(SecureMsCtx& work, MutableBytes value) {
  const auto from = work.in.range(work.data_length);
  if (!from) return Code::kDigestInput;
  const auto to = work.out.rest();
  if (!to) return Code::kDigestOutput;
  if (value.size() != kWordSize) return Code::kDigestLength;
  const TzCryptoAlg algorithm{load_le(value)};
  if (to->size() < kvax_get_hash_output_length(algorithm)) return Code::kMalformed;
  if (const Code code = may_derive(work.in, from->size(), work.out); code != Code::kOk) return code;

  // Read first: the digest may land on its own input.
  const std::optional<uint8_t> only_byte =
      from->size() == 1 ? std::optional(from->front()) : std::nullopt;
  if (kvax_crypto_md(algorithm, *from, *to) != Result::kOk) return Code::kCryptoFailed;
  return only_byte == to->front() ? Code::kDigestEchoesInput : Code::kOk;
}

Code finish_into_slot(SecureMsCtx& work, Result (*finish)(ContextId, MutableBytes), size_t size) {
  const auto to = work.out.range(size);
  if (!to) return Code::kFinalOutput;
  if (const Code code = may_fill(work.out); code != Code::kOk) return code;
  return crypto_code(finish(work.secondary, *to));
}

Code bfr_final(SecureMsCtx& work, MutableBytes) {
  if (!work.secondary) return Code::kFinalNoContext;
  const TzCryptoAlg algorithm = tz_crypto_find_alg_by_id(work.secondary);
  if (algorithm == TzCryptoAlg::kHmac) {
    return finish_into_slot(work, kvax_crypto_hmac_final, hmac_output_size(work.secondary));
  }
  if (algorithm == TzCryptoAlg::kCmac) {
    return finish_into_slot(work, kvax_crypto_cmac_final, kCmacSize);
  }
  const size_t size = kvax_get_hash_output_length(algorithm);
  return size ? finish_into_slot(work, kvax_crypto_md_final, size) : Code::kFinalAlgorithm;
}

Code bfr_encdec(SecureMsCtx& work, MutableBytes value) {
  if (!work.secondary) return Code::kCipherNoContext;
  const auto from = work.in.range(work.data_length);
  if (!from) return Code::kCipherInput;
  const auto to = work.out.range(work.data_length);
  if (!to) return Code::kCipherOutput;
  if (value.size() != 1) return Code::kCipherLength;
  const TzCryptoAlg algorithm = tz_crypto_find_alg_by_id(work.secondary);
  const bool aes = algorithm == TzCryptoAlg::kAes;
  if (!aes && algorithm != TzCryptoAlg::kDes) return Code::kCipherAlgorithm;
  if (const Code code = may_derive(work.in, from->size(), work.out); code != Code::kOk) return code;

  // The opposite of the cipher commands' direction word.
  const auto direction = value[0] ? CipherDirection::kEncrypt : CipherDirection::kDecrypt;
  if (work.aux.empty()) {
    const auto ecb = aes ? kvax_crypto_aes_ecb_encdec : kvax_crypto_des_ecb_encdec;
    return crypto_code(ecb(work.secondary, direction, *from, *to));
  }
  const auto iv = slice(work.aux, 0, aes ? kAesBlockSize : kDesBlockSize);
  if (!iv) return Code::kMalformed;
  const auto cbc = aes ? kvax_crypto_aes_cbc_encdec : kvax_crypto_des_cbc_encdec;
  return crypto_code(cbc(work.secondary, direction, *from, *to, *iv));
}

Code bfr_xor(SecureMsCtx& work, MutableBytes value) {
  if (value.size() != kWordSize) return Code::kXorLength;
  const auto from = work.in.range(load_le(value));
  if (!from) return Code::kXorInput;
  const auto to = work.out.range(from->size());
  if (!to) return Code::kXorOutput;
  if (const Code code = may_combine(work.in, from->size(), work.out); code != Code::kOk) {
    return code;
  }
  for (size_t i = 0; i < from->size(); ++i) (*to)[i] ^= (*from)[i];
  return Code::kOk;
}

Code bfr_rotate(SecureMsCtx& work, MutableBytes value) {
  const auto bytes = work.out.whole();
  if (!bytes) return Code::kRotateNoSlot;
  if (value.size() != kWordSize) return Code::kRotateLength;
  // Turned, a key no longer lies in one piece: with the known bytes of a larger slot between its
  // ends, a key that a MAC pads with zeros tells one byte at a time whether a guess was right.
  if (const Code code = may_fill(work.out); code != Code::kOk) return code;
  if (!bytes->empty()) {
    std::rotate(bytes->begin(), bytes->begin() + load_le(value) % bytes->size(), bytes->end());
  }
  return Code::kOk;
}

// ---- The program

struct Operation {
  const char* name;
  Code (*run)(SecureMsCtx& work, MutableBytes value);
};

// clang-format off
#define OPERATION(name) {#name, name}
// By tag.
constexpr Operation kOperations[] = {
    OPERATION(retrieve_main_ctx), OPERATION(retrieve_secondary_ctx), OPERATION(aux_data),
    OPERATION(data_length),       OPERATION(in_bfr),                 OPERATION(out_bfr),
    OPERATION(in_offset),         OPERATION(out_offset),             OPERATION(get_signature),
    OPERATION(encrypt_and_sign),  OPERATION(bfr_alloc),              OPERATION(bfr_add_data),
    OPERATION(bfr_add_key),       OPERATION(bfr_add_item),           OPERATION(bfr_md),
    OPERATION(bfr_final),         OPERATION(bfr_encdec),             OPERATION(bfr_xor),
    OPERATION(bfr_rotate),        OPERATION(bfr_write),              OPERATION(bfr_read),
    OPERATION(bfr_free),          OPERATION(crypto_import),          OPERATION(bfr_find),
};
#undef OPERATION
// clang-format on

// An element is a 16-bit tag and length, the value, and padding to whole words.
Code run_element(SecureMsCtx& work, Cursor<MutableBytes>& program) {
  const uint16_t tag = program.u16();
  const uint16_t length = program.u16();
  if (!program.ok()) return Code::kMalformed;
  if (tag >= std::size(kOperations)) return Code::kUnknownTag;
  if (length == 0) return Code::kEmptyElement;
  const MutableBytes value = program.take(length);
  if (!program.ok()) return Code::kMalformed;
  // The last element may do without its padding.
  program.take(std::min((kWordSize - length % kWordSize) % kWordSize, program.rest().size()));

  TZ_LOG_FUNCTION(kDebug, " secms cmd %s ", kOperations[tag].name);
  return kOperations[tag].run(work, value);
}

}  // namespace

Code may_read(const Place& from) { return marked(from) ? Code::kKeyMaterial : Code::kOk; }

Code may_fill(const Place& to) { return marked(to) ? Code::kKeyMaterial : Code::kOk; }

Code may_derive(const Place& from, size_t size, const Place& to) {
  if (!marked(from)) return may_fill(to);
  if (!whole(from, size) || marked(to)) return Code::kKeyMaterial;
  to.slot->key_material = true;
  return Code::kOk;
}

// An XOR of known bytes into a key hides nothing and reveals nothing.
Code may_combine(const Place& from, size_t size, const Place& to) {
  return marked(from) ? may_derive(from, size, to) : Code::kOk;
}

Code may_store(const Place& from, size_t size, uint16_t item_flags) {
  if (!marked(from)) return Code::kOk;
  constexpr uint16_t kKeptSecret = kFlagKeyMaterial | kFlagEncrypted;
  const bool secret = (item_flags & kKeptSecret) == kKeptSecret;
  return secret && whole(from, size) ? Code::kOk : Code::kKeyMaterial;
}

}  // namespace secure_ms

uint32_t secure_ms_run(MutableBytes program, MutableBytes output) {
  using secure_ms::Code;
  secure_ms::SecureMsCtx work = {.output = output};
  Cursor<MutableBytes> elements(program);
  Code code = program.empty() ? Code::kNothingRan : Code::kOk;
  while (code == Code::kOk && !elements.rest().empty())
    code = secure_ms::run_element(work, elements);
  return static_cast<uint32_t>(code);
}

}  // namespace trezlet
