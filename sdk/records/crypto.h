// The records of the crypto family. Each call's arguments lie in order in word-sized fields from
// +4 on (+4 is the context's handle for most), so that one record serves every subfamily.
#pragma once

#include "records/record.h"

namespace kvax::rm::crypto {

inline constexpr size_t kArgumentFields = 12;

struct Arguments {
  uint16_t size;
  uintptr_t at[kArgumentFields];
};
KVAX_RECORD(Arguments, 52, at, 4);

// The calls that give back an address.
using AddressResponse = Response<uintptr_t>;

template <typename Response = ByteResponse>
using Op = Operation<KVAX_RM_FAMILY_CRYPTO, Arguments, Response>;

inline constexpr Op<WordResponse> kGetAlgo{0};
inline constexpr Op<WordResponse> kCtxSerialize{1};
inline constexpr Op<WordResponse> kPrngGetData{4};
inline constexpr Op<> kMdInit{5};
inline constexpr Op<> kMdSetup{6};
inline constexpr Op<> kMdUpdate{7};
inline constexpr Op<> kMdFinal{8};
inline constexpr Op<> kMdDeinit{9};
inline constexpr Op<AddressResponse> kMd{10};
inline constexpr Op<> kHmacInit{11};
inline constexpr Op<> kHmacSetup{12};
inline constexpr Op<> kHmacUpdate{13};
inline constexpr Op<> kHmacFinal{14};
inline constexpr Op<> kHmacReset{15};
inline constexpr Op<> kHmacDeinit{16};
inline constexpr Op<AddressResponse> kHmac{17};
inline constexpr Op<> kCmacInit{18};
inline constexpr Op<> kCmacSetup{19};
inline constexpr Op<> kCmacUpdate{20};
inline constexpr Op<> kCmacFinal{21};
inline constexpr Op<> kCmacReset{22};
inline constexpr Op<> kCmacDeinit{23};
inline constexpr Op<AddressResponse> kCmac{24};
inline constexpr Op<> kAesInit{25};
inline constexpr Op<> kAesDeinit{26};
inline constexpr Op<> kAesGenerateKey{27};
inline constexpr Op<> kAesKeyblobImport{28};
inline constexpr Op<> kAesKeyblobExport{29};
inline constexpr Op<> kAesExternalKeyImport{30};
inline constexpr Op<> kAesEcb{31};
inline constexpr Op<> kAesCbc{32};
inline constexpr Op<> kDesInit{33};
inline constexpr Op<> kDesDeinit{34};
inline constexpr Op<> kDesGenerateKey{35};
inline constexpr Op<> kDesExternalKeyImport{36};
inline constexpr Op<> kDes3TwoKeyImport{37};
inline constexpr Op<> kDes3ThreeKeyImport{38};
inline constexpr Op<> kDesKeyblobImport{39};
inline constexpr Op<> kDesKeyblobExport{40};
inline constexpr Op<> kDesEcb{41};
inline constexpr Op<> kDesCbc{42};
inline constexpr Op<> kRsaInit{43};
inline constexpr Op<> kRsaDeinit{44};
inline constexpr Op<> kRsaPublic{45};
inline constexpr Op<> kRsaPrivate{46};
inline constexpr Op<> kRsaGenerateKey{47};
inline constexpr Op<> kRsaKeyblobExport{48};
inline constexpr Op<> kRsaKeyblobImport{49};
inline constexpr Op<> kRsaPublicKeyExport{50};
inline constexpr Op<> kRsaPublicKeyImport{51};
inline constexpr Op<> kRsaExternalKeyImport{52};
inline constexpr Op<> kRsaEncrypt{53};
inline constexpr Op<> kRsaDecrypt{54};
inline constexpr Op<> kRsaSign{55};
inline constexpr Op<> kRsaVerify{56};
inline constexpr Op<> kEccInit{57};
inline constexpr Op<> kEccDpInit{58};
inline constexpr Op<> kEccDpImport{59};
inline constexpr Op<> kEcdsaSign{60};
inline constexpr Op<> kEcdsaVerify{61};
inline constexpr Op<> kEcdhSharedKeyDerive{62};
inline constexpr Op<> kEccKeypairGenerate{63};
inline constexpr Op<> kEccKeyblobExport{64};
inline constexpr Op<> kEccKeyblobImport{65};
inline constexpr Op<> kEccPublicKeyExport{66};
inline constexpr Op<> kEccPublicKeyImport{67};
inline constexpr Op<> kEccPrivateKeyImport{69};
inline constexpr Op<> kEccDeinit{70};
// Served by nobody: 2 and 3 were never defined, and 68 would hand out a clear key.
inline constexpr Op<> kUnused2{2};
inline constexpr Op<> kUnused3{3};
inline constexpr Op<> kUnused68{68};

}  // namespace kvax::rm::crypto
