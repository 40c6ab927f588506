#include "fota/upload/atp_otaupw.h"

#include <algorithm>
#include <charconv>

#include "atp/commands/raw_transfer.h"
#include "fota/flash/kvax_fota_base.h"
#include "fota/update/package_writer.h"
#include "kvax/os/task.h"
#include "kvax/os/timer.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("atp_otaupw", KVAX_TRACE_MODULE_FOTA);

namespace {

constexpr uint32_t kPackage = KVAX_FOTA_PARTITION_PACKAGE;
constexpr char kConnect[] = "\r\nCONNECT\r\n";
constexpr uint64_t kEscapeGuardMs = 1000;
constexpr size_t kEscapeLength = 3;
constexpr char kEscape = '+';
constexpr size_t kReadSize = 2048;
constexpr int32_t kAcknowledgeEvery = 4096;
constexpr char kAcknowledgement[] = "#";

enum class PortKind { kUart, kUsb };

class PackageUpload;
// The upload that the escape guard belongs to, under the transfers' mutex: the guard's expiry may
// wait for the mutex while the upload ends.
constinit PackageUpload* guarded = nullptr;

class PackageUpload final : public atp::RawTransfer {
 public:
  explicit PackageUpload(bool acknowledges)
      : countdown_(acknowledges ? kAcknowledgeEvery : 0), acknowledges_(acknowledges) {}
  ~PackageUpload() override {
    if (guarded == this) guarded = nullptr;
  }

 private:
  bool prepare() override {
    port_ = logical_port() >= HW_ASC_USB0 ? PortKind::kUsb : PortKind::kUart;
    if (port_ == PortKind::kUsb) {
      KVAX_TRACE_LOG("OTAUPWCmdSetEXECallbk b_isUSB = TRUE ");
    } else {
      KVAX_TRACE_LOG("OTAUPWCmdSetEXECallbk b_isUSB = FALSE ");
    }
    if (!writer_.open(kPackage)) {
      KVAX_TRACE_ERROR("kvax_fota_atp_start Error %d", 0);
      KVAX_TRACE_ERROR("OTAUPWCmdSetEXECallbk kvax_fota_atp_start ERROR");
      return false;
    }
    KVAX_TRACE_LOG("kvax_fota_atp_start  OK");
    const kvax::TimerOptions guard{"m2m_otaplus_tmr", kvax::ms_to_ticks(kEscapeGuardMs)};
    // Taken before CONNECT, so that no memory can be missing once data has come.
    if (!buffer_.allocate(kReadSize)) {
      KVAX_TRACE_ERROR("OTAUPWCmdSetEXECallbk read buffer ERROR");
      return false;
    }
    if (!guard_.create<m2m_otaplus_tmr_cb>(guard)) {
      KVAX_TRACE_ERROR("OTAUPWCmdSetEXECallbk m2m_otaplus_tmr ERROR");
      return false;
    }
    guarded = this;
    return true;
  }

  Progress on_input() override {
    if (escape_open_) return wait_for_plus();
    KVAX_TRACE_DEBUG("write_OtaupW enterPlus >>> FALSE ");
    guard_.stop();
    for (size_t count; (count = read(buffer_.span())) != 0;) {
      if (!writer_.write(buffer_.span().first(count))) {
        if (port_ == PortKind::kUsb) {
          KVAX_TRACE_ERROR("write_with_plus_OTASector USB kvax_fota_atp_write_partition FALSE");
        } else {
          KVAX_TRACE_ERROR("write_with_plus_OTASector UART kvax_fota_atp_write_partition FALSE");
        }
        return Progress::kFailed;
      }
      received_ += count;
      acknowledge(count);
    }
    // Measured from the end of the burst, so that slow page writes do not count as a pause.
    if (received_ > 0) guard_.start();
    return Progress::kMore;
  }

  // No data for a second: only the escape may follow.
  const char* idle_timer_name() const override { return "m2m_otaupw_tmr"; }
  void on_idle_timeout() override { KVAX_TRACE_ERROR("m2m_otaupw_tmr_cb timer stop"); }

  static void m2m_otaplus_tmr_cb() {
    const kvax::ScopedLock lock(atp_write_get_mutex());
    // Data may have come, and restarted the guard, while this waited for the mutex.
    if (guarded && !guarded->guard_.running()) guarded->escape_open_ = true;
  }

