// The SIM in the module, and the modem's service for it.
//
// Control commands, which hold until the power goes:
//   sim card absent|present|error
//   sim pin STATE                      a number of qmi::uim::PinState
//   sim imsi|iccid|msisdn [DIGITS]     gives or sets; "none" for a SIM without the value
#pragma once

#include <string>

#include "platform/qmi/uim.h"
#include "simulator/modem/service.h"

namespace modem {

struct Sim {
  bool present() const { return status.card == qmi::uim::CardState::kPresent; }
  // Present, and not waiting for a PIN.
  bool ready() const;

  qmi::uim::CardStatus status = {qmi::uim::CardState::kPresent, qmi::uim::PinState::kDisabled};
  std::string imsi = "001010123456789";
  std::string iccid = "8900101123456789011";
  std::string msisdn = "15555550100";
  uint8_t last_sms_reference = 0;
};

Sim& sim();

// Starts at the first call.
Service& uim_service();

}  // namespace modem
