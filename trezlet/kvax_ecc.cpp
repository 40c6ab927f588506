#include "kvax_ecc.h"

#include <bit>

#include "context.h"
#include "ecc_domain.h"
#include "kvax_crypto.h"
#include "log.h"
#include "platform/secure/ecc.h"

namespace trezlet {
namespace {

constexpr char kSourceName[] = "kvax_asym";
constexpr uint32_t kCofactorLimit = 32768;

// x, y, two bytes of padding, the flag word and the coordinates' length.
constexpr size_t kPointRecordPadding = 2;
static_assert(2 * kCoordinateRoom + kPointRecordPadding + 2 * sizeof(uint32_t) == 76);

// Key length, public x and y, flag word, private key.
static_assert(2 * sizeof(uint32_t) + 3 * sizeof(EccValue) == kEccBlobSize);

struct SecretValue : EccValue {
  SecretValue() : EccValue{} {}
  ~SecretValue() { mbedtls_platform_zeroize(digits.data(), sizeof digits); }
};

using DomainCopies = std::array<HeapBytes, kDomainParameters>;

struct EccContext : TzCryptoCtx {
  EccContext() { algorithm = TzCryptoAlg::kEcc; }
  static bool is(TzCryptoAlg algorithm) { return algorithm == TzCryptoAlg::kEcc; }

  uint32_t value = 0;  // the creator's own
  DomainCopies parameters;
  std::optional<EccDomain> domain;
  std::optional<EccPoint> public_key;
  std::optional<SecretValue> private_key;
  uint32_t key_size = 0;
};

EccContext* find_ecc(ContextId id) {
  auto* context = kvax_crypto_retrieve_ctx<EccContext>(id);
  if (!context) TZ_ERROR("Failed finding ECC CTX id");
  return context;
}

EccContext* find_ecc_with_domain(ContextId id) {
  EccContext* context = find_ecc(id);
  if (!context || context->domain) return context;
  TZ_ERROR("NULL domain parameters");
  return nullptr;
}

Result build_domain(EccContext& context, const DomainCopies& parameters) {
  const auto& [p, a, b, x, y, n, cofactor_word] = parameters;
  const uint32_t cofactor = load_le(cofactor_word.bytes());
  if (cofactor >= kCofactorLimit) return TZ_FAILED("invalid cofactor value [%d]", cofactor);

  const EccDomainTexts texts = {p.text(), a.text(), b.text(), x.text(), y.text(), n.text()};
  if (const int error = qsee_SW_GENERIC_ECC_init(&context.domain.emplace(), texts, cofactor)) {
    kvax_qsee_log(LogLevel::kError, "[TZA] %s:qsee_SW_GENERIC_ECC_init API failed, error: %d",
                  __func__, error);
    context.domain.reset();
    return Result::kFailed;
  }
  return Result::kOk;
}

Result copy_parameter(DomainCopies& parameters, size_t index, Bytes value) {
  parameters[index] = HeapBytes::terminated(value);
  if (parameters[index]) return Result::kOk;
  return TZ_FAILED("Error allocating domain parameter [ %d ]", static_cast<int>(index));
}

bool from_bytes(EccValue& value, Bytes bytes, const EccContext& context, EccValueKind kind) {
  if (qsee_SW_GENERIC_ECC_binary_to_bigval(&value, bytes, *context.domain, kind) == kSuccess) {
    return true;
  }
  TZ_ERROR("qsee_SW_GENERIC_ECC_Binary_to_Bigval API failed");
  return false;
}

bool to_bytes(MutableBytes bytes, const EccValue& value, const EccContext& context,
              EccValueKind kind) {
  return qsee_SW_GENERIC_ECC_bigval_to_binary(bytes, value, *context.domain, kind) == kSuccess;
}

std::optional<EccPoint> convert_point(const PublicPoint& point, const EccContext& context) {
  EccPoint converted = {.flag = point.flag};
  if (!from_bytes(converted.x, point.x, context, EccValueKind::kPublicX) ||
      !from_bytes(converted.y, point.y, context, EccValueKind::kPublicY)) {
    return std::nullopt;
  }
  return converted;
}

void write_value(Writer& out, const EccValue& value) {
  for (const uint32_t digit : value.digits) out.put_u32(digit);
}

void read_value(Reader& in, EccValue& value) {
  for (uint32_t& digit : value.digits) digit = in.u32();
}

// The bytes of a scalar of the curve, and of each half of a signature: those of its order.
uint32_t scalar_size(const EccDomain& domain) {
  const auto& digits = domain.n.digits;
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != 0) {
      return static_cast<uint32_t>(sizeof(uint32_t) * i + (std::bit_width(digits[i]) + 7) / 8);
    }
  }
  return 0;
}

