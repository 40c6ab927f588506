/*
 * Sends requests to the modem's vendor service through one QMI client for the process, and passes
 * its indications to registered callbacks. m2m_qmi_at_clnt() has to succeed first; until then
 * ask(), which carries the requests, gives kUnavailable. Command texts are matched to a typed code
 * by their prefix, notices by their kind, and both go out through send_typed(). Indications come
 * in at m2m_qmi_at_ind_cb(), which gives parser states to the callback of the device concerned and
 * function levels to a single one.
 */
#include "atp/modem/qmi_at_client.h"

#include <utility>

#include "atp/modem/vsd_numbering.h"
#include "kvax/os/sync.h"
#include "kvax/trace/trace.h"
#include "util/text.h"

KVAX_TRACE_SOURCE("m2m_qmi_at_clnt", KVAX_TRACE_MODULE_QMI);

namespace {

namespace qmi = platform::qmi;
namespace vendor = qmi::vendor;
using vendor::TypedCode;

constexpr uint32_t kServiceWaitMs = 10000;
constexpr uint32_t kUsualWaitMs = 1000;
// The longest that the modem takes over a context activation or an FTP exchange.
constexpr uint32_t kLongWaitMs = 180'000;
constexpr uint32_t kClientKind = 8;
constexpr size_t kMaxNoticeText = 32;

struct TypedCommand {
  std::string_view prefix;
  TypedCode code;
  uint32_t wait_ms;
};

// A prefix that ends in "=" is followed by the parameters; the other commands have none.
constexpr TypedCommand kTypedCommands[] = {
    {"at#gpio=", TypedCode::kGpio, kUsualWaitMs},
    {"at#i2cwr=", TypedCode::kI2cWrite, kUsualWaitMs},
    {"at#i2crd=", TypedCode::kI2cRead, kUsualWaitMs},
    {"at#adc=", TypedCode::kAdc, kUsualWaitMs},
    {"at#scfg=", TypedCode::kSocketConfig, kLongWaitMs},
    {"at#sgact=", TypedCode::kContextActivate, kLongWaitMs},
    {"at#ftpopen=", TypedCode::kFtpOpen, kLongWaitMs},
    {"at#ftpclose", TypedCode::kFtpClose, kLongWaitMs},
    {"at#ftptype=", TypedCode::kFtpType, kLongWaitMs},
    {"at#ftpcfg=", TypedCode::kFtpConfig, kLongWaitMs},
    {"at#ftprest=", TypedCode::kFtpRestart, kLongWaitMs},
    {"at#ftpcwd=", TypedCode::kFtpChangeDirectory, kLongWaitMs},
    {"at#ftpsize=", TypedCode::kFtpSize, kLongWaitMs},
    {"at#ftpgetota=", TypedCode::kFtpGetOta, kLongWaitMs},
    {"at#gdatavol=", TypedCode::kDataVolume, kLongWaitMs},
    {"cmux_closed_sig", TypedCode::kCmuxClosed, kUsualWaitMs},
};

constexpr std::pair<Lwm2mNotice, TypedCode> kNoticeCodes[] = {
    {Lwm2mNotice::kRing, TypedCode::kLwm2mRing},
    {Lwm2mNotice::kEnd, TypedCode::kLwm2mEnd},
    {Lwm2mNotice::kInfo, TypedCode::kLwm2mInfo},
    {Lwm2mNotice::kOther, TypedCode::kLwm2mOther},
};

// Indexed by the numeric value of the parser state, so the order has to follow that enumeration.
constexpr const char* kStateNames[] = {"IDLE", "RUNNING", "COMMAND", "ONLINE",
                                       "OPEN", "CLOSED",  "CMUX",    "NO CMUX"};

kvax::StaticMutex start_mutex;
qmi::Client client = qmi::Client::kNone;

QmiAtStateCallback state_callbacks[kVsdDeviceCount];
QmiAtCfunCallback cfun_callback = nullptr;

void deliver(const vendor::ParserStateIndication& indication) {
  const auto state = static_cast<uint32_t>(indication.state);
  const auto device = m2m_vsd_smd2vsd(indication.channel);
  // The channel may be bridged to none of the virtual devices, or its device may have no callback.
  if (!device || !state_callbacks[*device]) {
    return KVAX_TRACE_WARNING("No receiver for the state of channel [%u]", indication.channel);
  }
  if (state < std::size(kStateNames)) {
    KVAX_TRACE_DEBUG("QMI AT device [%d] is %s", *device, kStateNames[state]);
  } else {
    KVAX_TRACE_ERROR("Unknown QMI AT PS STATE TYPE [%d]", static_cast<int>(state));
  }
  // A state without a name is logged as an error above but still delivered, so callbacks have to
  // cope with values they do not know.
  state_callbacks[*device](*device, indication.state);
}

void m2m_qmi_at_ind_cb(const qmi::Indication& indication, void*) {
  if (const auto* state = indication.as<vendor::ParserStateIndication>()) deliver(*state);
  if (const auto* cfun = indication.as<vendor::CfunIndication>(); cfun && cfun_callback) {
    cfun_callback(cfun->level, cfun->dtr_off != 0);
  }
}

// Folds three outcomes into one result: no client, a failed or late exchange, and the modem's own
// verdict. The response is to be used only after kOk.
template <typename M>
QmiAtResult ask(const typename M::Request& request, typename M::Response& response,
                uint32_t wait_ms = kUsualWaitMs) {
  if (client == qmi::Client::kNone) return QmiAtResult::kUnavailable;
  if (qmi::send_sync<M>(client, request, response, wait_ms) != qmi::Error::kNone) {
    return QmiAtResult::kNoAnswer;
  }
  return response.result.ok() ? QmiAtResult::kOk : QmiAtResult::kRefused;
}

QmiAtResult send_typed(TypedCode code, std::string_view text, std::span<char> reply,
                       uint32_t wait_ms) {
  vendor::TypedCommand::Response response;
  const QmiAtResult result = ask<vendor::TypedCommand>({code, text}, response, wait_ms);
  // The reply is written only on success; otherwise it keeps what the caller had in it.
  if (result == QmiAtResult::kOk && !reply.empty()) util::copy_text(reply, response.text.view());
  return result;
}

}  // namespace

