// The records of the sim family.
#pragma once

#include "kvax/sim.h"
#include "records/record.h"

namespace kvax::rm::sim {

struct SendApdu {
  uint16_t size;
  HandleValue handle;
  uint16_t length;
  const uint8_t* data;
};
KVAX_RECORD(SendApdu, 16, handle, 4, length, 8, data, 12);

struct ApduResponse {
  uint16_t size;
  HandleValue handle;
  uint8_t reserved;
  uint8_t reserved_2;
  const uint8_t* apdu;
  uint16_t length;
  uint8_t reserved_3;
};
KVAX_RECORD(ApduResponse, 19, handle, 4, reserved, 8, reserved_2, 9, apdu, 12, length, 16,
            reserved_3, 18);

struct SelectSim {
  uint16_t size;
  HandleValue handle;
  uint8_t connect;
};
KVAX_RECORD(SelectSim, 9, handle, 4, connect, 8);

struct CryptoResponse {
  uint16_t size;
  HandleValue handle;
  const uint8_t* answer;
  uint16_t length;
  uint16_t reserved;
  int8_t result;
};
KVAX_RECORD(CryptoResponse, 17, handle, 4, answer, 8, length, 12, result, 16);

struct Watchdog {
  uint16_t size;
  HandleValue handle;
  uint32_t value;
};
KVAX_RECORD(Watchdog, 12, handle, 4, value, 8);

template <typename Request>
using Op = Operation<KVAX_RM_FAMILY_SIM, Request>;

inline constexpr Op<HandleRequest> kInit{0};
inline constexpr Op<HandleRequest> kDeinit{1};  // Not served.
inline constexpr Op<SendApdu> kSendApdu{2};
inline constexpr Op<ApduResponse> kSendRemoteApduResp{3};
inline constexpr Op<SelectSim> kSelectSim{4};
inline constexpr Op<HandleRequest> kUnused{5};
inline constexpr Op<HandleRequest> kSendRemoteResetReq{6};
inline constexpr Op<CryptoResponse> kSendCryptoResp{7};
inline constexpr Op<Watchdog> kWatchdog{8};

}  // namespace kvax::rm::sim
