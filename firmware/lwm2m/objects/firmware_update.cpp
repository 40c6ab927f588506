#include "lwm2m/objects/firmware_update.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "fota/update/download.h"
#include "kvax/fs/file.h"
#include "kvax/info.h"
#include "lwm2m/agent/fota_flags.h"
#include "lwm2m/agent/primitives.h"
#include "lwm2m/agent/task_table.h"
#include "lwm2m/common/log.h"

namespace lwm2m::objects {
namespace {

constexpr uint16_t kHttpPort = 80;
constexpr uint16_t kHttpsPort = 443;
constexpr uint32_t kSessionTimeoutMs = 1'800'000;
constexpr uint32_t kRebootDelayMs = 4000;
constexpr uint8_t kRebootInfo = 0;
constexpr std::string_view kSchemeEnd = "://";
constexpr const char* kPackageName = "UpdPkg1.bin";
constexpr uint32_t kDeliveryMethod = 0;  // Pull only.
constexpr bool kUpdatesSupportedObjects = false;

using agent::kFotaCarrierFlag;
using agent::kFotaFailedFlag;
using agent::kFotaMakerFlag;
using agent::kFotaSuccessFlag;

// FOTA download results, as the download paths report them.
constexpr int32_t kDownloadComplete = 0;

struct SchemeRow {
  std::string_view prefix;
  UriProtocol protocol;
};

// First match wins; the empty prefix matches anything.
constexpr SchemeRow kSchemes[] = {
    {"coap://", UriProtocol::kCoap}, {"coaps://", UriProtocol::kCoaps},
    {"http://", UriProtocol::kHttp}, {"https://", UriProtocol::kHttps},
    {"ftp://", UriProtocol::kFtp},   {"", UriProtocol::kNone},
};

// Only the first entries are offered, and resource 8 shows them.
constexpr UriProtocol kProtocols[] = {UriProtocol::kHttp, UriProtocol::kHttps, UriProtocol::kFtp,
                                      UriProtocol::kCoap, UriProtocol::kCoaps};
constexpr size_t kSupportedProtocols = 2;
constexpr int32_t kStateResource = 3;
constexpr int32_t kUpdateResultResource = 5;
constexpr int32_t kOptionalResources[] = {kUpdateResultResource, 6, 7};

bool is_supported(UriProtocol protocol) {
  const auto supported = std::span(kProtocols).first(kSupportedProtocols);
  return std::find(supported.begin(), supported.end(), protocol) != supported.end();
}

const SchemeRow& scheme_of(std::string_view uri) {
  for (const auto& row : kSchemes) {
    if (uri.starts_with(row.prefix)) return row;
  }
  return kSchemes[std::size(kSchemes) - 1];
}

// What a download's result means for the object, by the path that reported it.
struct ResultRow {
  int32_t result;
  bool ftp_only;
  const char* text;
  UpdateResult update_result;
};

constexpr ResultRow kResults[] = {
    {fota::update::kHttpBadAddress, false, "FOTA result: invalid uri. ", UpdateResult::kInvalidUri},
    {6, false, "FOTA result: invalid uri. ", UpdateResult::kInvalidUri},
    {fota::update::kHttpConnectionLost, false, "FOTA result: connection lost. ",
     UpdateResult::kConnectionLost},
    {fota::update::kHttpConnectFailed, false, "FOTA result: connection lost. ",
     UpdateResult::kConnectionLost},
    {fota::update::kHttpWriteFailed, false, "FOTA result: noflash. ", UpdateResult::kNoFlash},
    {3, true, "FOTA result: socket error. ", UpdateResult::kUpdateFailed},
};

std::optional<uint16_t> parse_port(std::string_view text) {
  uint32_t port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc{} || end != text.data() + text.size() || port == 0 || port > UINT16_MAX) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(port);
}

// The software version, up to its first line end.
Code read_version(Value& out) {
  KVAX_INFO_HANDLE info = nullptr;
  const char* text = nullptr;
  std::string_view version;
  if (kvax_info_init(&info) == KVAX_SUCCESS &&
      kvax_info_get(info, KVAX_INFO_SOFTWARE_VERSION, &text) == KVAX_SUCCESS && text) {
    version = text;
    version = version.substr(0, version.find_first_of("\r\n"));
  }
  const Code code = out.set(version);
  if (info) kvax_info_deinit(info);
  return code;
}

Code read_protocol(const Call& call, Value& out) {
  const auto index = static_cast<size_t>(call.path.resource_instance);
  if (index >= kSupportedProtocols) return Code::kNotFound;
  return out.set_integer(static_cast<int32_t>(kProtocols[index]));
}

}  // namespace

