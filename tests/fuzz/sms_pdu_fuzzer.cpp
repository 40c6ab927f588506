// An incoming SMS as the network may deliver it: any bytes, decoded into the manager's record.
#include <cstddef>
#include <cstdint>

#include "lwm2m/sms/pdu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lwm2m::sms::SmsRecord record;
  const bool is_push = lwm2m::sms::pduToPayload(util::Bytes(data, size), record);
  // Whatever the PDU claims, the record never reaches beyond what it holds.
  if (record.stored_length() > record.user_data.size()) __builtin_trap();
  if (is_push && record.push_length == 0) __builtin_trap();
  return 0;
}
