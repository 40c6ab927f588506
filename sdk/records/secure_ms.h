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
