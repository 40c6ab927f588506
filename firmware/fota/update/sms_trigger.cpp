#include "fota/update/sms_trigger.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "fota/update/download.h"
#include "fota/update/ftp_download.h"
#include "fota/update/kvax_fota.h"
#include "kvax/atp.h"
#include "kvax/nv/nv.h"
#include "kvax/nv/nv_items.h"
#include "kvax/os/heap.h"
#include "kvax/os/sync.h"
#include "kvax/os/task.h"
#include "kvax/pdp.h"
#include "kvax/power.h"
#include "kvax/trace/trace.h"
#include "util/text.h"

KVAX_TRACE_SOURCE("sms_fota", KVAX_TRACE_MODULE_FOTA);

namespace fota::update {
namespace {

constexpr size_t kOperatorLength = 3;
constexpr std::string_view kVzw = "VZW";
constexpr std::string_view kAtt = "ATT";
constexpr uint8_t kFirstCid = 1;
constexpr uint8_t kVzwCid = 3;
constexpr uint8_t kLastCid = 6;
constexpr uint32_t kNvReadDone = 1;
constexpr uint16_t kTaskPriority = 231;
constexpr uint32_t kTaskStackSize = 32768;
constexpr std::string_view kFtpScheme = "ftp://";
constexpr char kRebootMessage[] = "#OTAEV: \"FOTA REBOOT\"";

using OperatorCode = util::FixedText<kOperatorLength>;

struct Trigger {
  std::atomic<bool> busy{false};
  OperatorCode operator_code;
  SmsFotaRetries retries{kFirstCid, kLastCid};
  uint8_t cid = kFirstCid;
  // Opened at the first run and kept: every run reuses it.
  KVAX_FOTA_HANDLE fota = nullptr;
  KVAX_PDP_HANDLE pdp = nullptr;
  SmsFotaFields fields;
  kvax::UniquePtr<FtpParameters> parameters;
  kvax::Task download_task;
  kvax::Task update_task;
};

Trigger trigger;

// ---- The operator code

struct OperatorRead {
  kvax::EventFlags done;
  OperatorCode text;
};

void on_nv_event(void*, uint32_t event, uint32_t, void* payload, void* context) {
  auto& read = *static_cast<OperatorRead*>(context);
  if (event != KVAX_NV_READ_DONE) return;
  const auto* report = static_cast<const KVAX_NV_READ_REPORT*>(payload);
  if (report) {
    KVAX_TRACE_LOG("NV read result %d (len=%d)", static_cast<int>(report->success),
                   static_cast<int>(report->length));
  }
  if (!report || !report->data) {
    KVAX_TRACE_ERROR("NV READ ERROR: null pData");
  } else if (!report->success) {
    KVAX_TRACE_ERROR("NV READ ERROR: wrong pData (%d %d %d)", static_cast<int>(report->item),
                     static_cast<int>(report->length), static_cast<int>(report->success));
  } else {
    const std::string_view data(static_cast<const char*>(report->data),
                                std::min<size_t>(report->length, kOperatorLength));
    read.text.assign(data.substr(0, data.find('\0')));
    KVAX_TRACE_LOG("NV READ: value=%s", read.text.c_str());
  }
  read.done.set(kNvReadDone);
}

OperatorCode read_operator_code() {
  OperatorRead read;
  KVAX_NV_HANDLE nv = nullptr;
  if (!read.done.create("smsFotaNv") || kvax_nv_init(&nv, on_nv_event, &read) != KVAX_SUCCESS) {
    KVAX_TRACE_ERROR("Cannot init NV item");
    return {};
  }
  char buffer[kOperatorLength + 1] = {};
  const uint32_t size = kvax_nv_get_size(nv, KVAX_NV_ITEM_OPERATOR);
  const uint32_t length = std::min<uint32_t>(size == 0 ? kOperatorLength : size, kOperatorLength);
  if (kvax_nv_read(nv, KVAX_NV_ITEM_OPERATOR, length, buffer) == KVAX_SUCCESS) {
    KVAX_TRACE_LOG("Wait for the NV callback...");
    if (!kvax::await_nv_report(nv, read.done, kNvReadDone)) KVAX_TRACE_ERROR("NV read timed out");
  } else {
    KVAX_TRACE_ERROR("Cannot read NV item...");
  }
  KVAX_TRACE_LOG("kvax_nv_deinit returning %d", static_cast<int>(kvax_nv_deinit(nv)));
  return read.text;
}

void on_pdp_event(KVAX_PDP_HANDLE, uint32_t event, uint8_t cid, void*) {
  KVAX_TRACE_DEBUG("PDPCallback entry pdp event %d, cid %d", static_cast<int>(event), cid);
  switch (event) {
    case KVAX_PDP_UP:
      KVAX_TRACE_LOG("PDPCallback event PDP is UP cid %d ", cid);
      return;
    case KVAX_PDP_DOWN:
      KVAX_TRACE_LOG("PDPCallback event PDP is DOWN cid %d ", cid);
      return;
    default:
      KVAX_TRACE_WARNING("PDPCallback unknown event %d cid %d ", static_cast<int>(event), cid);
      return;
  }
}

// ---- Ending a run

// The download task has returned or is the caller's: it is deleted, unless it is the caller.
void delete_download_task() {
  if (trigger.download_task.is_current()) return;
  if (trigger.download_task.alive() && !trigger.download_task.terminate()) {
    KVAX_TRACE_ERROR("FA1: Task Deleted  FAIL");
  }
  trigger.download_task.reset();
}

void clean_up() {
  delete_download_task();
  trigger.parameters.reset();
  sms_fota_busy_set(false);
}

// ---- The download

void fill_parameters(FtpParameters& parameters) {
  KVAX_TRACE_LOG("InitFirmwareDataObj");
  std::memset(&parameters, 0, sizeof parameters);
  parameters.cid = trigger.cid;
  if (trigger.pdp) {
    uint8_t status = 0;
    kvax_pdp_get_status(trigger.pdp, trigger.cid, &status);
    KVAX_TRACE_LOG("pdp_status for cid %d is: %d", trigger.cid, status);
    parameters.connected = status == 1 ? 1 : 0;
  } else {
    KVAX_TRACE_ERROR("pdpHandle NOT VALID");
  }
  const std::string_view host = trigger.fields.field(SmsFotaFields::kHost);
  const std::string_view path = trigger.fields.field(SmsFotaFields::kPath);
  util::FixedText<sizeof parameters.url - 1> url;
  if (host.find(kFtpScheme) == std::string_view::npos) url.append(kFtpScheme);
  url.append(host);
  url.append('/');
  url.append(path);
  std::memcpy(parameters.url, url.c_str(), url.size());
  const std::string_view user = trigger.fields.field(SmsFotaFields::kUser);
  const std::string_view password = trigger.fields.field(SmsFotaFields::kPassword);
  std::memcpy(parameters.user, user.data(), user.size());
  std::memcpy(parameters.password, password.data(), password.size());
}

void run_download() {
  KVAX_TRACE_LOG("Start FOTAProcess...");
  if (!trigger.parameters) return;
  fill_parameters(*trigger.parameters);
  if (!kvax_fota_get_delta(trigger.fota, kTransportFtp, trigger.parameters.get())) {
    // Nothing will call back: the run ends here, or the trigger would stay busy for good.
    KVAX_TRACE_ERROR("Fota get delta: Downloading ERROR");
    trigger.parameters.reset();
    sms_fota_busy_set(false);
  }
}

template <auto Entry>
bool start_task(kvax::Task& task, const char* name) {
  task.reset();
  const kvax::TaskOptions options{.name = name,
                                  .priority = kTaskPriority,
                                  .stack_size = kTaskStackSize,
                                  .threshold = kTaskPriority};
  if (const auto result = task.create<Entry>(options); !result) {
    KVAX_TRACE_ERROR("HW_ASC : Thread creation failed; error %d", static_cast<int>(result.code()));
    trigger.parameters.reset();
    sms_fota_busy_set(false);
    return false;
  }
  return true;
}

// ---- The update

void atp_events(void*, uint32_t, uint32_t, void*, void*) {}

bool FotaUpdate() {
  KVAX_ATP_HANDLE parser = nullptr;
  if (kvax_atp_init(&parser, atp_events, nullptr) != KVAX_SUCCESS) {
    KVAX_TRACE_ERROR("FotaUpdate: get kvax_atp_handle FAILED");
    return false;
  }
  uint8_t code = 0;
  if (!kvax_fota_update_package_check_setup(trigger.fota, KVAX_FOTA_CHECK_SOURCE)) {
    kvax_fota_result_code_get(trigger.fota, &code);
    KVAX_TRACE_ERROR("Fota check setup ERROR = %d", code);
  } else if (!kvax_fota_start(trigger.fota)) {
    kvax_fota_result_code_get(trigger.fota, &code);
    KVAX_TRACE_ERROR("kvax_fota_start ERROR = %d", code);
  } else {
    KVAX_TRACE_LOG("FotaUpdate: kvax_fota_start SUCCESS");
    trigger.parameters.reset();
    kvax_atp_unsolicited_broadcast(parser, kRebootMessage, KVAX_ATP_UNSOLICITED_KEEP);
    KVAX_POWER_HANDLE power = nullptr;
    if (kvax_power_init(&power, nullptr, nullptr) == KVAX_SUCCESS) kvax_power_reboot(power);
    return true;
  }
  kvax_atp_deinit(parser);
  return false;
}

void run_update() {
  KVAX_TRACE_LOG("Start Fota update...");
  if (!FotaUpdate()) clean_up();
}

// ---- The download's end

bool may_retry() { return trigger.cid < trigger.retries.last_cid; }

void on_fota_event(KVAX_FOTA_HANDLE handle, uint32_t event, uint32_t size, const void* response,
                   void*) {
  if (event != kFtpDownloadEvent) return;
  const int32_t result =
      response && size == sizeof(int32_t) ? *static_cast<const int32_t*>(response) : kFtpFailure;
  if (result == kFtpSuccess) {
    KVAX_TRACE_LOG("Fota get delta: SUCCESS");
    if (handle == trigger.fota) {
      delete_download_task();
      start_task<&run_update>(trigger.update_task, "FotUpd_Task1");
    } else {
      KVAX_TRACE_ERROR("Fota get delta ERROR fotaHandle %d", handle ? 1 : 0);
      clean_up();
    }
    return;
  }
  if (may_retry()) {
    ++trigger.cid;
    KVAX_TRACE_LOG("Fota get delta failed (%d): trying cid %d", static_cast<int>(result),
                   trigger.cid);
    delete_download_task();
    start_task<&run_download>(trigger.download_task, "smsFOTA_Task1");
    return;
  }
  KVAX_TRACE_ERROR("Fota get delta ERROR = %d", static_cast<int>(result));
  clean_up();
}

}  // namespace

std::string_view SmsFotaFields::field(size_t index) const {
  if (index >= fields.size()) return {};
  const auto& text = fields[index];
  return {text.data(), strnlen(text.data(), text.size())};
}

bool SmsFotaFields::set(size_t index, std::string_view text) {
  if (index >= fields.size()) return false;
  auto& field = fields[index];
  field.fill('\0');
  if (text.size() >= field.size()) return false;
  std::copy(text.begin(), text.end(), field.begin());
  return true;
}

SmsFotaRetries sms_fota_retries(std::string_view operator_code) {
  if (operator_code == kVzw) return {kVzwCid, kVzwCid};
  if (operator_code == kAtt) return {kFirstCid, kFirstCid};
  return {kFirstCid, kLastCid};
}

int sms_fota_start(const SmsFotaFields& fields) {
  if (!trigger.pdp && kvax_pdp_init(&trigger.pdp, on_pdp_event, nullptr) != KVAX_SUCCESS) {
    trigger.pdp = nullptr;
  }
  trigger.operator_code = read_operator_code();
  trigger.retries = sms_fota_retries(trigger.operator_code.view());
  trigger.cid = trigger.retries.first_cid;
  trigger.fields = fields;
  trigger.parameters = kvax::try_make_unique<FtpParameters>();
  if (!trigger.parameters) return 0;
  if (!trigger.fota && !kvax_fota_init(&trigger.fota, on_fota_event, nullptr)) {
    KVAX_TRACE_ERROR("kvax_fota_init ERROR");
    trigger.fota = nullptr;
    trigger.parameters.reset();
    return 0;
  }
  KVAX_TRACE_LOG("kvax_fota_init OK");
  return start_task<&run_download>(trigger.download_task, "smsFOTA_Task1") ? 1 : 0;
}

void sms_fota_busy_set(bool busy) { trigger.busy = busy; }
bool sms_fota_busy_get() { return trigger.busy; }

}  // namespace fota::update
