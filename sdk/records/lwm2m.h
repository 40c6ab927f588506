// The records of the lwm2m family. Parameters travel behind pointers: the firmware copies what it
// keeps before the call returns.
#pragma once

#include "kvax/lwm2m.h"
#include "records/record.h"

namespace kvax::rm::lwm2m {

struct ChangeAgent {
  uint16_t size;
  HandleValue handle;
  uint8_t agent;
};
KVAX_RECORD(ChangeAgent, 9, handle, 4, agent, 8);

struct Enable {
  uint16_t size;
  HandleValue handle;
  const KVAX_LWM2M_ENABLE_PARAMS* params;
};
KVAX_RECORD(Enable, 12, handle, 4, params, 8);

struct Ack {
  uint16_t size;
  HandleValue handle;
  const KVAX_LWM2M_ACK_PARAMS* params;
};
KVAX_RECORD(Ack, 12, handle, 4, params, 8);

// READ and GET leave the data pointer to the agent, which fills the buffer later.
struct Data {
  uint16_t size;
  HandleValue handle;
  const KVAX_LWM2M_PATH* path;
  void* data;
  uint32_t length;
};
KVAX_RECORD(Data, 20, handle, 4, path, 8, data, 12, length, 16);

struct Status {
  uint16_t size;
  HandleValue handle;
  const KVAX_LWM2M_STATUS_REQUEST* request;
};
KVAX_RECORD(Status, 12, handle, 4, request, 8);

struct Monitor {
  uint16_t size;
  HandleValue handle;
  const KVAX_LWM2M_PATH* path;
  const KVAX_LWM2M_MON_PARAMS* params;
};
KVAX_RECORD(Monitor, 16, handle, 4, path, 8, params, 12);

struct NewInstance {
  uint16_t size;
  HandleValue handle;
  const KVAX_LWM2M_PATH* path;
  uint16_t agent;
};
KVAX_RECORD(NewInstance, 14, handle, 4, path, 8, agent, 12);

template <typename Request>
using Op = Operation<KVAX_RM_FAMILY_LWM2M, Request>;

inline constexpr Op<HandleRequest> kInit{0};
inline constexpr Op<HandleRequest> kDeinit{1};
inline constexpr Op<ChangeAgent> kChangeAgent{2};
inline constexpr Op<Enable> kEnable{3};
inline constexpr Op<HandleRequest> kDisable{4};
inline constexpr Op<Ack> kAck{5};
inline constexpr Op<HandleRequest> kGetStat{6};
inline constexpr Op<Data> kRead{7};
inline constexpr Op<Data> kWrite{8};
inline constexpr Op<Data> kExec{9};
inline constexpr Op<Data> kSet{10};
inline constexpr Op<Data> kGet{11};
inline constexpr Op<Status> kSts{12};
inline constexpr Op<Monitor> kMon{13};
inline constexpr Op<NewInstance> kNewInst{14};

}  // namespace kvax::rm::lwm2m
