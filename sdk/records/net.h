// The records of the net family. Answers and indications arrive as GeneralIndications whose
// records are the firmware's copies: they stay valid until the handle's next event of the same
// kind has been delivered, or the handle ends.
#pragma once

#include "kvax/net.h"
#include "records/record.h"

namespace kvax::rm::net {

struct Request {
  uint16_t size;
  HandleValue handle;
  uint8_t byte_8;
  uint8_t byte_9;
  uint8_t byte_10;
  uintptr_t word_12;
};
KVAX_RECORD(Request, 16, handle, 4, byte_8, 8, byte_9, 9, byte_10, 10, word_12, 12);

template <typename Record = Request>
using Op = Operation<KVAX_RM_FAMILY_NET, Record>;

enum : uint16_t {
  kInit,
  kDeinit,
  kConfigureSet,  // byte 8: 0 none, 1 set the indication mode to byte 9.
  kConfigureGet,  // byte 8: 0 none, 2 write the mode through word 12.
  kEnableInd,
  kGetSignal,
  kGetBer,
  kGetOperator,
  kGetCells,
  kGetNetworks,
  kGetRegistration,
  kGetEdrx,
  kSetEdrx,
};

}  // namespace kvax::rm::net