  // Counted across reads, which need not end at a multiple of 4096.
  void acknowledge(size_t count) {
    if (!acknowledges_) return;
    countdown_ -= static_cast<int32_t>(count);
    for (; countdown_ <= 0; countdown_ += kAcknowledgeEvery) send_acknowledgement();
  }

  // The transfer waits a little for room to send it; a host that reads nothing loses it.
  void send_acknowledgement() {
    if (write(kAcknowledgement) == 0) {
      KVAX_TRACE_ERROR("OTAUPW acknowledgement dropped: the host reads nothing");
    }
  }

  // After the pause only the three "+" may come, in one piece or several.
  Progress wait_for_plus() {
    for (size_t count; (count = read(buffer_.span())) != 0;) {
      KVAX_TRACE_LOG("wait_for_plus len = %d", static_cast<int>(count));
      const util::Bytes piece = buffer_.span().first(count);
      if (count > kEscapeLength - plus_count_ ||
          std::any_of(piece.begin(), piece.end(), [](uint8_t byte) { return byte != kEscape; })) {
        KVAX_TRACE_ERROR("write_atp_OtaupW wait_for_plus FALSE");
        return Progress::kFailed;
      }
      plus_count_ += count;
    }
    if (plus_count_ < kEscapeLength) {
      KVAX_TRACE_LOG("p_otawrite->count_plus < 3");
      return Progress::kMore;
    }
    KVAX_TRACE_LOG("AppOTAUPWDelegation count_plus == 3");
    return writer_.finish() ? Progress::kDone : Progress::kFailed;
  }

  fota::update::PackageWriter writer_;
  kvax::Buffer buffer_;
  kvax::Timer guard_;
  int32_t countdown_;
  bool acknowledges_;
  PortKind port_ = PortKind::kUart;
  size_t received_ = 0;
  bool escape_open_ = false;
  size_t plus_count_ = 0;
};

enum class ModeError { kNone, kForm, kValue };

// Nothing, or whether the host asks for acknowledgements.
std::optional<bool> acknowledgement_mode(atp::Command command, ModeError& error) {
  error = ModeError::kNone;
  if (command.type() == KVAX_ATP_CMD_EXEC) return false;
  error = ModeError::kForm;
  if (command.type() != KVAX_ATP_CMD_SET || command.item_count() != 1) return std::nullopt;
  const std::string_view item = command.item(0);
  int value = -1;
  const auto [end, parsed] = std::from_chars(item.data(), item.data() + item.size(), value);
  if (parsed != std::errc{} || end != item.data() + item.size()) return std::nullopt;
  error = ModeError::kValue;
  if (value != 0 && value != 1) return std::nullopt;
  error = ModeError::kNone;
  return value == 1;
}

atp::Result OTAUPWCmdSetEXECallbk(atp::Command command) {
  KVAX_TRACE_LOG("AppOTAUPWCallback %d %d", static_cast<int>(command.type()),
                 static_cast<int>(command.instance));
  if (command.type() == KVAX_ATP_CMD_TEST) return atp::kOk;
  ModeError error = ModeError::kNone;
  const auto acknowledges = acknowledgement_mode(command, error);
  if (!acknowledges) {
    const std::string_view item = command.item(0);
    if (error == ModeError::kValue) {
      KVAX_TRACE_ERROR("Error in  ItemNum or in  atpParam->Item[0] = %.*s",
                       static_cast<int>(item.size()), item.data());
    } else {
      KVAX_TRACE_ERROR("Error in  ItemNum or in  atpParam->Item[0]= %.*s",
                       static_cast<int>(item.size()), item.data());
    }
    return atp::kError;
  }
  auto upload = kvax::try_make_unique<PackageUpload>(*acknowledges);
  if (!upload) {
    KVAX_TRACE_ERROR("AppOTAUPWCallback appAtpOtaupw calloc ERROR");
    return atp::kError;
  }
  return atp::RawTransfer::start(command, std::move(upload), kConnect);
}

}  // namespace

bool atp_otaupw_register(KVAX_ATP_HANDLE handle, atp::Module* module, uint16_t flags) {
  return atp_write_busy() &&
         atptask_register_command(handle, "#OTAUPW", flags, OTAUPWCmdSetEXECallbk, nullptr,
                                  module) == KVAX_SUCCESS;
}
