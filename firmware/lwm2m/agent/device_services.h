// The module's information and its NV text items, as the agents and the vendor objects read them.
// Each service is a handle of the calling task; an NV request waits for its answer, for ever, since
// the modem answers every one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kvax/info.h"
#include "kvax/nv/nv.h"
#include "kvax/os/sync.h"
#include "lwm2m/agent/device_text.h"
#include "util/text.h"

namespace lwm2m::agent {

inline constexpr size_t kIccidMax = 20;
inline constexpr size_t kTypeIdentifierLength = 32;
// The seconds between two looks at a SIM that has no MSISDN yet.
inline constexpr uint32_t kMsisdnRetryMs = 10000;

using Iccid = util::FixedText<kIccidMax>;
using Msisdn = util::FixedText<31>;

struct TypeIdentifier {
  util::FixedText<kTypeIdentifierLength> text;
  // 0 or 1 from its 34th character; -1 for anything else.
  int flag = -1;
};

class InfoService {
 public:
  InfoService();
  ~InfoService();
  InfoService(const InfoService&) = delete;
  InfoService& operator=(const InfoService&) = delete;

  bool is_open() const { return handle_ != nullptr; }

  // Valid until the next call on this service.
  std::optional<std::string_view> text(KVAX_INFO_TYPE_E type);
  // The IMEI.
  std::optional<std::string_view> serial_number() { return text(KVAX_INFO_SERIAL_NUMBER); }
  std::optional<util::FixedText<15>> software_version_number();
  // With `wait`, asks again every kMsisdnRetryMs until the SIM gives one.
  std::optional<Msisdn> msisdn(AgentId agent, bool wait);
  // Nothing also for one longer than kIccidMax.
  std::optional<Iccid> iccid();
  std::optional<TypeIdentifier> type_identifier();
  std::optional<uint8_t> sms_tx_counter();

 private:
  KVAX_INFO_HANDLE handle_ = nullptr;
};

class NvService {
 public:
  // Large enough for every text item.
  static constexpr size_t kItemMax = 512;

  NvService();
  ~NvService();
  NvService(const NvService&) = delete;
  NvService& operator=(const NvService&) = delete;

  bool is_open() const { return handle_ != nullptr; }

  // The whole item; valid until the next call. Nothing when it cannot be read.
  std::optional<util::Bytes> read_item(uint32_t item);
  int write_item(uint32_t item, util::Bytes data);

  // Item 50155 has no sections: pass section 0.
  std::optional<NvSlotText> read_slot(NvTextItem item, size_t section, size_t slot);
  // The other slots of the item stay as they are. -1 for a slot that the item does not have.
  int write_slot(NvTextItem item, size_t section, size_t slot, std::string_view text);

 private:
  static void on_event(void* handle, uint32_t event, uint32_t size, void* record, void* context);
  template <typename Request>
  int ask(Request request);

  KVAX_NV_HANDLE handle_ = nullptr;
  kvax::EventFlags answered_;
  // Written by the callback before it sets the flag.
  int32_t result_ = -1;
  uint32_t length_ = 0;
  std::array<uint8_t, kItemMax> item_{};
};

// ---- The RTC, one handle for the whole module under myMtxAgentObjInit. The radio-off window
// reads it, and closes it when it ends.

void close_rtc();
// Opens it when it is not open. Nothing when it cannot be read.
std::optional<int64_t> rtc_seconds();

}  // namespace lwm2m::agent
