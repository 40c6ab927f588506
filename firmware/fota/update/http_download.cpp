#include "fota/update/http_download.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "fota/flash/kvax_fota_base.h"
#include "kvax/fs/file.h"
#include "kvax/os/task.h"
#include "kvax/pdp/pdp.h"
#include "kvax/rtc/calendar.h"
#include "kvax/socket.h"
#include "kvax/trace/trace.h"
#include "platform/tls.h"

KVAX_TRACE_SOURCE("kvax_fota_http", KVAX_TRACE_MODULE_FOTA);

namespace fota::update {
namespace {

namespace http = platform::http;
namespace net = platform::net;
namespace tls = platform::tls;
using Message = HttpDownload::Message;

constexpr const char* kQueueName = "FotaHttpTaskQueue";
constexpr uint32_t kQueueDepth = 50;
constexpr uint16_t kDefaultPort = 80;
constexpr size_t kMaxConnectAddress = 64;
constexpr size_t kMaxInterfaceName = 64;
constexpr size_t kHostEntryRoom = 256;
constexpr uint32_t kFirstGoodStatus = 200;
constexpr uint32_t kLastGoodStatus = 206;

// The suite that always comes first, and those that follow it without the caller's own.
constexpr uint16_t kFirstSuite = 0x0033;
constexpr uint16_t kDefaultSuites[] = {0x003D, 0xC023, 0x003C, 0x0035};
constexpr uint32_t kMaxFragmentLength = 65000;

constexpr const char* kCertificateFolder = "/nv/item_files/varlo/ssl_cert/";
constexpr const char* kCertificateName = "DigiCertGlobalRootCA.crt";
constexpr size_t kMaxCertificateSize = 8192;

// A field that fills its room has no terminator: it ends with the field.
template <size_t N>
std::string_view field_text(const char (&field)[N]) {
  return {field, strnlen(field, N)};
}

// The client's states that end a response, as download results.
HttpResult result_of_failure(int32_t state) {
  switch (state) {
    case http::kNoMemory:
      return kHttpWriteFailed;
    case http::kClosed:
    case http::kTimedOut:
    case http::kReceiveFailed:
    case http::kAborted:
      return kHttpConnectionLost;
    default:
      return kHttpReceiveError;
  }
}

std::optional<net::IpAddress> resolve(std::string_view host, uint8_t cid) {
  char name[sizeof(HttpParameters::host) + 1] = {};
  host.copy(name, sizeof name - 1);
  KVAX_SOCKET_HOSTENT entry{};
  KVAX_SOCKET_HOSTENT* found = nullptr;
  char room[kHostEntryRoom];
  int32_t error = 0;
  if (kvax_socket_bsd_get_host_by_name_2_r_cid(name, KVAX_SOCKET_AF_INET, &entry, room, sizeof room,
                                               &found, &error, cid) != 0 ||
      !found || !found->addresses || !found->addresses[0]) {
    KVAX_TRACE_ERROR("Can't resolve address");
    return std::nullopt;
  }
  if (found->address_type != KVAX_SOCKET_AF_INET ||
      found->address_length != static_cast<int32_t>(net::IpAddress::kIpv4Size)) {
    KVAX_TRACE_ERROR("IPV4 Address Error");
    return std::nullopt;
  }
  return net::IpAddress::from(net::Family::kIpv4, found->addresses[0]);
}

// The certificate file, written from the built-in copy when there is none; nothing when it
// cannot be had.
std::optional<kvax::Buffer> certificate_file(const kvax::fs::Path& path) {
  if (kvax::fs::is_directory(kCertificateFolder)) {
    KVAX_TRACE_LOG("folder already exists");
  } else if (kvax::fs::make_directories(kCertificateFolder)) {
    KVAX_TRACE_LOG("folder was created");
  }
  if (!kvax::fs::exists(path.c_str()) &&
      !kvax::fs::write_file(path.c_str(), kBuiltInRootCertificate)) {
    return std::nullopt;
  }
  KVAX_TRACE_LOG("loading file from %s", path.c_str());
  auto content = kvax::fs::read_file(path.c_str(), kMaxCertificateSize);
  if (content) KVAX_TRACE_LOG("file size is %u", static_cast<unsigned>(content->size()));
  return content;
}

// The CA certificate goes into the platform's store under its file name, then into the client.
bool load_certificate(tls::Client client) {
  kvax::fs::Path path(kCertificateFolder);
  path.append(kCertificateName);
  const auto content = certificate_file(path);
  const tls::Bytes certificate = content ? content->span() : tls::Bytes{};
  if (!content || !tls::store_ca_list(kCertificateName, {&certificate, 1})) {
    KVAX_TRACE_ERROR("ERROR: Unable to store %s%s", kCertificateFolder, kCertificateName);
    return false;
  }
  if (!tls::load_item(client, tls::ItemType::kCaList, kCertificateName)) {
    KVAX_TRACE_ERROR("ERROR: Unable to load %s%s", kCertificateFolder, kCertificateName);
    return false;
  }
  return true;
}

}  // namespace

// On the client's thread: it only copies and queues, and waits while the queue is full.
void HttpDownload::on_piece(void* user, http::State state, uint32_t status,
                            std::span<const uint8_t> data) {
  auto& download = *static_cast<HttpDownload*>(user);
  Message message{&download, state, 0, nullptr};
  if (status >= kFirstGoodStatus && status <= kLastGoodStatus && !data.empty()) {
    kvax::Buffer copy;
    message.length = static_cast<uint32_t>(data.size());
    if (copy.assign(data)) message.data = copy.release();
  }
  if (!download.queue_.send(message, kvax::kWaitForever)) {
    kvax::Buffer(message.data, message.length).reset();
  }
}

HttpDownload::~HttpDownload() {
  // Only a task that was terminated leaves a session: its response is ended and drained here, so
  // that the client's thread never calls into a download that is gone.
  if (session_ != http::Session::kNone || tls_ != tls::Client::kNone) close(kHttpReceiveError);
  // Pieces that were never taken.
  while (queue_ && !queue_.empty()) {
    const auto message = queue_.receive(kvax::kNoWait);
    if (message) kvax::Buffer(message->data, message->length).reset();
  }
}

bool HttpDownload::prepare(const HttpParameters& parameters) {
  parameters_ = parameters;
  parameters_.tls = nullptr;
  if (parameters.tls) {
    has_tls_options_ = true;
    verify_ = parameters.tls->verify != 0;
    suite_count_ =
        parameters.tls->suites
            ? static_cast<uint8_t>(std::min<size_t>(parameters.tls->suite_count, kMaxHttpSuites))
            : 0;
    std::copy_n(parameters.tls->suites, suite_count_, suites_.begin());
  }
  if (!http::start()) KVAX_TRACE_LOG("HTTP Client already started, error %d\r\n", 0);
  if (!queue_.create(kQueueName, kQueueDepth)) return false;
  if (!writer_.open(KVAX_FOTA_PARTITION_PACKAGE)) {
    KVAX_TRACE_ERROR("Error %d in kvax_fota_base_partition_info_get_extended", 0);
    return false;
  }
  if (!queue_.send({this, kConnect, 0, nullptr})) return false;
  KVAX_TRACE_LOG("FotaHttpTask : creation OK");
  KVAX_TRACE_LOG("HTTP MODULE Client start OK");
  return true;
}

HttpResult HttpDownload::run() {
  for (;;) {
    const auto message = queue_.receive();
    if (!message) return close(kHttpReceiveError);
    KVAX_TRACE_DEBUG("kvax_fota_http_task: MESSAGE RECEIVED");
    const auto outcome = message->state == kConnect ? connect() : take(*message);
    kvax::Buffer(message->data, message->length).reset();
    if (outcome) return close(*outcome);
  }
}

// Nothing while the response is awaited; otherwise the download's result.
std::optional<HttpResult> HttpDownload::connect() {
  KVAX_TRACE_LOG("kvax_fota_http_connection : starting connection...");
  const uint8_t cid = parameters_.cid;
  if (cid == 0) {
    KVAX_TRACE_ERROR("WRONG CID %d", cid);
    return kHttpConnectFailed;
  }
  const std::string_view host = field_text(parameters_.host);
  char address_text[net::kMaxAddressText] = {};
  if (!connect_address(host, cid, address_text)) return kHttpBadAddress;
  if (parameters_.https && !secure()) return kHttpConnectFailed;
  if (!open_session(cid, address_text)) return kHttpConnectFailed;
  if (parameters_.https) configure_tls(host);

  const uint16_t port = parameters_.port ? parameters_.port : kDefaultPort;
  if (const int connected = http::connect(session_, address_text, port); connected != http::kOk) {
    KVAX_TRACE_ERROR("http client connect failed %d", connected);
    return kHttpConnectFailed;
  }
  const std::string_view path = field_text(parameters_.path);
  if (path.empty() || http::get(session_, host, path) != http::kOk) {
    KVAX_TRACE_ERROR("Missing <url>");
    return kHttpBadAddress;
  }
  responding_ = true;
  return std::nullopt;
}

// The server's address as text, short enough for the client to take.
bool HttpDownload::connect_address(std::string_view host, uint8_t cid, std::span<char> text) {
  const auto address = resolve(host, cid);
  if (!address || !address->format(text)) return false;
  if (strnlen(text.data(), text.size()) >= kMaxConnectAddress) {
    KVAX_TRACE_ERROR("Maximum 64 bytes supported as Connect URL");
    return false;
  }
  return true;
}

// A client session whose traffic goes out through the data call of the cid.
bool HttpDownload::open_session(uint8_t cid, const char* address_text) {
  session_ = http::create_session({.timeout_ms = parameters_.timeout_ms,
                                   .tls_client = tls_,
                                   .callback = on_piece,
                                   .user = this});
  if (session_ == http::Session::kNone) {
    KVAX_TRACE_ERROR("No available http client session");
    return false;
  }
  char interface[kMaxInterfaceName + 1] = {};
  if (_kvax_pdp_get_iface_name(cid, interface, sizeof interface) != 0 ||
      !http::route_through(session_, interface)) {
    KVAX_TRACE_ERROR("Set Route Command UnSuccessful");
    return false;
  }
  KVAX_TRACE_LOG("route to %s through %s (cid %d)", address_text, interface, cid);
  return true;
}

// The first suite, then the caller's suites or, without them, the default ones.
void HttpDownload::configure_tls(std::string_view host) {
  std::array<uint16_t, 1 + std::max(kMaxHttpSuites, std::size(kDefaultSuites))> suites{};
  suites[0] = kFirstSuite;
  size_t count = 1;
  if (has_tls_options_ && suite_count_ > 0) {
    for (size_t i = 0; i < suite_count_; ++i) {
      KVAX_TRACE_LOG("kvax_fota_http_set_ssl_config cipher[%d] = %02x", static_cast<int>(i),
                     suites_[i]);
      suites[count++] = suites_[i];
    }
  } else {
    KVAX_TRACE_LOG("kvax_fota_http_set_ssl_config default config");
    for (const uint16_t suite : kDefaultSuites) suites[count++] = suite;
  }
  // The server is checked by what it was named by, a host name or an address. Its dates are
  // judged as a program's TLS connection judges them.
  const tls::Settings settings{.suites = std::span(suites).first(count),
                               .require_trust = verify_,
                               .check_expiry = verify_ && kvax::calendar_is_set(),
                               .calendar_zone_seconds = verify_ ? kvax::calendar_zone_seconds() : 0,
                               .server_name = host,
                               .max_fragment_length = kMaxFragmentLength};
  http::configure_tls(session_, settings);
}

// The TLS client, with the CA certificate when the server is to be verified.
bool HttpDownload::secure() {
  tls_ = tls::create_client();
  if (tls_ == tls::Client::kNone) {
    KVAX_TRACE_ERROR("ERROR: Unable to create SSL context");
    return false;
  }
  if (!verify_) {
    KVAX_TRACE_LOG("kvax_fota_http_set_ssl_config auth disabled");
    return true;
  }
  KVAX_TRACE_LOG("kvax_fota_http_set_ssl_config auth enabled");
  // Going on without the certificate would leave the server unchecked, which was asked for.
  if (load_certificate(tls_)) return true;
  KVAX_TRACE_ERROR("ERROR: Unable to load %s", kCertificateName);
  return false;
}

std::optional<HttpResult> HttpDownload::take(const Message& message) {
  if (message.state <= http::kEnd) responding_ = false;
  if (message.state < http::kEnd) {
    KVAX_TRACE_ERROR("HTTP Client Receive error: %lX,%ld",
                     static_cast<unsigned long>(message.state), static_cast<long>(message.state));
    return result_of_failure(message.state);
  }
  if (message.length > 0) {
    // A piece that could not be copied is lost, and so is the package.
    if (!message.data || !writer_.write({message.data, message.length})) return kHttpWriteFailed;
    total_ += message.length;
  }
  KVAX_TRACE_DEBUG("STATE: %ld, CURR LEN: %ld, TOTAL LEN: %ld\n\n",
                   static_cast<long>(message.state), static_cast<long>(message.length),
                   static_cast<long>(total_));
  if (message.state != http::kEnd) return std::nullopt;
  if (total_ == 0) return kHttpConnectFailed;
  if (!writer_.finish()) return kHttpWriteFailed;
  KVAX_TRACE_LOG("=> end of http GET: total size %d\n", static_cast<int>(total_));
  return kHttpSuccess;
}

// A response that is still coming is cut off, and its pieces are taken from the queue until the
// last, so that the client's thread is not left waiting on it.
HttpResult HttpDownload::close(HttpResult result) {
  KVAX_TRACE_LOG("kvax_fota_http_close_session result: %d", result);
  if (responding_) {
    http::disconnect(session_);
    while (responding_) {
      const auto message = queue_.receive();
      if (!message) break;
      kvax::Buffer(message->data, message->length).reset();
      responding_ = message->state > http::kEnd;
    }
  }
  if (session_ != http::Session::kNone) http::free_session(std::exchange(session_, {}));
  if (tls_ != tls::Client::kNone) tls::free_client(std::exchange(tls_, tls::Client::kNone));
  return result;
}

}  // namespace fota::update
