#include "atp/hooks/hooks.h"

#include "atp/modem/m2m_vsd.h"
#include "atp/modem/qmi_at_client.h"
#include "atp/serial/port_config.h"
#include "fota/factory/boot_mode.h"
#include "fota/factory/early_read.h"
#include "fota/factory/factory_record.h"
#include "kvax/trace/trace.h"
#include "platform/bridge.h"
#include "platform/uart.h"

KVAX_TRACE_SOURCE("qti_bridge", KVAX_TRACE_MODULE_GENERAL);

namespace {

namespace bridge = platform::bridge;
namespace sio = platform::sio;
using bridge::CommandId;

// The variant that has AT instances for only two devices.
constexpr uint8_t kTwoPortVariant = 13;

// The UART belongs to the maintenance protocol for the whole run.
constinit bool maintenance_mode = false;

std::optional<unsigned> slot_of(sio::PortId port, unsigned first = 0) {
  for (unsigned slot = first; slot < bridge::kSlotCount; ++slot) {
    if (bridge::port_of(slot) == port) return slot;
  }
  return std::nullopt;
}

std::optional<unsigned> first_slot_for(sio::PortId port) {
  if (port == sio::kUart1) return 0;
  if (sio::is_uart(port) || sio::is_usb(port)) return 1;
  return m2m_vsd_port2dev_id(port);
}

void qti_bridge_sio_open(sio::PortId port) {
  if (bridge::is_mux_port(port)) return bridge::open_mux_port(port);
  const auto first = first_slot_for(port);
  const auto slot = first ? slot_of(sio::kNoPort, *first) : std::nullopt;
  if (!slot || !bridge::open(*slot, port)) return KVAX_TRACE_ERROR("cannot bridge port %d", port);
  if (port == sio::kUart1) m2m_qmi_at_clnt();
}

void control(sio::PortId port, sio::Command command, uint32_t value = 0) {
  if (const auto slot = slot_of(port)) bridge::ioctl(*slot, command, value);
}

void qti_bridge_change_dtr(sio::PortId port, bool on) {
  if (bridge::is_mux_port(port)) return bridge::set_mux_dtr(port, on);
  on ? control(port, sio::Command::kDtrOn) : control(port, sio::Command::kDtrOff, 1);
}

void qti_bridge_report_line_state(sio::PortId port, uint32_t status) {
  const auto device = m2m_vsd_port2dev_id(port);
  const auto link = device ? m2m_vsd_get_linked_phy_dev(*device) : std::nullopt;
  if (!link || link->port != sio::kUart1) return;
  control(port, sio::Command::kKeepPowered);
  m2m_qmi_at_set_port_line(status, bridge::channel_of_port(port));
}

void qti_bridge_ds_mux_exit_mux_mode() {
  for (const sio::PortId port : bridge::kMuxPorts) qti_bridge_change_dtr(port, false);
  qti_bridge_change_dtr(bridge::port_of(0), true);
  m2m_qmi_at_send_cmd("cmux_closed_sig");
  for (const sio::PortId port : bridge::kMuxPorts) bridge::close_mux_port(port);
}

void process_command(const bridge::TaskCommand& command) {
  if (maintenance_mode) return;
  switch (command.id) {
    case CommandId::kOpen:
      return qti_bridge_sio_open(command.port);
    case CommandId::kClose:
      return bridge::close(slot_of(command.port).value_or(bridge::kSlotCount));
    case CommandId::kDtrOff:
    case CommandId::kDtrOn:
      return qti_bridge_change_dtr(command.port, command.id == CommandId::kDtrOn);
    case CommandId::kCloseMuxPort:
      return bridge::close_mux_port(command.port);
    case CommandId::kLineLow:
    case CommandId::kLineHigh:
      return qti_bridge_report_line_state(command.port, command.id == CommandId::kLineHigh);
  }
  KVAX_TRACE_ERROR("unknown bridge command %d", static_cast<int>(command.id));
}

}  // namespace

void qti_bridge_init() {
  ico_hw_variant_read();
  fota_stat_record_read();
  rdm_portcfg_read();
  maintenance_mode = fota::boot_mode().has_value();

  platform::uart::set_open_hook(open_uart_lines);
  platform::usb::set_device_info_hook(build_device_info_struct);
  m2m_vsd_driver_init();
  bridge::start_task({process_command, qti_bridge_ds_mux_exit_mux_mode});

  const uint8_t devices = m2m_vsd_get_portcfg() == kTwoPortVariant ? 2 : kVsdDeviceCount;
  for (uint8_t device = 0; device < devices; ++device) {
    bridge::post({CommandId::kOpen, m2m_vsd_dev2port_id(device)});
  }
}
