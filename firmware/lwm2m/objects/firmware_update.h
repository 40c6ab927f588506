// Object 5, Firmware Update: a server writes the URI of an update package, the module downloads
// it over HTTP or HTTPS and checks it, and on Update starts it and reboots four seconds later.
//
//   FirmwareUpdate firmware;  // Outlives the client.
//   firmware.declare(*client, Profile::kVarlo);
//
// Only pulling is offered: the package resource refuses data. The download's result comes from
// the FOTA API's callback on the download task, which changes the instance without a lock, as the
// handlers on the agent task do; neither waits for the other.
#pragma once

#include <cstdint>
#include <string_view>

#include "fota/update/http_download.h"
#include "fota/update/kvax_fota.h"
#include "kvax/os/timer.h"
#include "lwm2m/client/client.h"
#include "util/text.h"

namespace lwm2m::objects {

inline constexpr int32_t kFirmwareUpdateObject = 5;

// Resource 3.
enum class FirmwareState : int32_t { kIdle = 0, kDownloading = 1, kDownloaded = 2, kUpdating = 3 };

// Resource 5.
enum class UpdateResult : int32_t {
  kInitial = 0,
  kSuccess = 1,
  kNoFlash = 2,
  kConnectionLost = 4,
  kIntegrityFailure = 5,
  kInvalidUri = 7,
  kUpdateFailed = 8,
  kUnsupportedProtocol = 9,
};

// Resource 8 and the URI's scheme.
enum class UriProtocol : int32_t {
  kCoap = 0,
  kCoaps = 1,
  kHttp = 2,
  kHttps = 3,
  kFtp = 99,
  kNone = 100,
};

// The parts of an HTTP or HTTPS URI that a download needs.
struct HttpLocation {
  std::string_view host;
  uint16_t port;
  std::string_view path;  // Without its leading "/".
};

// scheme://host[:port]/path; nothing when the host or the path is missing or the port is bad.
std::optional<HttpLocation> parse_http_uri(std::string_view uri, UriProtocol protocol);

class FirmwareUpdate {
 public:
  static constexpr size_t kUriSize = 256;
  using Uri = util::FixedText<kUriSize - 1>;

  FirmwareUpdate() = default;
  ~FirmwareUpdate();
  FirmwareUpdate(const FirmwareUpdate&) = delete;
  FirmwareUpdate& operator=(const FirmwareUpdate&) = delete;

  // The operators whose servers update by this object: rows 0, 3, 4 and 5.
  static bool is_offered(Profile profile);

  // Declares the object and creates instance 0 for the client of the agent's profile. The result
  // of the update that came before is taken from the flag files.
  bool declare(Lwm2mClient& client, Profile profile);

  // The update service, which the agent opens while its profile works and closes while it is
  // disabled. Open is true when the service is there.
  bool open_service();
  void close_service();

  FirmwareState state() const { return state_; }
  UpdateResult result() const { return result_; }

 private:
  enum class Activity : int32_t { kIdle = 0, kDownloading = 1, kFailed = 2 };

  static Code read(const Call& call, Value& out);
  static Code write(const Call& call, ValueView value);
  static Code write_package(const Call& call, ValueView value);
  static Code refuse_write(const Call& call, ValueView value);
  static Code execute_update(const Call& call, util::Bytes arguments);
  static void on_fota_event(KVAX_FOTA_HANDLE handle, uint32_t event, uint32_t size,
                            const void* response, void* context);

  Code write_uri(std::string_view uri);
  Code update();
  void download_package();
  void take_result(uint32_t event, int32_t result);
  void reboot();
  void set_state(FirmwareState state);
  void set_result(UpdateResult result);
  void set(UpdateResult result, FirmwareState state);
  const char* flag_file() const;

  Lwm2mClient* client_ = nullptr;
  Profile profile_ = Profile::kVarlo;
  KVAX_FOTA_HANDLE fota_ = nullptr;
  kvax::Timer reboot_timer_;

  Uri current_uri_;
  Uri received_uri_;
  Uri pending_uri_;
  UriProtocol current_protocol_ = UriProtocol::kNone;
  UriProtocol pending_protocol_ = UriProtocol::kNone;
  Activity activity_ = Activity::kIdle;
  FirmwareState state_ = FirmwareState::kIdle;
  UpdateResult result_ = UpdateResult::kInitial;
  fota::update::HttpParameters request_{};
};

}  // namespace lwm2m::objects
