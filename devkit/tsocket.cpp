#include "devkit/tsocket.h"

#include <cctype>

#include "devkit/text.h"

namespace devkit {
namespace {

constexpr char kOpenTag[] = "TSocket::TSocket";
constexpr uint32_t kIntervalMs = 8;

constexpr size_t kDatagramBufferSize = 0x10000;
constexpr size_t kLargestDatagram = 65507;

constexpr size_t kFramedReadSize = 256;
constexpr uint32_t kStopPeerAbove = 0xC0000;
constexpr uint32_t kResumePeerBelow = 0x40000;

// Ten records a second, at ten bits to the byte, make the speed of a serial line.
constexpr uint32_t kRecordPeriodMs = 100;
constexpr int32_t kBaudPerRecordByte = 100;

std::string describe(const os::Lookup& failure) {
  switch (failure.result) {
    case os::Lookup::Result::kNoSuchHost:
      return "Host not found";
    case os::Lookup::Result::kNoAddress:
      return "No data record found";
    default:
      return format("Function failed with error: %ld\n", failure.error);
  }
}

template <typename Byte>
std::span<Byte> at_most(size_t limit, std::span<Byte> bytes) {
  return bytes.first(std::min(limit, bytes.size()));
}

}  // namespace

TSocket::TSocket(bool server, Mode mode, const std::string& host, const std::string& port,
                 const std::string& local_name, const std::string& local_port)
    : TDevice(DeviceKind::kSocket),
      server_(server),
      mode_(mode),
      datagram_(mode == Mode::kDatagram ? kDatagramBufferSize : 0) {
  if (!os::start_sockets()) {
    fail(kOpenTag, "Wrong version");
    return;
  }
  apply_defaults("H");
  const auto number = static_cast<uint16_t>(to_number(port));
  const bool open =
      server ? open_server(number) : open_client(host, number, local_name, local_port);
  Inited = open && start_worker(
                       kOpenTag, [this] { cycle(); }, kIntervalMs);
}

bool TSocket::open_server(uint16_t port) {
  if (mode_ == Mode::kDatagram) return fail(kOpenTag, "UDP server not supported");
  local_port_ = port;
  if (Listen() != 0) return false;
  local_port_ = listener_.local_port();
  return true;
}

bool TSocket::open_client(const std::string& host, uint16_t port, const std::string& local_name,
                          const std::string& local_port) {
  using Type = os::Socket::Type;
  connection_ = os::Socket(mode_ == Mode::kDatagram ? Type::kDatagram : Type::kStream);
  if (!connection_) return fail(kOpenTag, "Invalid socket");
  if (!bind_client(local_name, local_port) || !connect_to(host, port)) return false;
  if (!connection_.set_non_blocking()) return fail(kOpenTag, "Can not select event");
  local_port_ = connection_.local_port();
  Rings->LineWord = kDtr;
  return true;
}

bool TSocket::bind_client(const std::string& name, const std::string& port) {
  if (name.empty() || port.empty()) return true;
  const os::Lookup local = os::look_up(name, port);
  if (local.result != os::Lookup::Result::kFound) return fail(kOpenTag, "Can not getaddrinfo");
  return connection_.bind(local.endpoint) || fail(kOpenTag, "Can not bind socket");
}

bool TSocket::connect_to(const std::string& host, uint16_t port) {
  std::optional<uint32_t> address = os::parse_address(host);
  if (std::isalpha(static_cast<unsigned char>(host[0]))) {
    const os::Lookup found = os::look_up(host);
    if (found.result != os::Lookup::Result::kFound) return fail(kOpenTag, describe(found));
    address = found.endpoint.address;
  }
  return (address && connection_.connect({*address, port})) || fail(kOpenTag, "Can not connect");
}

int TSocket::Listen() {
  os::Socket listener(os::Socket::Type::kStream);
  if (!listener) return -1;
  if (!listener.set_non_blocking()) return -2;
  if (!listener.bind({.port = local_port_})) return -3;
  if (!listener.listen(/*backlog=*/1)) return -4;
  listener_ = std::move(listener);
  return 0;
}

bool TSocket::IsInited() {
  const os::Guard guard(DeviceLock);
  return server_ && connection_;
}

int TSocket::SetSpeed(std::string_view speed) {
  const os::Guard guard(DeviceLock);
  record_limit_ = std::clamp<int32_t>(to_number(speed) / kBaudPerRecordByte, 1, kMaxRecordPayload);
  return 0;
}

int TSocket::SetFlow(std::string_view flow) {
  const os::Guard guard(DeviceLock);
  flow_ = parse_flow(flow);
  return flow_ == Flow::kHardware || flow_ == Flow::kNone || flow_ == Flow::kSoftware ? 0 : -1;
}

void TSocket::cycle() {
  if (!connection_ && !(server_ && accept())) return;
  if (!exchange()) hang_up();
}

// Nobody else is let in while a connection lasts.
bool TSocket::accept() {
  if (!listener_ && Listen() != 0) return false;
  connection_ = listener_.accept();
  if (!connection_) return false;
  listener_ = {};
  Rings->set_lines(kDsr, true);
  return true;
}

void TSocket::hang_up() {
  connection_ = {};
  decoder_ = {};
  record_unsent_.clear();
  Rings->LineWord = Rings->SentLineWord = 0;
  if (server_) Listen();
}

bool TSocket::exchange() {
  switch (mode_) {
    case Mode::kStream:
      // A ring's end splits a transfer in two. Leaving one part for later would halve the rate.
      return exchange_runs() && exchange_runs();
    case Mode::kDatagram:
      receive_datagram();
      send_run(kLargestDatagram);
      return true;
    case Mode::kFramed:
      if (!receive_records()) return false;
      throttle_peer();
      send_records();
      return true;
  }
  return false;
}

bool TSocket::exchange_runs() {
  const auto count = connection_.receive(Rings->rx().writable());
  if (!count) return false;
  Rings->received(*count);
  send_run(Ring::kSize);
  return true;
}

// A datagram has to be taken whole, so it waits here while the ring has no room.
void TSocket::receive_datagram() {
  if (datagram_unread_.empty()) {
    datagram_unread_ = std::span(datagram_).first(connection_.receive(datagram_).value_or(0));
  }
  datagram_unread_ = datagram_unread_.subspan(Rings->deliver(datagram_unread_));
}

bool TSocket::receive_records() {
  std::array<uint8_t, kFramedReadSize> buffer;
  const auto count = connection_.receive(at_most<uint8_t>(Rings->rx().free(), buffer));
  if (!count) return false;
  const auto decoded = decoder_.DecodeRecords(std::span(buffer).first(*count));
  Rings->deliver(decoded.data);
  if (decoded.lines) Rings->update_lines(peer_lines(), *decoded.lines);
  return true;
}

void TSocket::send_run(size_t limit) {
  const auto run = at_most(limit, Rings->tx().readable());
  if (!run.empty()) Rings->tx().consume(connection_.send(run));
}

void TSocket::throttle_peer() {
  if (flow_ != Flow::kHardware) return;
  const uint32_t unread = Rings->rx().waiting();
  if (unread > kStopPeerAbove) Rings->set_lines(own_ready_line(), false);
  if (unread < kResumePeerBelow) Rings->set_lines(own_ready_line(), true);
}

void TSocket::send_records() {
  if (!record_unsent_.empty()) {
    const auto sent = static_cast<ptrdiff_t>(connection_.send(record_unsent_));
    record_unsent_.erase(record_unsent_.begin(), record_unsent_.begin() + sent);
  }
  if (record_unsent_.empty() && Rings->LineWord != Rings->SentLineWord) {
    Rings->SentLineWord = Rings->LineWord;
    const auto lines = static_cast<uint8_t>(Rings->LineWord);
    record_unsent_ = EncodeRecord(RecordType::kLines, {&lines, 1});
  }
  if (flow_ == Flow::kHardware && !(Rings->LineWord & peer_ready_line())) return;

  const bool due = since_data_ms_ > kRecordPeriodMs;
  const auto payload = at_most(record_limit_, Rings->tx().readable());
  if (due && record_unsent_.empty() && !payload.empty()) {
    record_unsent_ = EncodeRecord(RecordType::kData, payload);
    Rings->tx().consume(payload.size());
    since_data_ms_ = 0;
  }
  if (since_data_ms_ <= kRecordPeriodMs) since_data_ms_ += kIntervalMs;
}

}  // namespace devkit
