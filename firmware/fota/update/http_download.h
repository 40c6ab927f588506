// A package download over HTTP or HTTPS, straight into the package partition, with the platform's
// HTTP client. The client's callback only queues what it is given; everything else runs on the
// download task. The package check judges what the download leaves.
//
// HTTPS verifies the server only when the caller asks for it, against the built-in root
// certificate or whatever certificate of that name the module's file system holds: the chain, the
// record's host name, and the dates once the module's calendar has been set.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "fota/update/package_writer.h"
#include "kvax/os/queue.h"
#include "platform/http.h"
#include "util/bytes.h"

namespace fota::update {

// As the caller of kvax_fota_get_delta() lays it out.
struct HttpTlsOptions {
  uint8_t reserved;
  uint8_t verify;  // 1: the server is verified, as above.
  uint8_t reserved_2[2];
  const uint8_t* suites;  // IANA numbers below 0x100, one byte each.
  uint8_t suite_count;
};

struct HttpParameters {
  uint8_t cid;  // 0 is refused.
  char host[257];
  uint16_t port;  // 0 means 80.
  char path[768];
  uint32_t timeout_ms;
  uint32_t https;             // Non-zero: HTTPS.
  const HttpTlsOptions* tls;  // Null: the default suites, without verification.
};

#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(HttpTlsOptions) == 12 && offsetof(HttpTlsOptions, suites) == 4 &&
              offsetof(HttpTlsOptions, suite_count) == 8);
static_assert(sizeof(HttpParameters) == 1040 && offsetof(HttpParameters, port) == 258 &&
              offsetof(HttpParameters, path) == 260 &&
              offsetof(HttpParameters, timeout_ms) == 1028 &&
              offsetof(HttpParameters, tls) == 1036);
#endif

enum HttpResult : int32_t {
  kHttpSuccess = 0,
  kHttpReceiveError = 1,
  kHttpBadAddress = 2,  // Or a bad request.
  kHttpConnectionLost = 4,
  // Or an empty response, a CA certificate that could not be loaded, or a server that failed
  // verification.
  kHttpConnectFailed = 7,
  kHttpWriteFailed = 8,
};

inline constexpr size_t kMaxHttpSuites = 32;

// One download: prepared before its task starts, run on the task, and then done with.
class HttpDownload {
 public:
  HttpDownload() = default;
  ~HttpDownload();
  HttpDownload(const HttpDownload&) = delete;
  HttpDownload& operator=(const HttpDownload&) = delete;

  // Copies the record and what it points to, since the task reads it seconds later; starts the
  // client service and queues the task's first message. False when the package partition's
  // geometry is unknown or there is no memory.
  [[nodiscard]] bool prepare(const HttpParameters& parameters);
  HttpResult run();

  // What the client's callback passes to the task. Data is copied only from a successful
  // response; a piece whose copy failed comes without it.
  struct Message {
    HttpDownload* download;
    int32_t state;  // kConnect, or the client's state for a piece.
    uint32_t length;
    uint8_t* data;
  };
  static constexpr int32_t kConnect = -1000;

 private:
  static void on_piece(void* user, platform::http::State state, uint32_t status,
                       std::span<const uint8_t> data);
  std::optional<HttpResult> connect();
  bool connect_address(std::string_view host, uint8_t cid, std::span<char> text);
  bool open_session(uint8_t cid, const char* address_text);
  void configure_tls(std::string_view host);
  std::optional<HttpResult> take(const Message& message);
  bool secure();
  HttpResult close(HttpResult result);

  HttpParameters parameters_{};
  bool has_tls_options_ = false;
  bool verify_ = false;
  std::array<uint8_t, kMaxHttpSuites> suites_{};
  uint8_t suite_count_ = 0;

  kvax::Queue<Message> queue_;
  PackageWriter writer_;
  platform::tls::Client tls_ = platform::tls::Client::kNone;
  platform::http::Session session_ = platform::http::Session::kNone;
  bool responding_ = false;  // From the GET until the response's last piece.
  uint64_t total_ = 0;
};

// The public root certificate that HTTPS verification starts with, in DER.
extern const util::Bytes kBuiltInRootCertificate;

}  // namespace fota::update
