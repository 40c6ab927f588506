#include "kvax/info/info.h"

#include "fota/factory/factory_record.h"
#include "kvax/info/device_credentials.h"
#include "kvax/info/identity_text.h"
#include "kvax/list/handle_table.h"
#include "kvax/qmi/qmi.h"
#include "kvax/qmi/session.h"
#include "kvax/trace/trace.h"
#include "platform/qmi/dms.h"
#include "platform/qmi/uim.h"
#include "util/text.h"

KVAX_TRACE_SOURCE("kvax_info", KVAX_TRACE_MODULE_INFO);

namespace kvax {
namespace {

namespace dms = qmi::dms;
namespace ico = fota::ico;
namespace uim = qmi::uim;

// With these errors an answer holds no value, whatever its result says.
constexpr uint16_t kErrorNotReady = 52;
constexpr uint16_t kErrorUnsupported = 93;

constexpr int8_t kFirstVersionWithImei = 3;
// The parser asks before every command it runs, for all ports: a silent SIM costs each one this.
constexpr uint32_t kCardStatusWaitMs = 1000;
constexpr int8_t kFirstVersionWithTerminalId = 4;

struct Session {
  bool connect();
  // Each getter ends here. A failure leaves the previous answer in place.
  bool answer(std::string_view text) { return result.assign(text); }
  template <typename Text>
  bool answer(const std::optional<Text>& text) {
    return text && answer(text->view());
  }

  QmiClient dms_client;
  QmiClient uim_client;
  QmiClient vendor_client;
  String result;
};

constinit HandleTable<Session> sessions;

bool Session::connect() {
  if (!dms_client.connect(QmiClientType::kDmsInfo)) return false;
  if (!uim_client.connect(QmiClientType::kUim))
    KVAX_TRACE_ERROR("Error: INFO UIM not initialized.");
  if (!vendor_client.connect(QmiClientType::kVendor)) return false;
  KVAX_TRACE_LOG("kvax_qmi_client INFO initialized.");
  return true;
}

bool has_value(const qmi::Result& result) {
  return result.ok() && result.error != kErrorNotReady && result.error != kErrorUnsupported;
}

template <typename M>
std::optional<typename M::Response> ask(qmi::Client client,
                                        const typename M::Request& request = {}) {
  auto response = qmi_ask<M>(client, request);
  if (response && !has_value(response->result)) response.reset();
  return response;
}

// ---- From the modem

template <typename M>
bool get_text(Session& session) {
  const auto response = ask<M>(session.dms_client);
  return response && session.answer(response->text.view());
}

constexpr auto getSwVersion = get_text<dms::GetSoftwareVersion>;
constexpr auto getManufacturer = get_text<dms::GetManufacturer>;
constexpr auto getModel = get_text<dms::GetModel>;
constexpr auto getHwRev = get_text<dms::GetHardwareRevision>;

bool getSerialNum(Session& session) {
  const auto response = ask<dms::GetSerialNumbers>(session.dms_client);
  return response && session.answer(response->imei);
}

bool getSVN(Session& session) {
  const auto response = ask<dms::GetSerialNumbers>(session.dms_client);
  return response && session.answer(response->imei_svn);
}

bool getFwVersion(Session& session) {
  const auto response = ask<dms::GetSoftwareVersion>(session.dms_client);
  if (!response) return false;
  std::string_view lines = response->text.view();
  if (lines.find('\n') == lines.npos) return false;
  util::take_until(lines, '\n');
  return session.answer(util::take_until(lines, '\r'));
}

bool getMSISDN(Session& session) {
  dms::GetMsisdn::Response response;
  if (qmi::send_sync<dms::GetMsisdn>(session.dms_client, {}, response, kAnswerTimeoutMs) !=
      qmi::Error::kNone)
    return false;
  if (response.result.status == 1 && response.result.error == dms::kErrorNotProvisioned)
    return session.answer("");
  return has_value(response.result) && session.answer(response.text.view());
}

bool getTixRev(Session& session) { return session.answer("undefined"); }

// ---- From the SIM

std::optional<uim::ReadTransparent::Response> read_sim_file(Session& session, uim::FileId file) {
  uim::ReadTransparent::Request request{.file = file};
  request.path.push_back(uim::kMasterFile);
  if (file != uim::kIccidFile) request.path.push_back(uim::kApplication);
  return ask<uim::ReadTransparent>(session.uim_client, request);
}

bool getIMSI(Session& session) {
  const auto file = read_sim_file(session, uim::kImsiFile);
  return file && session.answer(imsi_text(file->content.items()));
}

bool getICCID(Session& session) {
  const auto file = read_sim_file(session, uim::kIccidFile);
  return file && session.answer(iccid_text(file->content.items()));
}

bool getSMSTXCounter(Session& session) {
  const auto file = read_sim_file(session, uim::kSmsStatusFile);
  return file && file->content.size != 0 &&
         session.answer(util::as_text(file->content.items().first(1)));
}

// ---- From the factory record

constexpr auto GetImeiFromNv = getSerialNum;

bool getSerialNumFactory(Session& session) {
  if (ico::record_version().value_or(0) < kFirstVersionWithImei) {
    KVAX_TRACE_DEBUG("getSerialNumFactory - ICO old version");
    return GetImeiFromNv(session);
  }
  KVAX_TRACE_DEBUG("getSerialNumFactory - ICO new version");
  const auto scrambled = ico::item<sizeof(ScrambledImei)>(ICO_ITEM_SCRAMBLED_IMEI);
  if (!scrambled) {
    KVAX_TRACE_ERROR("getSerialNumFactory - Something wrong happens");
    return false;
  }
  const auto imei = CalcImeiFromIco(*scrambled);
  return imei ? session.answer(imei) : GetImeiFromNv(session);
}

bool getTidAndType(Session& session) {
  util::FixedText<kCredentialLength + 2> text;
  if (ico::record_version().value_or(0) >= kFirstVersionWithTerminalId) {
    const auto terminal_id = ico::identifier(ICO_ITEM_TERMINAL_ID);
    const auto factory_id = ico::identifier(ICO_ITEM_FACTORY_ID);
    if (!terminal_id || !factory_id) return false;
    if (*terminal_id != ico::Identifier{}) {
      for (const ico::Identifier& half : {*terminal_id, *factory_id}) {
        for (const uint8_t byte : half) text.appendf("%02x", byte);
      }
      return text.append(",1") && session.answer(text.view());
    }
  }
  const Credential credential(kvax_devcred_for_info());
  if (!credential) {
    KVAX_TRACE_ERROR("getTidAndType - BAD POINTER");
    return false;
  }
  return text.appendf("%s,0", credential.get()) && session.answer(text.view());
}

// By KVAX_INFO_TYPE_E.
constexpr bool (*kGetters[])(Session&) = {
    getSerialNum,    getFwVersion,
    getSwVersion,    getManufacturer,
    getModel,        getHwRev,
    getMSISDN,       getIMSI,
    getSVN,          getTixRev,
    getSMSTXCounter, getTidAndType,
    getICCID,        getSerialNumFactory,
};

bool waits_for_pin(uim::PinState state) {
  return state == uim::PinState::kNotVerified || state == uim::PinState::kBlocked ||
         state == uim::PinState::kPermanentlyBlocked;
}

}  // namespace

std::optional<String> info_text(KVAX_INFO_TYPE_E type) {
  Session session;
  if (!session.connect() || !kGetters[type](session)) return std::nullopt;
  return std::move(session.result);
}

}  // namespace kvax

