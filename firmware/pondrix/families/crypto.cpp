// The crypto family. Its calls reach the secure application through one channel, so they run one
// at a time on the support task.
#include "records/crypto.h"

#include <tuple>

#include "kvax/crypto.h"
#include "kvax/trace/trace.h"
#include "pondrix/families/families.h"

KVAX_TRACE_SOURCE("kvax_crypto_dispatcher", KVAX_TRACE_MODULE_GENERAL);

namespace pondrix {
namespace {

using namespace kvax::rm::crypto;

template <typename Result, typename... Parameters>
std::tuple<Parameters...> parameters_of(Result (*)(Parameters...));

// Function(the arguments in the record's fields `Slots`, each as the type that it takes).
template <auto Function, size_t... Slots>
auto call_with(const Arguments& request) {
  using Parameters = decltype(parameters_of(Function));
  return [&]<size_t... I>(std::index_sequence<I...>) {
    return Function(from_word<std::tuple_element_t<I, Parameters>>(request.at[Slots])...);
  }
  (std::make_index_sequence<sizeof...(Slots)>{});
}

// Function(the context behind the handle at +4, then the arguments in `Slots`).
template <auto Function, size_t... Slots, typename Op>
constexpr Subfamily on_context(Op operation) {
  return serve(operation, [](Call& call, Arguments& request) {
    using Parameters = decltype(parameters_of(Function));
    const auto ctx = call.object<KVAX_CRYPTO_HANDLE>(request.at[0]);
    return [&]<size_t... I>(std::index_sequence<I...>) {
      return Function(ctx,
                      from_word<std::tuple_element_t<I + 1, Parameters>>(request.at[Slots])...);
    }
    (std::make_index_sequence<sizeof...(Slots)>{});
  });
}

template <auto Function, size_t... Slots, typename Op>
constexpr Subfamily plain_call(Op operation) {
  return serve(operation, [](Call&, Arguments& request) {
    if constexpr (std::is_pointer_v<decltype(call_with<Function, Slots...>(request))>) {
      return to_word(call_with<Function, Slots...>(request));
    } else {
      return call_with<Function, Slots...>(request);
    }
  });
}

// Init(&context, the arguments in `Slots`); success maps the context to the handle at +4. `made`
// is the context, or null.
template <auto Init, auto Deinit, size_t... Slots>
int32_t init_and_map(Call& call, Arguments& request, KVAX_CRYPTO_HANDLE& made) {
  using Parameters = decltype(parameters_of(Init));
  const kvax::ScopedLock opening(call.owner->opening);
  const int32_t result = [&]<size_t... I>(std::index_sequence<I...>) {
    return Init(&made, from_word<std::tuple_element_t<I + 1, Parameters>>(request.at[Slots])...);
  }
  (std::make_index_sequence<sizeof...(Slots)>{});
  if (result != KVAX_SUCCESS) return result;
  return call.map<Deinit>(request.at[0], made) ? KVAX_SUCCESS : KVAX_FAILURE;
}

template <auto Init, auto Deinit, size_t... Slots, typename Op>
constexpr Subfamily create(Op operation) {
  return serve(operation, [](Call& call, Arguments& request) {
    KVAX_CRYPTO_HANDLE ctx = nullptr;
    return init_and_map<Init, Deinit, Slots...>(call, request, ctx);
  });
}

// The pair goes first, so that no other request finds a context that is being freed.
template <auto Deinit, typename Op>
constexpr Subfamily release(Op operation) {
  return serve(operation, [](Call& call, Arguments& request) {
    const auto ctx = call.object_of<Deinit>(request.at[0]);
    call.unmap(request.at[0]);
    return Deinit(ctx);
  });
}

uint32_t get_algo(Call& call, Arguments& request) {
  const auto ctx = call.object<KVAX_CRYPTO_HANDLE>(request.at[0]);
  KVAX_TRACE(KVAX_TRACE_LEVEL_WARNING, "CRYPTO_ALGO pub crypto_req->ctx = %d ctx_fw = %d",
             static_cast<int>(request.at[0]), static_cast<int>(to_word(ctx)));
  return kvax_crypto_get_algo(ctx);
}

int32_t md_init(Call& call, Arguments& request) {
  KVAX_CRYPTO_HANDLE ctx = nullptr;
  const int32_t result =
      init_and_map<kvax_crypto_md_init, kvax_crypto_md_deinit>(call, request, ctx);
  KVAX_TRACE(KVAX_TRACE_LEVEL_WARNING, "CRYPTO_MD_INIT  crypto_md_req->ctx= %d new_ctx_fw= %d",
             static_cast<int>(request.at[0]), static_cast<int>(to_word(ctx)));
  return result;
}

constexpr Subfamily kvax_crypto_dispatcher_req_priv[] = {
    serve<get_algo>(kGetAlgo),
    on_context<kvax_crypto_ctx_serialize, 1>(kCtxSerialize),
    unserved(kUnused2),
    unserved(kUnused3),
    plain_call<kvax_crypto_prng_get_data, 0, 1>(kPrngGetData),
    serve<md_init>(kMdInit),
    on_context<kvax_crypto_md_setup, 1>(kMdSetup),
    on_context<kvax_crypto_md_update, 1, 2>(kMdUpdate),
    on_context<kvax_crypto_md_final, 1>(kMdFinal),
    release<kvax_crypto_md_deinit>(kMdDeinit),
    plain_call<kvax_crypto_md, 0, 1, 2, 3>(kMd),
    create<kvax_crypto_hmac_init, kvax_crypto_hmac_deinit>(kHmacInit),
    on_context<kvax_crypto_hmac_setup, 1, 2, 3>(kHmacSetup),
    on_context<kvax_crypto_hmac_update, 1, 2>(kHmacUpdate),
    on_context<kvax_crypto_hmac_final, 1>(kHmacFinal),
    on_context<kvax_crypto_hmac_reset>(kHmacReset),
    release<kvax_crypto_hmac_deinit>(kHmacDeinit),
    plain_call<kvax_crypto_hmac, 0, 1, 2, 3, 4, 5>(kHmac),
    create<kvax_crypto_cmac_init, kvax_crypto_cmac_deinit>(kCmacInit),
    on_context<kvax_crypto_cmac_setup, 1, 2>(kCmacSetup),
    on_context<kvax_crypto_cmac_update, 1, 2>(kCmacUpdate),
    on_context<kvax_crypto_cmac_final, 1>(kCmacFinal),
    on_context<kvax_crypto_cmac_reset>(kCmacReset),
    release<kvax_crypto_cmac_deinit>(kCmacDeinit),
    plain_call<kvax_crypto_cmac, 0, 1, 2, 3, 4, 5>(kCmac),
    create<kvax_crypto_aes_init, kvax_crypto_aes_deinit>(kAesInit),
    release<kvax_crypto_aes_deinit>(kAesDeinit),
    on_context<kvax_crypto_aes_generate_key, 1>(kAesGenerateKey),
    on_context<kvax_crypto_aes_keyblob_import, 1, 2>(kAesKeyblobImport),
    on_context<kvax_crypto_aes_keyblob_export, 1, 2>(kAesKeyblobExport),
    on_context<kvax_crypto_aes_externalkey_import, 1, 2>(kAesExternalKeyImport),
    on_context<kvax_crypto_aes_ecb_encdec, 1, 2, 4>(kAesEcb),
    on_context<kvax_crypto_aes_cbc_encdec, 1, 2, 3, 4, 5>(kAesCbc),
    create<kvax_crypto_des_init, kvax_crypto_des_deinit, 1>(kDesInit),
    release<kvax_crypto_des_deinit>(kDesDeinit),
    on_context<kvax_crypto_des_generate_key, 1>(kDesGenerateKey),
    on_context<kvax_crypto_des_externalkey_import, 1>(kDesExternalKeyImport),
    on_context<kvax_crypto_3des_2externalkey_import, 1>(kDes3TwoKeyImport),
    on_context<kvax_crypto_3des_3externalkey_import, 1>(kDes3ThreeKeyImport),
    on_context<kvax_crypto_des_keyblob_import, 1, 2>(kDesKeyblobImport),
    on_context<kvax_crypto_des_keyblob_export, 1, 2>(kDesKeyblobExport),
    on_context<kvax_crypto_des_ecb_encdec, 1, 2, 4>(kDesEcb),
    on_context<kvax_crypto_des_cbc_encdec, 1, 2, 3, 4, 5>(kDesCbc),
    create<kvax_crypto_rsa_init, kvax_crypto_rsa_deinit, 1, 2>(kRsaInit),
    release<kvax_crypto_rsa_deinit>(kRsaDeinit),
    on_context<kvax_crypto_rsa_public, 1, 2>(kRsaPublic),
    on_context<kvax_crypto_rsa_private, 1, 2>(kRsaPrivate),
    on_context<kvax_crypto_rsa_generate_key, 1, 2>(kRsaGenerateKey),
    on_context<kvax_crypto_rsa_keyblob_export, 1, 2>(kRsaKeyblobExport),
    on_context<kvax_crypto_rsa_keyblob_import, 1, 2>(kRsaKeyblobImport),
    on_context<kvax_crypto_rsa_public_key_export, 1, 2, 3, 4>(kRsaPublicKeyExport),
    on_context<kvax_crypto_rsa_public_key_import, 1, 2, 3, 4>(kRsaPublicKeyImport),
    on_context<kvax_crypto_rsa_externalkey_import, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11>(
        kRsaExternalKeyImport),
    on_context<kvax_crypto_rsa_encrypt, 1, 2, 3, 4>(kRsaEncrypt),
    on_context<kvax_crypto_rsa_decrypt, 1, 2, 3, 4, 5>(kRsaDecrypt),
    on_context<kvax_crypto_rsa_sign, 1, 2, 3, 4, 5>(kRsaSign),
    on_context<kvax_crypto_rsa_verify, 1, 2, 3, 4, 5, 6>(kRsaVerify),
    create<kvax_crypto_ecc_init, kvax_crypto_ecc_deinit, 1>(kEccInit),
    on_context<kvax_crypto_ecc_dp_init, 1, 2, 3, 4, 5, 6, 7>(kEccDpInit),
    on_context<kvax_crypto_ecc_dp_import, 1, 2, 3>(kEccDpImport),
    on_context<kvax_crypto_ecdsa_sign, 1, 2, 3, 4>(kEcdsaSign),
    on_context<kvax_crypto_ecdsa_verify, 1, 2, 3, 4, 5>(kEcdsaVerify),
    on_context<kvax_crypto_ecdh_shared_key_derive, 1, 2, 3>(kEcdhSharedKeyDerive),
    on_context<kvax_crypto_ecc_keypair_generate>(kEccKeypairGenerate),
    on_context<kvax_crypto_ecc_keyblob_export, 1, 2>(kEccKeyblobExport),
    on_context<kvax_crypto_ecc_keyblob_import, 1, 2>(kEccKeyblobImport),
    on_context<kvax_crypto_ecc_public_key_export, 1>(kEccPublicKeyExport),
    on_context<kvax_crypto_ecc_public_key_import, 1>(kEccPublicKeyImport),
    unserved(kUnused68),
    on_context<kvax_crypto_ecc_private_key_import, 1, 2>(kEccPrivateKeyImport),
    release<kvax_crypto_ecc_deinit>(kEccDeinit),
};

}  // namespace

constexpr Family kCryptoFamily{KVAX_RM_FAMILY_CRYPTO, kvax_crypto_dispatcher_req_priv,
                               serve_call_on_support_task, true};

}  // namespace pondrix