bool m2m_qmi_at_clnt() {
  // Held during the whole start, including the wait for the service. A second caller blocks here
  // and then finds the client running, or makes its own try.
  const kvax::ScopedLock lock(start_mutex);
  if (client != qmi::Client::kNone) return true;
  if (!qmi::wait_for_service(qmi::Service::kVendor, kServiceWaitMs)) return false;
  client = qmi::connect(qmi::Service::kVendor, m2m_qmi_at_ind_cb);
  vendor::StartClient::Response response;
  // The client is stored before this request because ask() sends through it. After a refusal it is
  // released and set back to kNone, so that a later call starts over.
  if (ask<vendor::StartClient>({kClientKind}, response) == QmiAtResult::kOk) return true;
  KVAX_TRACE_ERROR("The modem's AT service did not take the client");
  qmi::release(std::exchange(client, qmi::Client::kNone));
  return false;
}

QmiAtResult m2m_qmi_at_send_cmd(std::string_view text, std::span<char> reply) {
  for (const auto& [prefix, code, wait_ms] : kTypedCommands) {
    // A text shorter than the prefix cannot match, as substr() then gives only what there is.
    if (!util::equal_ignoring_case(text.substr(0, prefix.size()), prefix)) continue;
    // "at#gpio=1,0" sends "1,0". The prefix "at#ftpclose" has no "=", so "at#ftpclose=1" matches
    // as well, and its "=1" is dropped.
    return send_typed(code, prefix.ends_with('=') ? text.substr(prefix.size()) : "", reply,
                      wait_ms);
  }
  return QmiAtResult::kUnavailable;
}

QmiAtResult m2m_qmi_lwm2m_send_ind(Lwm2mNotice kind, std::string_view text, std::span<char> reply) {
  for (const auto& [notice, code] : kNoticeCodes) {
    if (notice == kind)
      return send_typed(code, text.substr(0, kMaxNoticeText), reply, kUsualWaitMs);
  }
  return QmiAtResult::kNoAnswer;
}

QmiAtResult m2m_qmi_at_get_port_state(uint32_t channel, ModemParserState& state) {
  using enum platform::qmi::vendor::ParserState;
  vendor::GetPortState::Response response{};
  const QmiAtResult result = ask<vendor::GetPortState>({channel}, response);
  if (result != QmiAtResult::kOk) return result;
  const bool is_port_state =
      response.state == kIdle || response.state == kRunning || response.state == kOnline;
  // An answer for another channel, or with a state other than these three, counts as refused. The
  // caller's state is then left unchanged.
  if (response.channel != channel || !is_port_state) return QmiAtResult::kRefused;
  state = response.state;
  return QmiAtResult::kOk;
}

QmiAtResult m2m_qmi_at_set_port_line(uint32_t value, uint32_t channel) {
  vendor::SetPortLine::Response response{};
  const QmiAtResult result = ask<vendor::SetPortLine>({channel, value}, response);
  // Only a success is checked for its channel; a failure goes back as it is.
  return result == QmiAtResult::kOk && response.channel != channel ? QmiAtResult::kRefused : result;
}

// A null callback ends delivery for the device, and a device number out of range is ignored.
void m2m_qmi_at_set_state_cb(uint8_t device, QmiAtStateCallback callback) {
  if (device < kVsdDeviceCount) state_callbacks[device] = callback;
}

void m2m_qmi_at_set_cfun_cb(QmiAtCfunCallback callback) { cfun_callback = callback; }
