// The records of the pdp family.
#pragma once

#include "kvax/pdp.h"
#include "records/record.h"

namespace kvax::rm::pdp {

// Most calls: a handle, a cid, two bytes, then words or pointers.
struct Request {
  uint16_t size;
  HandleValue handle;
  uint8_t cid;
  uint8_t byte_9;
  uint8_t byte_10;
  uintptr_t word_12;
  uintptr_t word_16;
  uintptr_t word_20;
  uint32_t reserved;
  uintptr_t word_28;
  uint8_t byte_32;
  uint8_t byte_33;
};
KVAX_RECORD(Request, 34, handle, 4, cid, 8, byte_9, 9, byte_10, 10, word_12, 12, word_16, 16,
            word_20, 20, word_28, 28, byte_32, 32, byte_33, 33);

// The 8-bit result is a KVAX_RESULT_E, -1 arriving as 0xFF.
struct PdpResponse {
  uint16_t size;
  int8_t result;
  uint8_t reserved[5];
};
KVAX_RECORD(PdpResponse, 8, result, 2);

struct Indication {
  uint16_t size;
  HandleValue handle;
  uint32_t event;
  uint8_t cid;
};
KVAX_RECORD(Indication, 13, handle, 4, event, 8, cid, 12);

template <typename Record = Request>
using Op = Operation<KVAX_RM_FAMILY_PDP, Record, PdpResponse>;

enum : uint16_t {
  kInit,
  kDeinit,
  kActivate,
  kDeactivate,
  kGetStatus,
  kGetMyIp,
  kGetDns,
  kApnSet,
  kApnGet,
  kApnClassToCid,
  kCreateProfile,
  kActivateProfile,
  kCidToProfile,
  kTypeSet,
  kTypeGet,
  kAuthTypeSet,
  kAuthTypeGet,
  kProfileNameSet,
  kProfileNameGet,
  kDataVolumeGet,
};

}  // namespace kvax::rm::pdp
