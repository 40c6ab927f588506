// The modem's AT parser as a device for each instance: lines go in, output and states come back.
#pragma once

#include <optional>

#include "atp/modem/m2m_vsd.h"
#include "atp/modem/qmi_at_client.h"
#include "atp/serial/vsd.h"
#include "services/file_hooks.h"

struct KVAX_EXTATP;

struct ExtatpSettings {
  VsdTransmitCallback data_callback = nullptr;
  QmiAtStateCallback state_callback = nullptr;
  VSD_LPORT_E type = HW_ASC_NULL;  // The channel whose device is linked,
  void* stream = nullptr;          // and that device's handle.
  QmiFsProfileHook profile_callback = nullptr;
  bool flow_control = false;
  ModemParserState status = ModemParserState::kIdle;
};

// Which of the settings kvax_extatp_ioctl() applies. A request for a stored one fills in them all.
enum class ExtatpRequest {
  kSetAll = 0,
  kGetAll = 1,
  kSetDataCallback = 2,
  kGetDataCallback = 3,
  kSetStateCallback = 4,
  kGetStateCallback = 5,
  kSetType = 6,
  kGetType = 7,
  kSetProfileCallback = 8,
  kGetProfileCallback = 9,
  kSetFlowControl = 10,
  kGetFlowControl = 11,
  kGetStatus = 12,  // Asks the modem.
};

bool kvax_extatp_dev_init();
// Null when it is open already, or the modem's service is not there.
KVAX_EXTATP* kvax_extatp_open(uint8_t instance);

// All of these take a null device, and then do nothing.
bool kvax_extatp_ioctl(KVAX_EXTATP* device, ExtatpRequest request, ExtatpSettings& settings);
size_t kvax_extatp_write(const KVAX_EXTATP* device, util::Bytes bytes);
size_t kvax_extatp_read(const KVAX_EXTATP* device, util::MutableBytes buffer);
size_t kvax_extatp_get_free_size(const KVAX_EXTATP* device);

inline std::optional<uint8_t> kvax_extatp_get_portcfg_variant() { return m2m_vsd_get_portcfg(); }

// Asks the modem for its +CMEE setting.
std::optional<uint8_t> kvax_extatp_get_CMEE();
