// Virtual serial devices. A consumer owns a user port; a carrier, which is a serial channel or an
// internal AT instance, is a logical port. Any user port can be attached to any logical port.
//
// A call that fails gives one of the negative kVsd codes, or what the carrier gave.
#pragma once

#include <array>
#include <cstdint>

#include "util/bytes.h"

enum VSD_UPORT_E : uint8_t {
  VSD_UPORT_NULL = 0,
  VSD_UPORT_AT0,
  VSD_UPORT_AT1,
  VSD_UPORT_AT2,
  VSD_UPORT_AT3,
  VSD_UPORT_AT4,
  VSD_UPORT_TRACE,
  VSD_UPORT_DIRECT,
  VSD_UPORT_GPS,
  VSD_UPORT_SAP,
  VSD_UPORT_PYSER,
  VSD_UPORT_PYSER2,
  VSD_UPORT_IPEGSM,
  VSD_UPORT_TRANSPRUNAT,
  VSD_UPORT_PYUSB0,
};

enum VSD_LPORT_E : uint8_t {
  HW_ASC_NULL = 0,
  HW_ASC0,
  HW_ASC1,
  HW_ASC_USB0,
  HW_ASC_USB1,
  VSD_LPORT_ATI0,
  VSD_LPORT_ATI1,
  VSD_LPORT_ATI2,
  VSD_LPORT_ATI3,
  VSD_LPORT_ATI4,
};

enum VSD_EVENT_E : uint8_t {
  VSD_IT_RX_DATA = 0,  // No other follows until kvax_vsd_rx_resume().
  VSD_IT_SENT = 3,     // There is room to transmit again.
  VSD_IT_LINE = 4,
  VSD_IT_FOC_CHAR = 5,
};

inline constexpr int32_t kVsdBadPort = -1;
inline constexpr int32_t kVsdDetached = -2;
inline constexpr int32_t kVsdUnsupported = -3;

// Runs on the carrier's task and must not wait.
using VsdDataCallback = int32_t (*)(VSD_UPORT_E port, VSD_EVENT_E event, int32_t value);

// As it is made, it changes nothing.
struct VsdPortConfig {
  enum class Echo : uint8_t { kUnchanged = 0, kOff = 1, kOn = 2 };
  static constexpr uint8_t kFlowNone = 0;
  static constexpr uint8_t kFlowHardware = 5;
  static constexpr uint8_t kFlowUnchanged = 9;

  uint8_t rate = 0;
  uint8_t format = 0;
  Echo echo = Echo::kUnchanged;
  uint8_t flow = kFlowUnchanged;
  uint8_t sent_indication = 0;
};

// ---- The port map

struct VsdPortPair {
  VSD_LPORT_E logical;
  VSD_UPORT_E user;
};

using VsdPortMap = std::array<VsdPortPair, 5>;

// The ports of each AT instance in a port-configuration variant; any unknown one is the default.
const VsdPortMap& kvax_vsd_port_map(uint8_t variant);

// ---- Attaching

// HW_ASC_NULL detaches.
int32_t VSD_Attach(VSD_UPORT_E port, VSD_LPORT_E carrier);
// Gives a port its carrier back, without detaching anybody or initialising the carrier.
int32_t VSD_Reattach(VSD_UPORT_E port, VSD_LPORT_E carrier);
VSD_LPORT_E kvax_vsd_get_lport(VSD_UPORT_E port);
int32_t kvax_vsd_set_data_cb(VSD_UPORT_E port, VsdDataCallback callback);

// ---- Transfers. They give the number of bytes, and never wait for room or for input.

int32_t VSD_Tx(VSD_UPORT_E port, util::Bytes bytes);
int32_t kvax_vsd_tx_queue(VSD_UPORT_E port, util::Bytes bytes);
int32_t kvax_vsd_tx_free(VSD_UPORT_E port);
int32_t kvax_vsd_rx(VSD_UPORT_E port, util::MutableBytes buffer);

int32_t kvax_vsd_rx_flush(VSD_UPORT_E port);
// Asks for the next VSD_IT_RX_DATA, which comes at once if input is still waiting.
int32_t kvax_vsd_rx_resume(VSD_UPORT_E port);

// ---- Settings and state

int32_t kvax_vsd_set_port_cfg(VSD_UPORT_E port, const VsdPortConfig& config);
// An internal instance leaves `config` as it is.
int32_t kvax_vsd_get_port_cfg(VSD_UPORT_E port, VsdPortConfig& config);
int32_t kvax_vsd_set_online(VSD_UPORT_E port, bool online);
int32_t kvax_vsd_set_running(VSD_UPORT_E port, bool running);
int32_t kvax_vsd_set_prompt(VSD_UPORT_E port, bool open);
// The platform's handle of a channel's device; null for any other carrier.
void* kvax_vsd_get_dev_handle(VSD_UPORT_E port);

// ---- For consumers other than the AT parser. Except where said, these need a channel.

inline constexpr int32_t kVsdNoChannel = -4;

// Which of an AT port's VSD_IT_LINE events pass. The last two turn 0 into 1, and all else into 2.
enum class VsdReportMode : uint8_t { kNone, kZero, kAll, kAllToo, kUnchanged };
inline constexpr uint8_t kVsdSpareModeUnchanged = 3;

struct VsdEscape {
  uint16_t character;  // 255 and above leave it as it is.
  uint8_t guard_time;
  uint8_t timeout;
};

// Flags the UART channels that are attached.
void kvax_vsd_set_mode();
int32_t kvax_vsd_set_lport_mode(VSD_UPORT_E port, const VsdEscape& escape, VsdReportMode report,
                                uint8_t spare_mode);
int32_t kvax_vsd_get_spare_mode(VSD_UPORT_E port, uint8_t& spare_mode);
int32_t kvax_vsd_set_watch_char(VSD_UPORT_E port, bool enable, uint8_t character);
// 0 for a port that is attached, to any carrier.
int32_t kvax_vsd_check(VSD_UPORT_E port);
// Lines 0 and 3 stay asserted while any service asserts them; an empty mask stands for all.
int32_t kvax_vsd_set_line(VSD_UPORT_E port, uint16_t services, uint8_t line, bool asserted);
int32_t kvax_vsd_get_line(VSD_UPORT_E port, bool& first, bool& second, bool inverted);
bool kvax_vsd_tx_empty(VSD_LPORT_E channel);
bool kvax_vsd_rx_empty();
int32_t kvax_vsd_rx_count(VSD_UPORT_E port);
// A request of the UART or the USB API that takes a pointer.
int32_t kvax_vsd_ioctl(VSD_UPORT_E port, int32_t request, void* argument);
