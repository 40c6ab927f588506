// #NTP asks a time server over a context that it brings up itself, prints the time and may set the
// clock; #NTPCFG chooses the context. The whole query runs on the module's task; the answer
// arrives on the NTP client's worker and ends the command from there.

#include "atp/ntp/ntp_commands.h"

#include <atomic>
#include <cstring>
#include <string_view>

#include "atp/ntp/ntp_client.h"
#include "atp/ntp/pdp_info.h"
#include "atp/parser/simple_at.h"
#include "atp/util/atu.h"
#include "kvax/net.h"
#include "kvax/os/heap.h"
#include "kvax/os/sync.h"
#include "kvax/os/task.h"
#include "kvax/os/timer.h"
#include "kvax/pdp.h"
#include "kvax/rtc.h"
#include "util/text.h"

namespace {

using atp::Command;
using atp::Result;

constexpr char kModule[] = "NTP_AT";
constexpr char kNtp[] = "#NTP";
constexpr char kNtpCfg[] = "#NTPCFG";

constexpr uint8_t kFirstCid = 1;
constexpr uint8_t kLastCid = 6;
constexpr uint16_t kMaxAuthentication = 2;
constexpr uint32_t kMinTimeoutS = 1;
constexpr uint32_t kMaxTimeoutS = 10;
constexpr int32_t kMinZone = -47;
constexpr int32_t kMaxZone = 48;
constexpr uint32_t kMaxPort = 65535;
constexpr size_t kMaxServer = 127;
constexpr int32_t kSecondsPerQuarterHour = 900;
constexpr uint32_t kMsPerSecond = 1000;

constexpr uint32_t kRegistrationWaitMs = 30'000;
constexpr uint32_t kRegistrationPollMs = 100;
constexpr uint32_t kActivationWaitMs = 60'000;
constexpr uint32_t kAnswerWaitMs = 60'000;
constexpr uint32_t kDeactivationWaitMs = 30'000;
constexpr uint32_t kNetReleaseAttempts = 100;

constexpr int16_t kCmeNotAllowed = 3;
constexpr int16_t kCmeNotSupported = 4;
constexpr int16_t kCmeTimeout = 400;

// In RAM only, as the commands left it.
struct Settings {
  uint8_t cid = kFirstCid;
  uint8_t update_clock = 0;
  uint32_t timeout_s = kMaxTimeoutS;
  int8_t zone = 0;              // Quarters of an hour.
  uint16_t authentication = 0;  // Shown and handed to the client; the exchange has no use for it.
  uint16_t port = 0;
  char server[kMaxServer + 1] = {};
};

// One query at a time: the module's task runs them one after the other.
struct Query {
  Command command;
  kvax::Semaphore done;
  std::atomic<bool> ended{false};
  char error_text[32] = {};  // What a failed answer ends the command with.
};

// What the bring-up of a context holds while it lasts.
struct Network {
  kvax::Semaphore registered;
  kvax::Semaphore pdp_event;
  KVAX_NET_HANDLE net = nullptr;
  KVAX_PDP_HANDLE pdp = nullptr;
  std::atomic<uint8_t> reg_status{0};
  std::atomic<bool> awaiting_answer{false};
  uint8_t cid = 0;
  std::atomic<int32_t> last_event{-1};
};

Settings settings;
SIMPLE_AT_HANDLE* module = nullptr;
PdpInfoTable* pdp_info = nullptr;
Query query;
Network network;

#define NTP_TRACE(level, ...) simple_at_trace(kModule, level, __VA_ARGS__)

Result failure(int16_t code, const char* why, const char* text = nullptr) {
  NTP_TRACE(KVAX_TRACE_LEVEL_ERROR, "%s", why);
  return atp::cme_error(code, text);
}

bool is_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

template <typename T>
std::optional<T> number_in(std::string_view text, int64_t low, int64_t high) {
  const auto value = util::parse_number<int64_t>(text.starts_with('+') ? text.substr(1) : text);
  if (!value || *value < low || *value > high) return std::nullopt;
  return static_cast<T>(*value);
}

// ---- Time

struct CivilTime {
  int year, month, day, hour, minute, second;
};

// Days since 1970-01-01 to a Gregorian date.
CivilTime civil_from(int64_t seconds) {
  constexpr int64_t kSecondsPerDay = 86400;
  constexpr int64_t kSecondsPerHour = 3600;
  constexpr int64_t kSecondsPerMinute = 60;
  // Counted from 0000-03-01, so that the leap day ends a year, in eras of 400 Gregorian years.
  constexpr int64_t kDaysFromMarch0000 = 719468;
  constexpr int64_t kDaysPerEra = 146097;
  int64_t days = seconds / kSecondsPerDay;
  int64_t rest = seconds % kSecondsPerDay;
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  days += kDaysFromMarch0000;
  const int64_t era = (days >= 0 ? days : days - (kDaysPerEra - 1)) / kDaysPerEra;
  const int64_t day_of_era = days - era * kDaysPerEra;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t shifted_month = (5 * day_of_year + 2) / 153;
  const int day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const int month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  const int year = static_cast<int>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
  return {year,
          month,
          day,
          static_cast<int>(rest / kSecondsPerHour),
          static_cast<int>(rest / kSecondsPerMinute % kSecondsPerMinute),
          static_cast<int>(rest % kSecondsPerMinute)};
}

// The answer shows the year in two digits, from 2000.
constexpr int kFirstShownYear = 2000;
constexpr int kLastShownYear = 2099;

bool is_shown(const CivilTime& time) {
  return time.year >= kFirstShownYear && time.year <= kLastShownYear;
}

// Null for success, else the text of the failure.
const char* set_clock(const CivilTime& time, int8_t zone) {
  const int32_t rtc = kvax_rtc_open("/dev/rtc0", 0);
  if (rtc < 0) return "Cannot open rtc\r\n";
  const KVAX_RTC_TIME value{.second = static_cast<uint8_t>(time.second),
                            .minute = static_cast<uint8_t>(time.minute),
                            .hour = static_cast<uint8_t>(time.hour),
                            .day = static_cast<uint8_t>(time.day),
                            .month = static_cast<uint8_t>(time.month),
                            .spare = 0,
                            .year = static_cast<uint16_t>(time.year),
                            .time_zone = zone,
                            .daylight_saving = 0};
  const bool set = kvax_rtc_ioctl(rtc, KVAX_RTC_SET_TIME, &value) == 0;
  kvax_rtc_close(rtc);
  return set ? nullptr : "Failed setting system time.\r\n";
}

// ---- The answer, on the client's worker

void end_query(Result result) {
  if (query.ended.exchange(true)) return;
  if (result.kind == KVAX_ATP_RESULT_CME_ERROR) {
    simple_at_release_cmee(module, query.command, result.code, "%s", result.text);
  } else {
    query.command.release(result);
  }
}

Result error_of(int32_t code) {
  std::snprintf(query.error_text, sizeof query.error_text, "ntp error %d\r\n",
                static_cast<int>(code));
  return failure(kCmeNotAllowed, query.error_text, query.error_text);
}

// The server's time, shown in the zone and, when asked, set in the clock.
Result take_time(const KVAX_NTP_RESULT& result) {
  const int64_t local =
      static_cast<int64_t>(result.seconds) + int64_t{settings.zone} * kSecondsPerQuarterHour;
  const CivilTime time = civil_from(local);
  // A year that two digits cannot show is no time this module can keep.
  if (!is_shown(time)) return error_of(KVAX_NTP_FAILURE);
  query.command.replyf("%s: %02d/%02d/%02d, %02d:%02d:%02d+%02d", kNtp, time.year - kFirstShownYear,
                       time.month, time.day, time.hour, time.minute, time.second, settings.zone);
  const char* clock_failure = settings.update_clock ? set_clock(time, settings.zone) : nullptr;
  return clock_failure ? failure(kCmeNotAllowed, clock_failure, clock_failure) : atp::kOk;
}

void ntp_result(KVAX_NTP_HANDLE, int32_t code, uint32_t size, void* data, void*) {
  if (code != KVAX_NTP_SUCCESS || size != sizeof(KVAX_NTP_RESULT) || !data) {
    end_query(error_of(code));
  } else {
    KVAX_NTP_RESULT result;
    std::memcpy(&result, data, sizeof result);
    end_query(take_time(result));
  }
  query.done.put();
}

// ---- The context

void net_event(void*, uint32_t event, uint32_t size, void* record, void*) {
  if (event != KVAX_NET_GET_REG_STATUS_INFO_RESP) return;
  if (record && size >= sizeof(KVAX_NET_REG_STATUS)) {
    KVAX_NET_REG_STATUS status;
    std::memcpy(&status, record, sizeof status);
    network.reg_status = status.status;
  }
  network.awaiting_answer = false;
  network.registered.put();
}

void pdp_event(KVAX_PDP_HANDLE, uint32_t event, uint8_t cid, void*) {
  if (cid != network.cid || (event != KVAX_PDP_UP && event != KVAX_PDP_DOWN)) return;
  network.last_event = static_cast<int32_t>(event);
  network.pdp_event.put();
}

bool is_registered() {
  const uint8_t status = network.reg_status;
  return status == KVAX_NET_REGISTERED_HOME || status == KVAX_NET_REGISTERED_ROAMING;
}

// A handle with a question still out refuses to go: its answer comes in microseconds.
void release_net_handle() {
  for (uint32_t attempt = 0; network.net && attempt < kNetReleaseAttempts; ++attempt) {
    if (kvax_net_deinit(network.net) == KVAX_SUCCESS) {
      network.net = nullptr;
      return;
    }
    network.registered.get(kvax::ms_to_ticks(kRegistrationPollMs));
  }
  NTP_TRACE(KVAX_TRACE_LEVEL_ERROR, "net handle not released");
}

// Asks until the answer says registered; the pause between answers keeps the modem free.
bool wait_for_registration() {
  if (kvax_net_init(&network.net, net_event, nullptr) != KVAX_SUCCESS) return false;
  const uint64_t deadline = kvax::uptime_ms() + kRegistrationWaitMs;
  bool registered = false;
  while (!registered && kvax::uptime_ms() < deadline) {
    network.awaiting_answer = true;
    if (kvax_net_get_reg_status_info(network.net) != KVAX_SUCCESS) {
      network.awaiting_answer = false;
      kvax::sleep_ms(kRegistrationPollMs);
      continue;
    }
    const auto left = static_cast<uint32_t>(deadline - std::min(deadline, kvax::uptime_ms()));
    if (network.registered.get(kvax::ms_to_ticks(left))) registered = is_registered();
    if (!registered) kvax::sleep_ms(kRegistrationPollMs);
  }
  release_net_handle();
  return registered;
}

void release_pdp_handle() {
  if (network.pdp && kvax_pdp_deinit(network.pdp) == KVAX_SUCCESS) network.pdp = nullptr;
}

bool activate(uint8_t cid) {
  if (kvax_pdp_init(&network.pdp, pdp_event, nullptr) != KVAX_SUCCESS) return false;
  uint8_t ip_type = kPdpInfoIp;
  const char* apn = "";
  const char* user_name = "";
  const char* password = "";
  pdp_info_get_ip_type(pdp_info, cid, &ip_type);
  pdp_info_get_apn(pdp_info, cid, &apn);
  pdp_info_get_user_name(pdp_info, cid, &user_name);
  pdp_info_get_password(pdp_info, cid, &password);
  network.last_event = -1;
  // A refused activation started nothing: the cid may be another's call, which stays as it is.
  if (kvax_pdp_activate(network.pdp, cid, apn, user_name, password, ip_type) != KVAX_SUCCESS) {
    NTP_TRACE(KVAX_TRACE_LEVEL_ERROR, "activation of cid %d refused", cid);
    release_pdp_handle();
    return false;
  }
  if (network.pdp_event.get(kvax::ms_to_ticks(kActivationWaitMs)) &&
      network.last_event == KVAX_PDP_UP) {
    return true;
  }
  // A call that went down at once has nothing to deactivate.
  if (network.last_event != KVAX_PDP_DOWN) kvax_pdp_deactivate(network.pdp, cid);
  release_pdp_handle();
  return false;
}

bool ntp_at_net_up(uint8_t cid) {
  if (cid < kFirstCid || cid > kLastCid) return false;
  network.cid = cid;
  if ((!network.registered && !network.registered.create("regSem")) ||
      (!network.pdp_event && !network.pdp_event.create("pdpSem"))) {
    return false;
  }
  if (!wait_for_registration()) {
    NTP_TRACE(KVAX_TRACE_LEVEL_ERROR, "not registered");
    return false;
  }
  return activate(cid);
}

void ntp_at_net_down(uint8_t cid) {
  if (network.pdp) {
    network.last_event = -1;
    if (kvax_pdp_deactivate(network.pdp, cid) != KVAX_SUCCESS ||
        !network.pdp_event.get(kvax::ms_to_ticks(kDeactivationWaitMs))) {
      NTP_TRACE(KVAX_TRACE_LEVEL_ERROR, "deactivation of cid %d not confirmed", cid);
    }
    release_pdp_handle();
  }
  // Their handles are gone, so no callback can post them any more.
  if (!network.net && !network.pdp) {
    network.registered.reset();
    network.pdp_event.reset();
  }
}

// ---- The query, on the module's task

void trace_pool(const char* when) {
  const kvax::HeapUsage usage = kvax::heap_usage();
  NTP_TRACE(KVAX_TRACE_LEVEL_LOG, "%s: OsHeap %u of %u bytes free", when,
            static_cast<unsigned>(usage.available), static_cast<unsigned>(usage.size));
}

Result run_query(KVAX_NTP_HANDLE client, uint8_t cid) {
  const KVAX_NTP_QUERY request{settings.timeout_s * kMsPerSecond, settings.port, settings.server,
                               static_cast<uint8_t>(settings.authentication)};
  if (!query.done.create("NPTSem")) return failure(kCmeNotSupported, "no semaphore");
  if (!ntp_at_net_up(cid)) return failure(kCmeNotSupported, "network not up");
  if (kvax_ntp_query(client, &request) != 1) return failure(kCmeNotSupported, "query not started");
  if (!query.done.get(kvax::ms_to_ticks(kAnswerWaitMs))) {
    return failure(kCmeTimeout, "NTP - Timeout", "NTP - Timeout");
  }
  return atp::kPending;  // The answer has ended the command.
}

Result ntp_at_query(Command command) {
  trace_pool("before the query");
  query.command = command;
  query.ended = false;
  KVAX_NTP_HANDLE client = nullptr;
  if (kvax_ntp_init(&client, ntp_result, nullptr) != 1) {
    return failure(kCmeNotSupported, "no NTP client");
  }
  char version[KVAX_NTP_VERSION_SIZE];
  if (kvax_ntp_get_version(client, version) == 1) NTP_TRACE(KVAX_TRACE_LEVEL_LOG, "%s", version);
  const uint8_t cid = settings.cid;
  Result result = kvax_ntp_set_cid(client, cid) == 1 ? run_query(client, cid)
                                                     : failure(kCmeNotSupported, "cid not set");
  // The worker goes first: nothing then posts the semaphore or ends the command late.
  if (kvax_ntp_deinit(client) != 1) NTP_TRACE(KVAX_TRACE_LEVEL_ERROR, "client not ended");
  query.done.reset();
  ntp_at_net_down(cid);
  trace_pool("after the query");
  if (result.kind && query.ended.exchange(true)) result = atp::kPending;
  return result;
}

// Each parameter is stored as soon as it is valid: a later one that is not leaves it stored.
bool store_parameters(Command command) {
  const size_t count = command.item_count();
  if (count < 2) return false;
  util::copy_text(settings.server, simple_at_unquote(command.item(0)).substr(0, kMaxServer));
  const std::string_view port = command.item(1);
  const auto port_value = is_digits(port) ? number_in<uint16_t>(port, 1, kMaxPort) : std::nullopt;
  if (!port_value) return false;
  settings.port = *port_value;
  if (count > 2) {
    const std::string_view update = command.item(2);
    if (update != "0" && update != "1") return false;
    settings.update_clock = update == "1";
  }
  if (count > 3) {
    const std::string_view timeout = command.item(3);
    const auto value = is_digits(timeout) ? number_in<uint32_t>(timeout, kMinTimeoutS, kMaxTimeoutS)
                                          : std::nullopt;
    if (!value) return false;
    settings.timeout_s = *value;
  }
  if (count > 4) {
    const std::string_view zone = command.item(4);
    const auto value = atu_is_signed_decimal(zone, true)
                           ? number_in<int8_t>(zone, kMinZone, kMaxZone)
                           : std::nullopt;
    if (!value) return false;
    settings.zone = *value;
  }
  return true;
}

Result ntp_at_cmd(Command command) {
  switch (command.type()) {
    case KVAX_ATP_CMD_TEST:
      command.replyf("%s: 64,(1-65535),(0-1),(%d-%d),(-47-48)", kNtp,
                     static_cast<int>(kMinTimeoutS), static_cast<int>(kMaxTimeoutS));
      return atp::kOk;
    case KVAX_ATP_CMD_SET:
      if (!store_parameters(command)) return failure(kCmeNotAllowed, "bad parameter");
      return ntp_at_query(command);
    default:
      return failure(kCmeNotAllowed, "wrong type");
  }
}

Result ntpcfg_at_cmd(Command command) {
  switch (command.type()) {
    case KVAX_ATP_CMD_READ:
      command.replyf("%s: %u,%u", kNtpCfg, settings.cid, settings.authentication);
      return atp::kOk;
    case KVAX_ATP_CMD_TEST:
      command.replyf("%s: (%d-%d),(%d-%d)", kNtpCfg, kFirstCid, kLastCid, 0, kMaxAuthentication);
      return atp::kOk;
    case KVAX_ATP_CMD_SET: {
      const size_t count = command.item_count();
      const std::string_view cid = command.item(0);
      const auto cid_value =
          count > 0 && is_digits(cid) ? number_in<uint8_t>(cid, kFirstCid, kLastCid) : std::nullopt;
      if (!cid_value) return failure(kCmeNotAllowed, "bad cid");
      settings.cid = *cid_value;
      if (count >= 3) {
        const std::string_view type = command.item(1);
        const auto value =
            is_digits(type) ? number_in<uint16_t>(type, 0, kMaxAuthentication) : std::nullopt;
        if (!value) return failure(kCmeNotAllowed, "bad authentication type");
        settings.authentication = *value;
        if (*value != 0 && count < 4) return failure(kCmeNotAllowed, "authentication incomplete");
      }
      return atp::kOk;
    }
    default:
      return failure(kCmeNotAllowed, "wrong type");
  }
}

constexpr SIMPLE_AT_CMD kCommands[] = {
    {kNtp, ntp_at_cmd, 0x3},
    {kNtpCfg, ntpcfg_at_cmd, 0x3},
};

}  // namespace

int32_t ntp_at_init() {
  module = simple_at_init(kModule, kCommands);
  if (!module) return 0;
  if (pdp_info_init(&pdp_info) != 1) NTP_TRACE(KVAX_TRACE_LEVEL_ERROR, "Cannot init pdp_info\r\n");
  settings = {};
  return 1;
}
