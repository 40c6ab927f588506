/*
 * Fetches a package by FTP and streams it into the package partition, blocking the caller until
 * the transfer succeeds or a step fails. The URL is split first, then the data call is brought up
 * unless the caller has one, the partition is opened, and the client logs in and gets the file.
 * One Session on the stack carries the state between these steps and into the receive callback,
 * which writes each piece as it arrives. Its destructor undoes on every return what had been set
 * up by then.
 */
#include "fota/update/ftp_download.h"

#include <array>
#include <cstring>

#include "fota/flash/kvax_fota_base.h"
#include "fota/update/package_writer.h"
#include "kvax/ftpc/ftpc.h"
#include "kvax/os/heap.h"
#include "kvax/os/task.h"
#include "kvax/pdp.h"
#include "kvax/pdp/pdp.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("kvax_fota_api", KVAX_TRACE_MODULE_FOTA);

namespace fota::update {
namespace {

constexpr std::string_view kScheme = "ftp://";
constexpr unsigned kPdpAttempts = 5;
constexpr uint32_t kPdpWaitMs = 5000;
constexpr unsigned kConnectAttempts = 5;
constexpr uint32_t kConnectRetryMs = 5000;
constexpr uint32_t kSessionSettleMs = 500;
constexpr size_t kReceiveBufferSize = 8192;
constexpr size_t kApnSize = 101;
// One byte more than a 256-byte field, so that a field without a terminator still fits whole: 257
// in all.
constexpr size_t kTextSize = sizeof(FtpParameters::url) + 1;
constexpr char kBinary = 'I';

// A field that fills its room has no terminator: it ends with the field.
template <size_t N>
std::string_view field_text(const char (&field)[N]) {
  // The view points into the caller's parameters and is valid only as long as they are.
  return {field, strnlen(field, N)};
}

// The client takes terminated texts.
using Text = std::array<char, kTextSize>;
Text terminated(std::string_view text) {
  // Zero-filled, and the copy stops one byte short of the end, so the last byte stays the
  // terminator.
  Text copy{};
  text.copy(copy.data(), copy.size() - 1);
  return copy;
}

// What one download holds; it gives everything back in the order it was taken.
struct Session {
  explicit Session(const FtpParameters& parameters) : cid(parameters.cid) {}
  ~Session() {
    // The body runs before the members are destroyed, so the writer that the callback uses is
    // still there while the client is shut down.
    if (logged_in) kvax_ftpc_quit(ftp);
    if (ftp) kvax_ftpc_deinit(ftp);
    // The call may have dropped while the download waited, and a program started its own on the
    // cid.
    if (activated && _kvax_pdp_is_held_by(nullptr, cid)) kvax_pdp_deactivate(nullptr, cid);
  }

