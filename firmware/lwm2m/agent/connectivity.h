// How the agents reach the network: the data context of an APN class, the modem's operating mode,
// and the radio-off window that the cellular connectivity object sets.
//
// The services answer asynchronously; these calls wait for the answer, for ever, since the modem
// answers every request. A service has one answer flag, so its requests are serialised.
#pragma once

#include <cstdint>
#include <optional>

#include "kvax/os.h"
#include "kvax/os/sync.h"
#include "kvax/pdp.h"
#include "util/text.h"

namespace lwm2m::agent {

// ---- Data contexts

inline constexpr int kActivationAttempts = 15;
inline constexpr uint32_t kActivationWaitMs = 6000;
// An APN may be set longer than the 32 characters that the contexts' table shows.
inline constexpr size_t kApnMax = 150;
using ApnText = util::FixedText<kApnMax>;

// A PDP handle of the calling task. The handle's callback marks, for every task whose context id
// it is, that the context came up, so that the task moves its sockets onto it.
class PdpService {
 public:
  PdpService();
  ~PdpService();
  PdpService(const PdpService&) = delete;
  PdpService& operator=(const PdpService&) = delete;

  bool is_open() const { return handle_ != nullptr; }
  KVAX_PDP_HANDLE handle() const { return handle_; }

  // 0 when the class has no context.
  uint8_t apn_class_to_cid(uint8_t apn_class) const;
  std::optional<ApnText> apn_of_cid(uint8_t cid) const;
  bool is_cid_active(uint8_t cid) const;
  bool is_class_active(uint8_t apn_class) const;

  // Asks for the class's context until it is up, an attempt every kActivationWaitMs, at most
  // kActivationAttempts times and only while the calling agent is to keep running. The context
  // id becomes the task's. 0 when the context is up, else -1.
  int activate_apn_class(uint8_t apn_class) const;
  // The same for taking it down.
  int deactivate_apn_class(uint8_t apn_class) const;

 private:
  static void on_event(KVAX_PDP_HANDLE handle, uint32_t event, uint8_t cid, void* context);
  int bring_class(uint8_t apn_class, bool up) const;

  KVAX_PDP_HANDLE handle_ = nullptr;
};

// ---- Power saving

// Asked through the calling task's PSM handle, which is closed again unless the task held it
// already. Empty when the modem cannot say; a service that will not open counts as off.
std::optional<bool> power_saving_state();
// As above, with an unknown state traced and taken as off.
bool power_saving_enabled();

// ---- Operating mode

inline constexpr uint16_t kModeOnline = 0;
inline constexpr uint16_t kModeLowPower = 1;
inline constexpr uint16_t kModeMax = 4;

// The modem's mode, asked through the task's SYS handle (null: the calling task's); nothing when
// the answer says it failed. A timer, which is no agent, names the agent it works for.
std::optional<uint16_t> operating_mode(KVAX_OS_TASK_HANDLE task = nullptr);
// 0 once the modem reports the mode, -1 otherwise, -2 when the modem refused it.
int set_operating_mode(uint16_t mode, bool persistent, KVAX_OS_TASK_HANDLE task = nullptr);

// ---- Radio-off window

enum class RadioState : uint8_t {
  kExpired = 1,  // It has just ended, and the radio is back.
  kInside = 2,
  kBefore = 3,
  kNoWindow = 4,
  kError = 255,
};

// The window's state at `now`, in RTC seconds.
struct RadioWindow {
  int64_t start_s = 0;
  int64_t end_s = 0;

  bool empty() const { return start_s == 0 || end_s < start_s; }
  RadioState state_at(int64_t now_s) const;
};

// The window is re-checked this often while it lasts.
inline constexpr uint32_t kRadioRecheckMs = 10000;

// Minutes above 0 turn the radio off now for that long; 0 ends the window and turns it on. The
// task is the agent whose window it is (null: the calling one). 0, or -1 when the window could
// not be kept or the modem did not take the mode.
int set_disable_radio_period(KVAX_OS_TASK_HANDLE task, uint16_t minutes);
uint16_t disable_radio_period();
// An ended window turns the radio back on and is forgotten.
RadioState check_radio_state(KVAX_OS_TASK_HANDLE task = nullptr);

}  // namespace lwm2m::agent