Result generate(EccContext& context) {
  EccPoint& public_key = context.public_key.emplace();
  if (const int error = qsee_SW_GENERIC_ECC_keypair_generate(&context.private_key.emplace(),
                                                             &public_key, *context.domain)) {
    return TZ_FAILED("qsee_SW_GENERIC_ECC_keypair_generate error: %d", error);
  }
  if (!qsee_SW_GENERIC_ECC_affine_point_on_curve(public_key, *context.domain)) {
    return TZ_FAILED("qsee_SW_GENERIC_ECC_affine_point_on_curve error");
  }
  context.key_size = kEccKeySize;
  return Result::kOk;
}

// Whether the point is the private key's own: a signature that the key makes must pass with the
// point. Signing refuses a key outside 1 .. n - 1, and then one of 1 is signed instead, so that
// the time taken tells nothing of how the key failed.
bool is_key_pair(const EccValue& private_key, const EccPoint& public_key, const EccDomain& domain) {
  constexpr std::array<uint8_t, kEccKeySize> kProbe = {0x6b, 0x65, 0x79, 0x20, 0x70, 0x61, 0x69,
                                                       0x72, 0x20, 0x63, 0x68, 0x65, 0x63, 0x6b};
  EccSignature signature{};
  const bool in_range =
      qsee_SW_GENERIC_ECDSA_sign(kProbe, private_key, &signature, domain) == kSuccess;
  if (!in_range) {
    EccValue one{};
    one.digits[0] = 1;
    qsee_SW_GENERIC_ECDSA_sign(kProbe, one, &signature, domain);
  }
  const bool on_curve = qsee_SW_GENERIC_ECC_affine_point_on_curve(public_key, domain);
  const bool verified =
      qsee_SW_GENERIC_ECDSA_verify(kProbe, public_key, signature, domain) == kSuccess;
  return in_range && on_curve && verified;
}

// Peers rely on the dropped zeros, although one secret in 256 then differs from the standard one.
Result wrap_secret(const EccContext& context, const EccValue& secret, MutableBytes blob,
                   uint32_t& size) {
  Secret<kSharedSecretRoom> bytes;
  if (!to_bytes(bytes, secret, context, EccValueKind::kPublicY)) {
    kvax_qsee_log(LogLevel::kError, "[TZA] bigval_to_binary QC FAIL \n");
    return Result::kFailed;
  }
  const auto first = std::find_if(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; });
  if (first == bytes.end()) {
    kvax_qsee_log(LogLevel::kError, "[TZA] bigval_to_binary all 0 \n");
    return Result::kFailed;
  }
  const Result result = secure_blob_encapsulate({first, bytes.end()}, blob, size);
  if (result == Result::kOk) return result;
  return TZ_FAILED("secure_blob_encapsulate failed: %d", static_cast<int>(result));
}

}  // namespace

std::optional<PublicPoint> parse_point_record(Bytes record) {
  Reader in(record);
  const Bytes x = in.take(kCoordinateRoom);
  const Bytes y = in.take(kCoordinateRoom);
  in.take(kPointRecordPadding);
  const uint32_t flag = in.u32();
  const uint32_t size = in.u32();
  if (!in.ok() || size > kCoordinateRoom) return std::nullopt;
  return PublicPoint{flag, x.first(size), y.first(size)};
}

