#include "atp/modem/extatp.h"

#include "kvax/qmi/qmi.h"
#include "kvax/trace/trace.h"
#include "platform/qmi/dms.h"

KVAX_TRACE_SOURCE("kvax_extatp", KVAX_TRACE_MODULE_GENERAL);

struct KVAX_EXTATP {
  uint8_t index;
  ExtatpSettings settings;
};

namespace {

namespace sio = platform::sio;

// Asked before every error result, in the task of the command: a silent modem costs each one this.
constexpr uint32_t kCmeeWaitMs = 1000;

std::optional<KVAX_EXTATP> devices[kVsdDeviceCount];

sio::PortId kvax_extatp_type2smd(VSD_LPORT_E type) {
  constexpr sio::PortId kPorts[] = {sio::kNoPort, sio::kUart1, sio::kUart2, sio::kUsb0, sio::kUsb1};
  return type < std::size(kPorts) ? kPorts[type] : sio::kNoPort;
}

bool set_data_callback(KVAX_EXTATP& device, const ExtatpSettings& wanted) {
  device.settings.data_callback = wanted.data_callback;
  return m2m_vsd_register_tx_cb(device.index, wanted.data_callback);
}

bool set_state_callback(KVAX_EXTATP& device, const ExtatpSettings& wanted) {
  device.settings.state_callback = wanted.state_callback;
  m2m_qmi_at_set_state_cb(device.index, wanted.state_callback);
  return true;
}

bool set_type(KVAX_EXTATP& device, const ExtatpSettings& wanted) {
  device.settings.type = wanted.type;
  device.settings.stream = wanted.stream;
  const sio::PortId port = kvax_extatp_type2smd(wanted.type);
  return port == sio::kNoPort || m2m_vsd_link_phy_dev(device.index, port, wanted.stream);
}

bool set_profile_callback(KVAX_EXTATP& device, const ExtatpSettings& wanted) {
  device.settings.profile_callback = wanted.profile_callback;
  qmi_fs_set_profile_hook(wanted.profile_callback);
  return true;
}

// Most ports have nothing to switch, which is no failure.
bool set_flow_control(KVAX_EXTATP& device, const ExtatpSettings& wanted) {
  device.settings.flow_control = wanted.flow_control;
  m2m_vsd_set_flowctrl(device.index, wanted.flow_control ? sio::kFlowHardware : sio::kFlowOff);
  return true;
}

bool set_all(KVAX_EXTATP& device, const ExtatpSettings& wanted) {
  bool all = true;
  for (const auto set :
       {set_data_callback, set_state_callback, set_profile_callback, set_type, set_flow_control}) {
    all &= set(device, wanted);
  }
  return all;
}

bool get_status(const KVAX_EXTATP& device, ModemParserState& status) {
  const auto channel = m2m_vsd_vsd2smd(device.index);
  return channel && m2m_qmi_at_get_port_state(*channel, status) == QmiAtResult::kOk;
}

platform::qmi::Client dms_client() {
  static auto client = platform::qmi::Client::kNone;
  if (client != platform::qmi::Client::kNone) return client;
  client = kvax::kvax_qmi_get_shared_client(kvax::QmiClientType::kDmsInfo);
  if (client != platform::qmi::Client::kNone) {
    KVAX_TRACE_DEBUG("kvax_extatp_init_internal initialized.");
  }
  return client;
}

}  // namespace

bool kvax_extatp_dev_init() { return m2m_qmi_at_clnt(); }

KVAX_EXTATP* kvax_extatp_open(uint8_t instance) {
  if (instance >= m2m_vsd_get_dev_count() || !kvax_extatp_dev_init()) return nullptr;
  if (devices[instance]) return nullptr;
  return &devices[instance].emplace(KVAX_EXTATP{instance, {}});
}

bool kvax_extatp_ioctl(KVAX_EXTATP* device, ExtatpRequest request, ExtatpSettings& settings) {
  using enum ExtatpRequest;
  if (!device) return false;
  switch (request) {
    case kSetAll:
      return set_all(*device, settings);
    case kSetDataCallback:
      return set_data_callback(*device, settings);
    case kSetStateCallback:
      return set_state_callback(*device, settings);
    case kSetType:
      return set_type(*device, settings);
    case kSetProfileCallback:
      return set_profile_callback(*device, settings);
    case kSetFlowControl:
      return set_flow_control(*device, settings);
    case kGetAll:
    case kGetDataCallback:
    case kGetStateCallback:
    case kGetType:
    case kGetProfileCallback:
    case kGetFlowControl:
      settings = device->settings;
      return true;
    case kGetStatus:
      return get_status(*device, settings.status);
  }
  return false;
}

size_t kvax_extatp_write(const KVAX_EXTATP* device, util::Bytes bytes) {
  return device ? m2m_vsd_rx_usr_data(device->index, bytes) : 0;
}

size_t kvax_extatp_read(const KVAX_EXTATP* device, util::MutableBytes buffer) {
  return device ? m2m_vsd_tx_usr_data(device->index, buffer) : 0;
}

size_t kvax_extatp_get_free_size(const KVAX_EXTATP* device) {
  return device ? m2m_vsd_get_pool_free_size(device->index) : 0;
}

std::optional<uint8_t> kvax_extatp_get_CMEE() {
  const auto response =
      kvax::qmi_ask<platform::qmi::dms::GetErrorMode>(dms_client(), {}, kCmeeWaitMs);
  return response ? response->mode : std::nullopt;
}
