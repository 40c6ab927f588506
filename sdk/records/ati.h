// The records of the ati family.
#pragma once

#include "kvax/ati.h"
#include "records/record.h"

namespace kvax::rm::ati {

struct Init {
  uint16_t size;
  int16_t instance;
  HandleValue handle;
  uint32_t reserved[2];
};
KVAX_RECORD(Init, 16, instance, 2, handle, 4);

template <typename Data>
struct Transfer {
  uint16_t size;
  HandleValue handle;
  Data* data;
  uint32_t length;
};
using Send = Transfer<const void>;
using Receive = Transfer<void>;
KVAX_RECORD(Send, 16, handle, 4, data, 8, length, 12);
KVAX_RECORD(Receive, 16, handle, 4, data, 8, length, 12);

struct Deinit {
  uint16_t size;
  HandleValue handle;
  uint32_t reserved[2];
};
KVAX_RECORD(Deinit, 16, handle, 4);

template <typename Request, typename Response = ByteResponse>
using Op = Operation<KVAX_RM_FAMILY_ATI, Request, Response>;

inline constexpr Op<Init> kInit{0};
inline constexpr Op<Deinit> kDeinit{1};
inline constexpr Op<Send> kSend{2};
inline constexpr Op<Receive, WordResponse> kReceive{3};

}  // namespace kvax::rm::ati