Result kvax_crypto_ecc_init(ContextId& id, uint32_t value) {
  auto context = make<EccContext>();
  if (!context) return TZ_FAILED("Memory allocation failure");
  context->value = value;
  return tz_crypto_create_new_kvax_node(std::move(context), id);
}

Result kvax_crypto_ecc_deinit(ContextId id) {
  const EccContext* context = find_ecc(id);
  return context ? tz_crypto_free_kvax_node(context) : Result::kFailed;
}

Result kvax_crypto_ecc_dp_init(ContextId id, const DomainFields& fields) {
  EccContext* context = find_ecc(id);
  if (!context) return Result::kFailed;
  DomainCopies parameters;
  for (size_t i = 0; i < kDomainParameters; ++i) {
    if (copy_parameter(parameters, i, fields[i]) != Result::kOk) return Result::kFailed;
  }
  return build_domain(*context, parameters);
}

Result kvax_crypto_ecc_dp_import(ContextId id, DomainParameter parameter, Bytes value) {
  EccContext* context = find_ecc(id);
  if (!context) return Result::kFailed;
  const auto index = static_cast<uint8_t>(parameter);
  if (index >= kDomainParameters) return TZ_FAILED("Unknown domain parameters [ %d ]", index);
  if (copy_parameter(context->parameters, index, value) != Result::kOk) return Result::kFailed;
  for (const HeapBytes& each : context->parameters) {
    if (!each) return Result::kOk;
  }
  return build_domain(*context, context->parameters);
}

Result kvax_crypto_ecc_keypair_generate(ContextId id) {
  EccContext* context = find_ecc(id);
  if (!context) return Result::kFailed;
  const Result result = context->domain ? generate(*context) : TZ_FAILED("DP in ctx is NULL");
  if (result != Result::kOk) {
    context->public_key.reset();
    context->private_key.reset();
  }
  return result;
}

Result kvax_crypto_ecc_public_key_import(ContextId id, const PublicPoint& point) {
  EccContext* context = find_ecc_with_domain(id);
  if (!context) return Result::kFailed;
  context->public_key = convert_point(point, *context);
  if (!context->public_key) return Result::kFailed;
  if (!qsee_SW_GENERIC_ECC_affine_point_on_curve(*context->public_key, *context->domain)) {
    TZ_LOG_FUNCTION(kError, "qsee_SW_GENERIC_ECC_affine_point_on_curve API failed: not on curve!");
    context->public_key.reset();
    return Result::kFailed;
  }
  context->key_size = static_cast<uint32_t>(point.x.size());
  return Result::kOk;
}

Result kvax_crypto_ecc_private_key_import(ContextId id, Bytes key) {
  if (key.empty() || key.size() > kEccKeySize) return TZ_BAD_ARGUMENT("Invalid key length");
  EccContext* context = find_ecc_with_domain(id);
  if (!context) return Result::kFailed;
  if (!from_bytes(context->private_key.emplace(), key, *context, EccValueKind::kPrivate)) {
    context->private_key.reset();
    return Result::kFailed;
  }
  // A key may come without its leading zeros; its signatures are as long as any other's.
  context->key_size = std::max(static_cast<uint32_t>(key.size()), scalar_size(*context->domain));
  return Result::kOk;
}

