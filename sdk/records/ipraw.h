// The records of the ipraw family.
#pragma once

#include "kvax/ipraw.h"
#include "records/record.h"

namespace kvax::rm::ipraw {

struct Setup {
  uint16_t size;
  HandleValue handle;
  uint8_t ip_version;
  uint16_t timeout_ms;
  uint8_t cid;
};
KVAX_RECORD(Setup, 15, handle, 4, ip_version, 8, timeout_ms, 10, cid, 12);

struct GetSetup {
  uint16_t size;
  HandleValue handle;
  uint8_t* ip_version;
  uint16_t* timeout_ms;
  uint8_t* cid;
};
KVAX_RECORD(GetSetup, 20, handle, 4, ip_version, 8, timeout_ms, 12, cid, 16);

template <typename Data>
struct Packet {
  uint16_t size;
  HandleValue handle;
  Data* data;
  uint32_t count;
};
using Read = Packet<void>;
using Write = Packet<const void>;
KVAX_RECORD(Read, 16, handle, 4, data, 8, count, 12);
KVAX_RECORD(Write, 16, handle, 4, data, 8, count, 12);

struct Indication {
  uint16_t size;
  HandleValue handle;
  uint32_t event;
  uint16_t count;
};
KVAX_RECORD(Indication, 14, handle, 4, event, 8, count, 12);

template <typename Request, typename Response = ByteResponse>
using Op = Operation<KVAX_RM_FAMILY_IPRAW, Request, Response>;

inline constexpr Op<HandleRequest> kOpen{0};
inline constexpr Op<HandleRequest> kClose{1};
inline constexpr Op<Setup> kSetup{2};
inline constexpr Op<GetSetup> kGetSetup{3};
inline constexpr Op<Write, WordResponse> kWrite{4};
inline constexpr Op<Read, WordResponse> kRead{5};

}  // namespace kvax::rm::ipraw
