// The modem's messaging service: a store on the SIM and one in the module, a route for each
// message class, and a network that takes every PDU sent.
//
// Control commands, which hold until the power goes:
//   sms deliver [CLASS] HEX        a message from the network, as a TPDU; gives where it went
//   sms sent                       the PDUs sent since the last look, oldest first
//   sms store uim|nv               the stored messages as INDEX:TAG:HEX
//   sms sca [DIGITS]               gives or sets the service-centre address
#pragma once

#include <cstdint>
#include <vector>

#include "platform/qmi/wms.h"
#include "simulator/modem/service.h"

namespace modem {

// Starts at the first call.
Service& wms_service();

// A message of a store, for the modem's AT commands. Each of the calls below is one step of the
// modem's, as a request is.
struct StoredSms {
  uint32_t index;
  qmi::wms::Tag tag;
  std::vector<uint8_t> pdu;  // With the service centre's address in front, as the store holds it.
};

// In index order; none for a storage that the modem lacks.
std::vector<StoredSms> stored_messages(qmi::wms::Storage storage);
// A received message that is read now, as the host lists it.
void mark_read(qmi::wms::Storage storage, uint32_t index);
// An empty slot is deleted as well; false for an index beyond the store.
bool delete_stored(qmi::wms::Storage storage, uint32_t index);

}  // namespace modem
