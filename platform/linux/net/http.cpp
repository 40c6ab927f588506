// The HTTP client, on the stack's sockets and TLS connections. Requests go out on the caller's
// thread; responses are read and parsed on the client's thread, one after another.
//
// Control command: `count http` gives the number of sessions.

#include "platform/http.h"

#include <http_parser.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/control.h"
#include "platform/linux/net/interfaces.h"
#include "platform/linux/scheduling.h"

namespace platform::http {
namespace {

constexpr size_t kMaxSessions = 4;
constexpr size_t kReadSize = 1024;
constexpr uint32_t kStatusUnknown = 0;
constexpr uint16_t kHttpPort = 80;
constexpr uint16_t kHttpsPort = 443;

struct Record {
  SessionOptions options;
  std::optional<std::string> interface;
  // A copy of the caller's settings, whose spans point into the two members after it.
  std::optional<tls::Settings> settings;
  std::vector<uint16_t> suites;
  std::string server_name;

  uint16_t port = 0;
  net::Socket socket = net::kNoSocket;
  tls::Connection connection = tls::kNoConnection;
  bool reading = false;
  bool aborted = false;
  Semaphore read_ended;
};

bool started = false;
uint32_t last_id = 0;
std::map<Session, std::unique_ptr<Record>> sessions;

host::WorkQueue& reader() {
  static auto& queue = *new host::WorkQueue("HttpClient", host::kCallbackPriority);
  return queue;
}

Record* find(Session session) {
  const auto found = sessions.find(session);
  return found == sessions.end() ? nullptr : found->second.get();
}

const host::ControlCommand kCount("count http", "", [](host::Arguments&) {
  return host::Reply{.text = std::to_string(sessions.size())};
});

void close_connection(Record& record) {
  if (record.connection != tls::kNoConnection) {
    tls::shutdown(std::exchange(record.connection, tls::kNoConnection));
  }
  if (record.socket != net::kNoSocket) net::close(std::exchange(record.socket, net::kNoSocket));
}

// The reading of a response ends at its next wait, with kAborted.
void abort_reading(Record& record) {
  if (record.reading) record.aborted = true;
  close_connection(record);
}

// ---- Reading one response

// What the parser's callbacks fill. The body goes out whenever its buffer is full.
class Response {
 public:
  explicit Response(Record& record) : record_(record) {
    http_parser_init(&parser_, HTTP_RESPONSE);
    parser_.data = this;
    body_.reserve(record.options.body_buffer);
  }