std::optional<HttpLocation> parse_http_uri(std::string_view uri, UriProtocol protocol) {
  const size_t scheme_end = uri.find(kSchemeEnd);
  if (scheme_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = uri.substr(scheme_end + kSchemeEnd.size());
  const size_t host_end = rest.find_first_of(":/");
  if (host_end == 0 || host_end == std::string_view::npos) return std::nullopt;
  HttpLocation location{
      rest.substr(0, host_end), protocol == UriProtocol::kHttps ? kHttpsPort : kHttpPort, {}};
  rest.remove_prefix(host_end);
  if (rest.starts_with(':')) {
    const size_t port_end = rest.find('/');
    const auto port = parse_port(rest.substr(1, port_end - 1));
    if (!port || port_end == std::string_view::npos) return std::nullopt;
    location.port = *port;
    rest.remove_prefix(port_end);
  }
  // The path runs to the first blank, as the server wrote it.
  rest.remove_prefix(1);
  location.path = rest.substr(0, rest.find_first_of(" \t\r\n"));
  if (location.path.empty()) return std::nullopt;
  return location;
}

// ---- Declaration

FirmwareUpdate::~FirmwareUpdate() { close_service(); }

bool FirmwareUpdate::open_service() {
  if (!fota_ && !kvax_fota_init(&fota_, on_fota_event, this)) fota_ = nullptr;
  return fota_ != nullptr;
}

void FirmwareUpdate::close_service() {
  if (!fota_) return;
  if (!kvax_fota_deinit(fota_)) {
    LWM2M_ERROR("KVAX_FOTA deinit failed!");
    return;
  }
  fota_ = nullptr;
}

bool FirmwareUpdate::is_offered(Profile profile) {
  return profile == Profile::kVzw || profile == Profile::kVarlo || profile == Profile::kTestfest ||
         profile == Profile::kCustom;
}

bool FirmwareUpdate::declare(Lwm2mClient& client, Profile profile) {
  static constexpr ResourceHandlers kValue = {.read = read, .write = write};
  static constexpr ResourceHandlers kReadOnly = {.read = read};
  static constexpr ResourceSpec kResources[] = {
      {0, "Package", ResourceType::kOpaque, kMandatory, kWrite, {.write = write_package}},
      {1, "Package URI", ResourceType::kString, kMandatory, kReadWrite, kValue},
      {2, "Update", ResourceType::kNone, kMandatory, kExecute, {.execute = execute_update}},
      {3, "State", ResourceType::kInteger, kMandatory, kRead, kReadOnly},
      {5, "Update Result", ResourceType::kInteger, kOptional, kRead, kReadOnly},
      {6, "PkgName", ResourceType::kString, kOptional, kRead, kReadOnly},
      {7, "PkgVersion", ResourceType::kString, kOptional, kRead, kReadOnly},
      {8,
       "Firmware Update Protocol Support",
       ResourceType::kInteger,
       {1, kSupportedProtocols},
       kRead,
       kReadOnly},
      {9, "Firmware Update Delivery Method", ResourceType::kInteger, kMandatory, kRead, kReadOnly},
  };
  // Only the operator of row 0 has its servers ask for it.
  static constexpr ResourceSpec kSupportedObjects = {
      4,          "Update Supported Objects",           ResourceType::kBoolean, kMandatory,
      kReadWrite, {.read = read, .write = refuse_write}};
  static constexpr ObjectSpec kObject = {
      kFirmwareUpdateObject, "Firmware Update", {0, 1}, kResources};

  client_ = &client;
  profile_ = profile;
  open_service();
  if (profile != Profile::kTestfest) {
    const bool ours = kvax::fs::exists(flag_file());
    if (ours && kvax::fs::exists(kFotaSuccessFlag)) {
      result_ = UpdateResult::kSuccess;
    } else if (ours && kvax::fs::exists(kFotaFailedFlag)) {
      result_ = UpdateResult::kUpdateFailed;
    } else {
      result_ = UpdateResult::kInitial;
    }
  }
  const Path instance{kFirmwareUpdateObject, 0};
  if (Lwm2mClient_DefineObject(client, kObject, this) != Result::kSuccess) return false;
  if (profile == Profile::kVzw &&
      Lwm2mClient_DefineResource(client, kFirmwareUpdateObject, kSupportedObjects) !=
          Result::kSuccess) {
    return false;
  }
  if (Lwm2mClient_AddObjectInstance(client, instance) != Result::kSuccess) return false;
  for (const int32_t optional : kOptionalResources) {
    if (Lwm2mClient_AddResource(client, instance.child(optional)) != Result::kSuccess) {
      return false;
    }
  }
  return true;
}

const char* FirmwareUpdate::flag_file() const {
  return profile_ == Profile::kVarlo ? kFotaMakerFlag : kFotaCarrierFlag;
}

// ---- Resources

Code FirmwareUpdate::read(const Call& call, Value& out) {
  const auto& self = call.context_as<FirmwareUpdate>();
  switch (call.path.resource) {
    case 1:
      return out.set(self.received_uri_.view());
    case 3:
      return out.set_integer(static_cast<int32_t>(self.state_));
    case 4:
      return out.set_boolean(kUpdatesSupportedObjects);
    case 5:
      return out.set_integer(static_cast<int32_t>(self.result_));
    case 6:
      return out.set(std::string_view(kPackageName));
    case 7:
      return read_version(out);
    case 8:
      return read_protocol(call, out);
    case 9:
      return out.set_integer(static_cast<int32_t>(kDeliveryMethod));
    default:
      LWM2M_ERROR("FW data not found. Error 4.");
      return Code::kInternalError;
  }
}

Code FirmwareUpdate::write(const Call& call, ValueView value) {
  auto& self = call.context_as<FirmwareUpdate>();
  LWM2M_INFO("Writing resource: %d", call.path.resource);
  if (value.size() < kUriSize - 1) return self.write_uri(value.text());
  // Too long to be taken: refused, and while nothing runs, remembered as an invalid URI.
  const bool running =
      self.state_ == FirmwareState::kDownloading || self.state_ == FirmwareState::kUpdating;
  if (running) return value.size() > kUriSize - 1 ? Code::kBadRequest : Code::kInternalError;
  if (value.size() > kUriSize - 1) self.set_result(UpdateResult::kInvalidUri);
  return Code::kInternalError;
}

Code FirmwareUpdate::write_package(const Call&, ValueView) {
  // Pushing is not offered: the delivery method is pull only.
  if (kDeliveryMethod != 0) return Code::kChanged;
  return Code::kInternalError;
}

Code FirmwareUpdate::refuse_write(const Call&, ValueView) { return Code::kInternalError; }

Code FirmwareUpdate::write_uri(std::string_view uri) {
  if (uri.empty()) {
    LWM2M_INFO("Uri clean. ");
    current_uri_.clear();
    pending_uri_.clear();
    received_uri_.clear();
    current_protocol_ = pending_protocol_ = UriProtocol::kNone;
    set(UpdateResult::kInitial, FirmwareState::kIdle);
    return Code::kChanged;
  }
  if (state_ == FirmwareState::kDownloading || state_ == FirmwareState::kUpdating) {
    LWM2M_INFO("Download denied. Already active ");
    return Code::kBadRequest;
  }
  const SchemeRow& scheme = scheme_of(uri);
  if (!is_supported(scheme.protocol)) {
    if (scheme.protocol != UriProtocol::kNone) {
      LWM2M_INFO("Protocol %.*s is not supported.", static_cast<int>(scheme.prefix.size()),
                 scheme.prefix.data());
    }
    received_uri_.assign(uri);
    current_uri_.clear();
    pending_uri_.clear();
    set_result(scheme.protocol == UriProtocol::kNone ? UpdateResult::kInvalidUri
                                                     : UpdateResult::kUnsupportedProtocol);
    return Code::kChanged;
  }
  LWM2M_INFO("Protocol %.*s is supported.", static_cast<int>(scheme.prefix.size()),
             scheme.prefix.data());
  LWM2M_INFO("Received New URI to download.");
  received_uri_.assign(uri);
  if (activity_ == Activity::kDownloading) {
    LWM2M_INFO("Download to start when possible.");
    pending_uri_.assign(uri);
    pending_protocol_ = scheme.protocol;
    set(UpdateResult::kInitial, FirmwareState::kDownloading);
    return Code::kChanged;
  }
  LWM2M_INFO("Download to start now.");
  current_uri_.assign(uri);
  current_protocol_ = scheme.protocol;
  download_package();
  return Code::kChanged;
}

// ---- Download

void FirmwareUpdate::download_package() {
  LWM2M_INFO("Download manager.");
  if (!fota_) {
    LWM2M_ERROR("varlo_lwm2m_utils_fota_package_download ERROR!");
    LWM2M_ERROR("Varlo_FirmwareObject_DownloadPackage: NULL FOTA HANDLE ");
    set(UpdateResult::kConnectionLost, FirmwareState::kIdle);
    return;
  }
  if (!is_supported(current_protocol_)) {
    LWM2M_ERROR("Varlo_FirmwareObject_DownloadPackage fails. Unsupported protocol %d.",
                static_cast<int>(current_protocol_));
    set_result(UpdateResult::kUnsupportedProtocol);
    return;
  }
  LWM2M_INFO("Download manager. Protocol is valid.");
  const bool https = current_protocol_ == UriProtocol::kHttps;
  const char secure_mark = https ? 'S' : ' ';
  LWM2M_INFO("HTTP URI Parser of %s ", current_uri_.c_str());
  const auto location = parse_http_uri(current_uri_.view(), current_protocol_);
  request_ = {};
  if (!location || location->host.size() >= sizeof request_.host ||
      location->path.size() >= sizeof request_.path) {
    LWM2M_ERROR("Failed Parsing HTTP%c URI ", secure_mark);
    set(UpdateResult::kInvalidUri, FirmwareState::kDownloading);
    LWM2M_ERROR("Download manager. Something wrong happened, download not started.");
    set(UpdateResult::kUpdateFailed, FirmwareState::kIdle);
    return;
  }
  location->host.copy(request_.host, sizeof request_.host - 1);
  location->path.copy(request_.path, sizeof request_.path - 1);
  request_.port = location->port;
  request_.timeout_ms = kSessionTimeoutMs;
  request_.https = https;
  request_.cid = Lwm2mClient_GetAppData(*client_).cid();
  LWM2M_INFO("URI Parser: Addr %s Port %d RESOURCE %s SSL %d", request_.host, request_.port,
             request_.path, https);

  LWM2M_INFO("Calling fota_pkg_download HTTP%c", secure_mark);
  activity_ = Activity::kDownloading;
  set(UpdateResult::kInitial, FirmwareState::kDownloading);
  LWM2M_DEBUG("kvax_fota_get_delta called from lwm2m agent!");
  if (kvax_fota_get_delta(fota_, fota::update::kTransportHttp, &request_)) {
    LWM2M_INFO("Download manager. Download called with success.");
    return;
  }
  // The API reports every refusal alike; the server learns only that it failed. Nothing runs, so
  // the object is left idle, where a new URI is taken.
  activity_ = Activity::kIdle;
  LWM2M_ERROR("Download manager. Some Error occurs.");
  LWM2M_ERROR("Download manager. Something wrong happened, download not started.");
  set(UpdateResult::kUpdateFailed, FirmwareState::kIdle);
}

// On the download task, after the download has ended.
void FirmwareUpdate::on_fota_event(KVAX_FOTA_HANDLE, uint32_t event, uint32_t size,
                                   const void* response, void* context) {
  auto* self = static_cast<FirmwareUpdate*>(context);
  if (!self || !self->client_ || !response || size < sizeof(int32_t)) {
    LWM2M_ERROR(event == fota::update::kHttpDownloadEvent
                    ? "INVALID FW CALLBACK USER DATA FOR HTTP "
                    : "INVALID FW CALLBACK USER DATA ");
    return;
  }
  int32_t result = 0;
  std::memcpy(&result, response, sizeof result);
  self->take_result(event, result);
}

void FirmwareUpdate::take_result(uint32_t event, int32_t result) {
  // A URI written while this download ran replaces it; this result no longer matters.
  if (!pending_uri_.empty()) {
    current_uri_.assign(pending_uri_.view());
    current_protocol_ = pending_protocol_;
    pending_uri_.clear();
    pending_protocol_ = UriProtocol::kNone;
    activity_ = Activity::kIdle;
    download_package();
    return;
  }
  if (current_uri_.empty()) {
    LWM2M_INFO("Current uri has been cleaned. Do nothing. ");
    activity_ = Activity::kIdle;
    return;
  }
  if (result == kDownloadComplete) {
    activity_ = Activity::kIdle;
    LWM2M_INFO("Checking package integrity!");
    if (fota_ && kvax_fota_update_package_check_setup(fota_, KVAX_FOTA_CHECK_SOURCE)) {
      set_state(FirmwareState::kDownloaded);
    } else {
      LWM2M_ERROR("varlo_lwm2m_utils_fota_package_check_setup ERROR!");
      set(UpdateResult::kIntegrityFailure, FirmwareState::kIdle);
    }
    return;
  }
  for (const auto& row : kResults) {
    if (row.result != result || (row.ftp_only && event != fota::update::kFtpDownloadEvent)) {
      continue;
    }
    LWM2M_ERROR("%s", row.text);
    activity_ = Activity::kIdle;
    set(row.update_result, FirmwareState::kIdle);
    return;
  }
  // A failed download is never reported as downloaded.
  LWM2M_ERROR("FOTA result: generic error. ");
  activity_ = Activity::kFailed;
  set(UpdateResult::kUpdateFailed, FirmwareState::kIdle);
}

// ---- Update

Code FirmwareUpdate::execute_update(const Call& call, util::Bytes) {
  LWM2M_INFO("Executing resource: %d", call.path.resource);
  return call.context_as<FirmwareUpdate>().update();
}

Code FirmwareUpdate::update() {
  if (state_ != FirmwareState::kDownloaded || !fota_) {
    LWM2M_ERROR("Update not allowed. State is %d", static_cast<int>(state_));
    return Code::kBadRequest;
  }
  LWM2M_INFO("Calling fota update.");
  if (!kvax_fota_start(fota_)) {
    set(UpdateResult::kUpdateFailed, FirmwareState::kDownloaded);
    return Code::kInternalError;
  }
  Code answer = Code::kInternalError;
  if (reboot_timer_.create<&FirmwareUpdate::reboot>({.name = "FwUpdReboot"}, this) &&
      reboot_timer_.start(kvax::ms_to_ticks(kRebootDelayMs))) {
    const AgentId calling = agent::task_agent_id();
    if (agent::primitive_queue_ready(calling)) {
      LWM2M_INFO("FW Update OBJ - sending URC");
      const agent::InformationRecord info{.type = kRebootInfo, .value = kRebootDelayMs};
      if (agent::send_primitive(calling, agent::PrimitiveCode::kInfoInd, info) != 0) {
        LWM2M_ERROR("FW Update OBJ - error sending URC");
      }
    }
    set(UpdateResult::kInitial, FirmwareState::kUpdating);
    answer = Code::kOk;
  } else {
    set(UpdateResult::kUpdateFailed, FirmwareState::kDownloaded);
  }
  // The next start reports the result from these files.
  if (!kvax::fs::write_file(flag_file(), std::string_view())) {
    LWM2M_ERROR(profile_ == Profile::kVarlo ? "FOTA-LWM2M_VLQ synchronization Failed."
                                            : "FOTA-LWM2M_CARRIER synchronization Failed.");
  }
  return answer;
}

// In the timer's context.
void FirmwareUpdate::reboot() {
  activity_ = Activity::kIdle;
  set(UpdateResult::kInitial, FirmwareState::kIdle);
  LWM2M_INFO("Reboot scheduled from server");
  Lwm2mClient_GetAppData(*client_).restart_module();
}

// ---- State

void FirmwareUpdate::set_state(FirmwareState state) {
  state_ = state;
  Lwm2mClient_NotifyChanged(*client_, {kFirmwareUpdateObject, 0, kStateResource});
}

void FirmwareUpdate::set_result(UpdateResult result) {
  result_ = result;
  Lwm2mClient_NotifyChanged(*client_, {kFirmwareUpdateObject, 0, kUpdateResultResource});
}

void FirmwareUpdate::set(UpdateResult result, FirmwareState state) {
  set_result(result);
  set_state(state);
}

}  // namespace lwm2m::objects