  uint8_t cid;
  bool activated = false;
  KVAX_FTPC_HANDLE* ftp = nullptr;
  bool logged_in = false;
  PackageWriter writer;
  // Set by the callback, which has no return value to stop the transfer with; fetch() reads it
  // once the get has returned.
  bool write_failed = false;
};

bool is_up(uint8_t cid) {
  uint8_t status = 0;
  // A status query that fails counts as down.
  return kvax_pdp_get_status(nullptr, cid, &status) == KVAX_SUCCESS && status == 1;
}

FtpResult bring_up(Session& session) {
  char apn[kApnSize] = {};
  if (kvax_pdp_APN_get(nullptr, session.cid, apn, sizeof apn) == KVAX_SUCCESS) {
    KVAX_TRACE_LOG("kvax_pdp_APN_get %s\r\n", apn);
  }
  // The status is asked before each attempt, so a context that is already up is not activated
  // here, and the destructor then leaves it up. Each attempt is followed by the full wait, even
  // after a failed activation: at most 5 x 5000 ms = 25 s of waiting.
  for (unsigned attempt = 0; attempt < kPdpAttempts && !is_up(session.cid); ++attempt) {
    if (kvax_pdp_activate(nullptr, session.cid, apn, nullptr, nullptr, KVAX_PDP_IPV4V6) ==
        KVAX_SUCCESS) {
      session.activated = true;
    }
    (void)kvax::sleep_ms(kPdpWaitMs);
  }
  // The status decides, not what the activation calls returned.
  if (is_up(session.cid)) return kFtpSuccess;
  KVAX_TRACE_ERROR("Impossible to activate PDP\r\n");
  return kFtpFailure;
}

// On the client's receiving side, for as long as kvax_ftpc_get() runs.
void on_data(void*, uint32_t event, uint32_t length, void* buffer, void* context) {
  auto& session = *static_cast<Session*>(context);
  switch (event) {
    case KVAX_FTPC_RX_START_EVT:
      KVAX_TRACE_LOG("######### KVAX_FTPC_RX_START_EVT %d - %d\r\n", event, length);
      break;
    case KVAX_FTPC_RX_EVT:
      KVAX_TRACE_LOG("######### KVAX_FTPC_RX_EVT %d - %d\r\n", event, length);
      // After the first failed write the later pieces are dropped, since a package with a gap is
      // of no use.
      if (!session.write_failed && buffer) {
        session.write_failed = !session.writer.write({static_cast<const uint8_t*>(buffer), length});
      }
      break;
    case KVAX_FTPC_RX_END_EVT:
      KVAX_TRACE_LOG("######### KVAX_FTPC_RX_END_EVT %d \r\n", event);
      if (!session.write_failed) session.write_failed = !session.writer.finish();
      break;
    default:
      KVAX_TRACE_LOG("######### EVENT UKNOWN %d \r\n", event);
  }
}

FtpResult log_in(Session& session, std::string_view host, const FtpParameters& parameters) {
  if (kvax_ftpc_init(&session.ftp, on_data, &session) != 1) return kFtpFailure;
  kvax_ftpc_set_opt(session.ftp, KVAX_FTPC_OPT_SET_CID, session.cid);
  (void)kvax::sleep_ms(kSessionSettleMs);
  const Text host_text = terminated(host);
  int32_t connected = 0;
  for (unsigned attempt = 0; attempt < kConnectAttempts; ++attempt) {
    connected = kvax_ftpc_connect(session.ftp, host_text.data());
    KVAX_TRACE_LOG("kvax_ftpc_connect returns %d", connected);
    if (connected == 1) break;
    (void)kvax::sleep_ms(kConnectRetryMs);
  }
  if (connected != 1) return kFtpConnectFailed;
  const Text user = terminated(field_text(parameters.user));
  const Text password = terminated(field_text(parameters.password));
  const int32_t login = kvax_ftpc_login(session.ftp, user.data(), password.data());
  KVAX_TRACE_LOG("kvax_ftpc_login returns %d", login);
  if (login != 1) return kFtpConnectFailed;
  // Set only now, so that the destructor quits only a session that was logged in.
  session.logged_in = true;
  return kFtpSuccess;
}

FtpResult fetch(Session& session, const FtpLocation& location) {
  if (!location.folder.empty()) {
    // The temporary text lives until the end of the full expression, so its pointer holds during
    // the call.
    const int32_t changed = kvax_ftpc_chdir(session.ftp, terminated(location.folder).data());
    KVAX_TRACE_LOG("kvax_ftpc_chdir returns %d", changed);
    if (changed != 1) return kFtpFolderFailed;
  }
  const Text file = terminated(location.file);
  uint32_t size = 0;
  const int32_t sized = kvax_ftpc_size(session.ftp, file.data(), &size, kBinary);
  KVAX_TRACE_LOG("kvax_ftpc_size returns %d", sized);
  if (sized != 1) return kFtpFailure;
  kvax::Buffer buffer;
  if (!buffer.allocate(kReceiveBufferSize)) return kFtpFailure;
  KVAX_FTPC_XFER_INFO info{};
  info.kind = KVAX_FTPC_XFER_MEM;
  // The size just queried goes to the client with the buffer, which has to outlive the get below.
  info.mem = {buffer.data(), static_cast<uint32_t>(buffer.size()), size};
  const int32_t got = kvax_ftpc_get(session.ftp, &info, file.data(), kBinary);
  KVAX_TRACE_LOG("kvax_ftpc_get returns %d", got);
  // The codes have no place for a flash failure: the package is as unusable as a cut one.
  if (got != 1 || session.write_failed) return kFtpTransferFailed;
  KVAX_TRACE_LOG("DOWNLOAD SUCCESS");
  return kFtpSuccess;
}

}  // namespace

std::optional<FtpLocation> split_ftp_url(std::string_view url) {
  if (url.starts_with(kScheme)) url.remove_prefix(kScheme.size());
  const size_t first = url.find('/');
  const size_t last = url.rfind('/');
  // Refuses a URL with no slash, an empty host, or nothing after the last slash.
  if (first == std::string_view::npos || first == 0 || last + 1 == url.size()) {
    return std::nullopt;
  }
  const size_t folder_from = first + 1;
  return FtpLocation{.host = url.substr(0, first),
                     .folder = last > first ? url.substr(folder_from, last - folder_from) : "",
                     .file = url.substr(last + 1)};
}

FtpResult run_ftp_download(const FtpParameters& parameters) {
  const auto location = split_ftp_url(field_text(parameters.url));
  if (!location) return kFtpBadUrl;
  Session session(parameters);
  if (!parameters.connected) {
    if (const FtpResult up = bring_up(session); up != kFtpSuccess) return up;
  }
  if (!session.writer.open(KVAX_FOTA_PARTITION_PACKAGE)) {
    KVAX_TRACE_ERROR("partInfo NULL");
    return kFtpFailure;
  }
  if (const FtpResult in = log_in(session, location->host, parameters); in != kFtpSuccess) {
    return in;
  }
  return fetch(session, *location);
}

}  // namespace fota::update