Result kvax_crypto_ecc_keyblob_import(ContextId id, Bytes blob) {
  EccContext* context = find_ecc_with_domain(id);
  if (!context) return Result::kFailed;
  // The check below holds only in a group of prime order. On a curve of the caller's own whose
  // base point has a small order m that divides n, it would pass for a point j * G exactly when
  // j = d modulo m: a few such curves would give up a private key spliced from another blob.
  if (!is_sound_domain(*context->domain))
    return TZ_FAILED("The curve is not one to take a blob on");
  const HeapBytes record = blob.size() == kEccBlobSize ? unwrap_blob(blob) : HeapBytes{};
  if (!record) return TZ_FAILED("secure_blob_decapsulate failed");

  // Nothing vouches for a blob, and one can be spliced from pieces of others: its public point
  // must be the one that its private key makes on this curve, or a piece of another key could
  // come back as the point. Every blob that fails does so alike.
  Reader in(record.bytes());
  const uint32_t key_size = in.u32();
  EccPoint public_key;
  read_value(in, public_key.x);
  read_value(in, public_key.y);
  public_key.flag = in.u32();
  SecretValue private_key;
  read_value(in, private_key);
  const bool pair = is_key_pair(private_key, public_key, *context->domain);
  if (!pair || key_size == 0 || key_size > kCoordinateRoom) {
    return TZ_FAILED("The blob holds no key pair of this curve");
  }
  context->key_size = key_size;
  context->public_key = public_key;
  context->private_key = private_key;
  return Result::kOk;
}

uint32_t ecc_key_size(ContextId id) {
  const auto* context = kvax_crypto_retrieve_ctx<EccContext>(id);
  return context ? context->key_size : 0;
}

Result kvax_crypto_ecc_public_key_export(ContextId id, uint32_t& flag, MutableBytes x,
                                         MutableBytes y) {
  const EccContext* context = find_ecc(id);
  if (!context) return Result::kFailed;
  if (!context->public_key) return TZ_FAILED("Public key doesn't exists ");
  if (!context->domain) return TZ_FAILED("Error NULL Domain Prameters ");
  if (!to_bytes(x, context->public_key->x, *context, EccValueKind::kPublicX) ||
      !to_bytes(y, context->public_key->y, *context, EccValueKind::kPublicY)) {
    return TZ_FAILED("qsee_SW_GENERIC_ECC_bigval_to_binary API failed");
  }
  flag = context->public_key->flag;
  return Result::kOk;
}

Result kvax_crypto_ecc_private_key_export(ContextId id, MutableBytes key, uint32_t& size) {
  if (key.empty()) return TZ_BAD_ARGUMENT("Invalid key length");
  const EccContext* context = find_ecc(id);
  if (!context) return Result::kFailed;
  if (!context->private_key) return TZ_FAILED("Private key doesn't exists ");
  if (!context->domain) return TZ_FAILED("Error NULL Domain Prameters ");
  // The key is as long as `size` says, however roomy the buffer.
  const auto out = slice(key, 0, context->key_size);
  if (!out || !to_bytes(*out, *context->private_key, *context, EccValueKind::kPrivate)) {
    return TZ_FAILED("qsee_SW_GENERIC_ECC_bigval_to_binary API failed");
  }
  size = context->key_size;
  return Result::kOk;
}

Result kvax_crypto_ecc_keyblob_export(ContextId id, MutableBytes blob, uint32_t& size) {
  size = 0;
  const EccContext* context = find_ecc(id);
  if (!context) return Result::kFailed;
  if (!context->public_key) return TZ_FAILED("Public key is NULL");
  if (!context->private_key) return TZ_FAILED("Private key is NULL");

  Secret<kEccBlobSize> record;
  Writer out(record);
  out.put_u32(context->key_size);
  write_value(out, context->public_key->x);
  write_value(out, context->public_key->y);
  out.put_u32(context->public_key->flag);
  write_value(out, *context->private_key);
  return secure_blob_encapsulate(record, blob, size);
}