  // The state that ends the response, or kMore while it goes on.
  State take(std::span<const uint8_t> bytes) {
    const size_t used = http_parser_execute(
        &parser_, &kSettings, reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (failure_) return *failure_;
    if (complete_) return kEnd;
    if (used != bytes.size() || HTTP_PARSER_ERRNO(&parser_) != HPE_OK) return kBadResponse;
    return kMore;
  }

  // The connection has ended; a response that ends with it is complete.
  State take_end() {
    http_parser_execute(&parser_, &kSettings, nullptr, 0);
    if (failure_) return *failure_;
    return complete_ ? kEnd : kClosed;
  }

  void hand_over(State state) {
    const uint32_t status = header_done_ ? parser_.status_code : kStatusUnknown;
    record_.options.callback(
        record_.options.user, state, status,
        state >= kEnd ? std::span<const uint8_t>(body_) : std::span<const uint8_t>{});
    body_.clear();
  }

 private:
  static Response& of(http_parser* parser) { return *static_cast<Response*>(parser->data); }

  // The status line and the fields, as the server sent them, must fit the header buffer.
  int count_header(size_t length) {
    header_size_ += length;
    if (header_size_ <= record_.options.header_buffer) return 0;
    failure_ = kHeaderTooLarge;
    return 1;
  }

  int take_body(const char* at, size_t length) {
    auto bytes = std::span(reinterpret_cast<const uint8_t*>(at), length);
    while (!bytes.empty()) {
      const size_t piece = std::min(bytes.size(), record_.options.body_buffer - body_.size());
      body_.insert(body_.end(), bytes.begin(), bytes.begin() + piece);
      bytes = bytes.subspan(piece);
      if (body_.size() == record_.options.body_buffer) hand_over(kMore);
    }
    return 0;
  }

  static const http_parser_settings kSettings;

  Record& record_;
  http_parser parser_;
  std::vector<uint8_t> body_;
  size_t header_size_ = 0;
  bool header_done_ = false;
  bool complete_ = false;
  std::optional<State> failure_;
};

const http_parser_settings Response::kSettings = {
    .on_status = [](http_parser* parser, const char*,
                    size_t length) { return of(parser).count_header(length); },
    .on_header_field = [](http_parser* parser, const char*,
                          size_t length) { return of(parser).count_header(length); },
    .on_header_value = [](http_parser* parser, const char*,
                          size_t length) { return of(parser).count_header(length); },
    .on_headers_complete =
        [](http_parser* parser) {
          of(parser).header_done_ = true;
          return 0;
        },
    .on_body = [](http_parser* parser, const char* at,
                  size_t length) { return of(parser).take_body(at, length); },
    .on_message_complete =
        [](http_parser* parser) {
          of(parser).complete_ = true;
          // A second response on the connection is none of ours.
          http_parser_pause(parser, 1);
          return 0;
        },
};

// What one read of the connection came to: bytes, the end of the stream, or a failure.
int read_some(Record& record, std::span<uint8_t> buffer) {
  if (record.socket == net::kNoSocket) return kAborted;
  if (record.connection != tls::kNoConnection) {
    const int count = tls::read(record.connection, buffer);
    if (count >= 0) return count;
    if (record.aborted) return kAborted;
    if (count == tls::kWouldBlock) return kTimedOut;
    return net::last_error(record.socket) == net::Error::kNone ? kTlsFailed : kReceiveFailed;
  }
  const int count = net::receive(record.socket, buffer);
  if (count >= 0) return count;
  if (record.aborted) return kAborted;
  switch (net::last_error(record.socket)) {
    case net::Error::kWouldBlock:
    case net::Error::kTimedOut:
      return kTimedOut;
    case net::Error::kAborted:
    case net::Error::kBadSocket:
      return kAborted;
    default:
      return kReceiveFailed;
  }
}

State read_response(Record& record, Response& response) {
  std::vector<uint8_t> buffer(kReadSize);
  for (;;) {
    const int count = read_some(record, buffer);
    if (count < 0) return static_cast<State>(count);
    const State state =
        count == 0 ? response.take_end() : response.take(std::span(buffer).first(count));
    if (state != kMore) return state;
  }
}

void serve_response(Record& record) {
  Response response(record);
  const State state = read_response(record, response);
  response.hand_over(record.aborted ? kAborted : state);
  record.reading = false;
  // Only free_session() waits for this, and it checks `reading` first.
  if (record.read_ended.waiter_count() > 0) record.read_ended.put();
}

// ---- Connecting

net::Socket open_socket(const Record& record, const net::Endpoint& server) {
  const net::Socket socket = net::open(net::Family::kIpv4, net::Type::kStream);
  if (socket == net::kNoSocket) return socket;
  const auto timeout = static_cast<int32_t>(record.options.timeout_ms);
  net::set_option(socket, net::Option::kSendTimeout, timeout);
  net::set_option(socket, net::Option::kReceiveTimeout, timeout);
  bool ready = true;
  if (record.interface) {
    const host::Interface* interface = host::interface_named(*record.interface);
    ready = interface && interface->ipv4 && net::bind(socket, {*interface->ipv4}) == 0;
  }
  if (!ready || net::connect(socket, server) != 0) {
    net::close(socket);
    return net::kNoSocket;
  }
  return socket;
}

int secure(Record& record) {
  record.connection = tls::create_connection(record.options.tls_client, tls::Transport::kStream);
  const tls::Settings settings = record.settings.value_or(tls::Settings{});
  if (record.connection == tls::kNoConnection || !tls::configure(record.connection, settings) ||
      !tls::attach(record.connection, record.socket)) {
    close_connection(record);
    return kHandshakeFailed;
  }
  const int verdict = tls::handshake(record.connection);
  const bool trusted = verdict == tls::kTrusted || (verdict == 0 && !settings.require_trust);
  if (!trusted) {
    close_connection(record);
    return kHandshakeFailed;
  }
  return kOk;
}

}  // namespace

bool start() {
  if (started) return false;
  started = true;
  return true;
}

bool is_started() { return started; }

Session create_session(const SessionOptions& options) {
  if (!started || sessions.size() >= kMaxSessions || !options.callback ||
      options.body_buffer == 0) {
    return Session::kNone;
  }
  const Session session{++last_id};
  auto record = std::make_unique<Record>();
  record->options = options;
  sessions.emplace(session, std::move(record));
  return session;
}

void free_session(Session session) {
  Record* record = find(session);
  if (record == nullptr) return;
  abort_reading(*record);
  while (record->reading) record->read_ended.get(kWaitForever);
  sessions.erase(session);
}

bool route_through(Session session, std::string_view interface) {
  Record* record = find(session);
  const host::Interface* found = host::interface_named(interface);
  if (record == nullptr || found == nullptr || !found->ipv4) return false;
  record->interface.emplace(interface);
  return true;
}

bool configure_tls(Session session, const tls::Settings& settings) {
  Record* record = find(session);
  if (record == nullptr || record->options.tls_client == tls::Client::kNone) return false;
  record->suites.assign(settings.suites.begin(), settings.suites.end());
  record->server_name.assign(settings.server_name);
  record->settings = settings;
  record->settings->suites = record->suites;
  record->settings->server_name = record->server_name;
  return true;
}

int connect(Session session, std::string_view address, uint16_t port) {
  Record* record = find(session);
  if (record == nullptr) return kFailed;
  if (record->reading) return kBusy;
  const auto ip = net::IpAddress::parse(net::Family::kIpv4, address);
  if (!ip) return kFailed;
  if (record->interface && !host::interface_named(*record->interface)) return kNoRoute;
  close_connection(*record);
  record->port = port;
  record->socket = open_socket(*record, {*ip, port});
  if (record->socket == net::kNoSocket) return kRefused;
  return record->options.tls_client == tls::Client::kNone ? kOk : secure(*record);
}

int get(Session session, std::string_view host, std::string_view path) {
  Record* record = find(session);
  if (record == nullptr || record->socket == net::kNoSocket) return kFailed;
  if (record->reading) return kBusy;
  const std::string target = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  const bool secure = record->connection != tls::kNoConnection;
  // The port goes with the name unless it is the scheme's own.
  std::string authority(host);
  if (record->port != (secure ? kHttpsPort : kHttpPort)) {
    authority += ":" + std::to_string(record->port);
  }
  const std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: " + authority + "\r\nConnection: close\r\n\r\n";
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(request.data()), request.size());
  const int sent =
      secure ? tls::write(record->connection, bytes) : net::send(record->socket, bytes);
  if (sent != static_cast<int>(bytes.size())) return kFailed;
  record->reading = true;
  record->aborted = false;
  reader().post([record] { serve_response(*record); });
  return kOk;
}

void disconnect(Session session) {
  Record* record = find(session);
  if (record != nullptr) abort_reading(*record);
}

}  // namespace platform::http
