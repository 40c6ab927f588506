// The records of the secure_ms and secure_ms crypto families: each call's arguments in order in
// word-sized fields from +4 on, as in the crypto family.
#pragma once

#include "records/crypto.h"

namespace kvax::rm::secure_ms {

using crypto::Arguments;

// Open takes its item and flags as two 16-bit values at +12 and +14.
struct Open {
  uint16_t size;
  HandleValue handle;
  int32_t file;
  uint16_t item;
  uint16_t flags;
};
KVAX_RECORD(Open, 16, handle, 4, file, 8, item, 12, flags, 14);

// Manage takes its operation as a byte at +2.
struct Manage {
  uint16_t size;
  uint8_t operation;
  uint8_t* level;
};
KVAX_RECORD(Manage, 8, operation, 2, level, 4);

template <typename Request = Arguments, typename Response = ByteResponse>
using Op = Operation<KVAX_RM_FAMILY_SECURE_MS, Request, Response>;

inline constexpr Op<Open> kOpen{0};
inline constexpr Op<> kRead{1};
inline constexpr Op<> kWrite{2};
inline constexpr Op<> kCompare{3};
inline constexpr Op<> kDelete{4};
inline constexpr Op<> kClose{5};
inline constexpr Op<Arguments, WordResponse> kErrno{6};
inline constexpr Op<Manage> kManage{7};
inline constexpr Op<> kRemoveFile{8};
inline constexpr Op<> kInit{9};

}  // namespace kvax::rm::secure_ms

namespace kvax::rm::secure_ms_crypto {

using crypto::Arguments;

// Alloc takes its size as a 16-bit value at +2.
struct Alloc {
  uint16_t size;
  uint16_t buffer_size;
  HandleValue handle;
};
KVAX_RECORD(Alloc, 8, buffer_size, 2, handle, 4);

template <typename Request = Arguments, typename Response = ByteResponse>
using Op = Operation<KVAX_RM_FAMILY_SECURE_MS_CRYPTO, Request, Response>;

inline constexpr Op<Alloc> kAlloc{0};
inline constexpr Op<> kAddData{1};
inline constexpr Op<> kAddKey{2};
inline constexpr Op<> kAddItem{3};
inline constexpr Op<> kMd{4};
inline constexpr Op<> kFinal{5};
inline constexpr Op<> kEncrypt{6};
inline constexpr Op<> kDecrypt{7};
inline constexpr Op<> kXor{8};
inline constexpr Op<> kRotate{9};
inline constexpr Op<> kWrite{10};
inline constexpr Op<> kRead{11};
inline constexpr Op<> kFree{12};
inline constexpr Op<> kImport{13};
inline constexpr Op<Arguments, WordResponse> kErrno{14};
inline constexpr Op<> kFind{15};

}  // namespace kvax::rm::secure_ms_crypto