Result kvax_crypto_ecdh_shared_key_derive(ContextId id, const PublicPoint& peer, MutableBytes blob,
                                          uint32_t& size) {
  size = 0;
  if (peer.x.size() > kEccKeySize) return TZ_BAD_ARGUMENT("Invalid key length");
  const EccContext* context = find_ecc(id);
  if (!context) return Result::kFailed;
  if (!context->private_key) return TZ_FAILED("Private key is NULL, cant generate shared key");
  if (!context->domain) return TZ_FAILED("DP key is NULL, cant generate shared key");
  kvax_qsee_log(LogLevel::kDebug,
                "[TZA] sizeof(QSEE_qrlbn_ecc_bigval_t) = %d  keyblob_length= %d \n",
                int{sizeof(EccValue)}, int{kSharedSecretRoom});
  if (blob.empty()) {
    size = kSharedSecretRoom;
    return Result::kOk;
  }

  const auto point = convert_point(peer, *context);
  if (!point) return Result::kFailed;
  SecretValue secret;
  if (const int error = qsee_SW_GENERIC_ECDH_shared_key_derive(&secret, *context->private_key,
                                                               *point, *context->domain)) {
    return TZ_FAILED("qsee_SW_GENERIC_ECDH_shared_key_derive failed: %d", error);
  }
  return wrap_secret(*context, secret, blob, size);
}

Result kvax_crypto_ecdsa_sign(ContextId id, Bytes hash, MutableBytes signature) {
  const EccContext* context = find_ecc(id);
  if (!context) return Result::kFailed;
  if (!context->private_key) return TZ_FAILED("Private key is NULL");
  if (!context->domain) return TZ_FAILED("dp is NULL");
  Writer out(signature);
  const MutableBytes r = out.take(context->key_size);
  const MutableBytes s = out.take(context->key_size);
  if (!out.ok()) return TZ_FAILED("Signature buffer len is too small");

  EccSignature numbers;
  if (const int error =
          qsee_SW_GENERIC_ECDSA_sign(hash, *context->private_key, &numbers, *context->domain)) {
    return TZ_FAILED("qsee_SW_GENERIC_ECDSA_sign failed: %d", error);
  }
  if (!to_bytes(r, numbers.r, *context, EccValueKind::kSignatureR)) {
    return TZ_FAILED("qsee_SW_GENERIC_ECC_Binary_to_Bigval API failed first half");
  }
  if (!to_bytes(s, numbers.s, *context, EccValueKind::kSignatureS)) {
    return TZ_FAILED("qsee_SW_GENERIC_ECC_Binary_to_Bigval API failed second half");
  }
  return Result::kOk;
}

Result kvax_crypto_ecdsa_verify(ContextId id, Bytes hash, const std::optional<PublicPoint>& signer,
                                Bytes signature) {
  const EccContext* context = find_ecc(id);
  if (!context) return Result::kFailed;
  if (!context->domain) return TZ_FAILED("domain is NULL");
  const auto point = signer ? convert_point(*signer, *context) : context->public_key;
  if (!point) return TZ_FAILED("Context Public key is NULL");

  // A context that never had a key has no length of its own.
  const size_t half = context->key_size == 0 && signer ? signer->x.size() : context->key_size;
  if (signature.size() < 2 * half) {
    return TZ_FAILED("Signature buffer is too short [%d] < [%d]",
                     static_cast<int>(signature.size()), static_cast<int>(2 * half));
  }
  // Anything beyond r and s would go unread, so a longer signature is no signature.
  if (signature.size() > 2 * half) {
    return TZ_FAILED("Signature buffer is too long [%d] > [%d]", static_cast<int>(signature.size()),
                     static_cast<int>(2 * half));
  }
  EccSignature numbers;
  if (!from_bytes(numbers.r, signature.first(half), *context, EccValueKind::kSignatureR) ||
      !from_bytes(numbers.s, signature.subspan(half, half), *context, EccValueKind::kSignatureS)) {
    return Result::kFailed;
  }
  const int error = qsee_SW_GENERIC_ECDSA_verify(hash, *point, numbers, *context->domain);
  return error ? TZ_FAILED("qsee_SW_GENERIC_ECDSA_verify failed: %d", error) : Result::kOk;
}

}  // namespace trezlet
