// The records of the fota family.
#pragma once

#include "records/record.h"

namespace kvax::rm::fota {

struct GetDelta {
  uint16_t size;
  HandleValue handle;
  uint8_t transport;
  const void* parameters;  // Read by the download task after the call has returned.
};
KVAX_RECORD(GetDelta, 16, handle, 4, transport, 8, parameters, 12);

struct ResultCode {
  uint16_t size;
  HandleValue handle;
  uint8_t* code;
};
KVAX_RECORD(ResultCode, 12, handle, 4, code, 8);

struct TraceConfigSet {
  uint16_t size;
  HandleValue handle;
  uint16_t verbose_level;
  uint16_t trace_speed;
};
KVAX_RECORD(TraceConfigSet, 12, handle, 4, verbose_level, 8, trace_speed, 10);

struct TraceConfigGet {
  uint16_t size;
  HandleValue handle;
  uint16_t* verbose_level;
  uint16_t* trace_speed;
};
KVAX_RECORD(TraceConfigGet, 16, handle, 4, verbose_level, 8, trace_speed, 12);

struct PartitionInfo {
  uint16_t size;
  HandleValue handle;
  uint32_t* block_size;
  uint32_t* partition_size;
};
KVAX_RECORD(PartitionInfo, 16, handle, 4, block_size, 8, partition_size, 12);

// One whole block of the package partition.
struct PackageWrite {
  uint16_t size;
  HandleValue handle;
  uint32_t offset;
  const void* block;
};
KVAX_RECORD(PackageWrite, 16, handle, 4, offset, 8, block, 12);

struct CheckSetup {
  uint16_t size;
  HandleValue handle;
  uint8_t action;
};
KVAX_RECORD(CheckSetup, 9, handle, 4, action, 8);

struct StateGet {
  uint16_t size;
  HandleValue handle;
  uint16_t* state;
};
KVAX_RECORD(StateGet, 12, handle, 4, state, 8);

template <typename Request>
using Op = Operation<KVAX_RM_FAMILY_FOTA, Request>;

inline constexpr Op<HandleRequest> kInit{0};
inline constexpr Op<HandleRequest> kDeinit{1};
inline constexpr Op<GetDelta> kGetDelta{2};
inline constexpr Op<HandleRequest> kReset{3};
inline constexpr Op<ResultCode> kResultCodeGet{4};
inline constexpr Op<TraceConfigSet> kTraceConfigSet{5};
inline constexpr Op<TraceConfigGet> kTraceConfigGet{6};
inline constexpr Op<PartitionInfo> kPartitionInfoGet{7};
inline constexpr Op<PackageWrite> kPackageWrite{8};
inline constexpr Op<CheckSetup> kCheckSetup{9};
inline constexpr Op<HandleRequest> kStart{10};
inline constexpr Op<HandleRequest> kStateIdleSet{11};
inline constexpr Op<StateGet> kStateGet{12};

}  // namespace kvax::rm::fota