using kvax::Session;
using kvax::sessions;

KVAX_RESULT_E kvax_info_init(KVAX_INFO_HANDLE* handle) {
  return kvax::kvax_result(kvax::open_session(sessions, handle));
}

KVAX_RESULT_E kvax_info_deinit(KVAX_INFO_HANDLE handle) {
  return sessions.remove(handle) ? KVAX_SUCCESS : KVAX_FAILURE;
}

KVAX_RESULT_E kvax_info_get(KVAX_INFO_HANDLE handle, uint8_t type, const char** text) {
  const auto session = sessions.find(handle);
  if (!session || !text || type >= std::size(kvax::kGetters) || !kvax::kGetters[type](*session))
    return KVAX_FAILURE;
  *text = session->result.c_str();
  return KVAX_SUCCESS;
}

KVAX_RESULT_E kvax_info_check_iccid(bool* card_present, bool* pin_pending) {
  namespace uim = platform::qmi::uim;
  *card_present = true;
  *pin_pending = false;
  Session session;
  if (!session.connect()) return KVAX_FAILURE;
  const auto response = kvax::qmi_ask<uim::GetCardStatus>(session.uim_client, {.extended = true},
                                                          kvax::kCardStatusWaitMs);
  if (response && response->status) {
    *card_present = response->status->card == uim::CardState::kPresent;
    *pin_pending = kvax::waits_for_pin(response->status->pin1);
  }
  return KVAX_SUCCESS;
}
