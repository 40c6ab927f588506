/*
 * Implements scripted LWM2M servers with a CoAP codec of their own. ServerFarm::run_until() drives
 * it all: on each tick it lets every server drain its wire, then sleeps so that the client can
 * run. serve() sorts what arrives into requests, which it answers at once, notifications, and
 * answers filed by message id. The calls that wait, such as await() and ask(), go through
 * run_until() with a condition on those stores, so all servers keep going while a test waits for
 * one. The tlv functions build payloads and stand apart from this.
 */
#include "support/lwm2m_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <stdexcept>
#include <utility>

#include "kvax/os/task.h"
#include "util/text.h"

namespace support {
namespace {

// CoAP option numbers. encode() has to write them in ascending order, because each is sent as the
// difference from the one before.
enum Option : uint32_t {
  kObserve = 6,
  kLocationPath = 8,
  kUriPath = 11,
  kContentFormat = 12,
  kUriQuery = 15,
  kAccept = 17,
  kBlock2 = 23,
};

constexpr uint8_t kPayloadMarker = 0xFF;
// An option's delta or length from these values on takes one or two more bytes.
constexpr uint32_t kOneByteBase = 13;
// One extra byte covers 256 values, so this is 13 + 256.
constexpr uint32_t kTwoByteBase = 269;
// In a Block2 value the low three bits give the block size, this bit says that more follows, and
// the block number starts at the bit above.
constexpr uint32_t kMoreBlocks = 8;
constexpr uint32_t kNextBlock = 16;

// A width of 0 gives an empty string. It must not exceed 8, the size of the value.
std::string big_endian(uint64_t value, size_t width) {
  std::string bytes;
  while (width-- > 0) bytes += static_cast<char>(value >> 8 * width);
  return bytes;
}

class OptionWriter {
 public:
  // Uses as few bytes as the value needs: 300 has 9 bits and takes two bytes, while 0 takes none
  // and becomes an empty option. An absent value writes no option at all.
  void number(Option option, std::optional<uint32_t> value) {
    if (value) add(option, big_endian(*value, (std::bit_width(*value) + 7) / 8));
  }
  // Writes one option for each piece, so "/3/0" becomes "3" and "0". The leading separator goes
  // first, or it would produce an empty piece.
  void pieces(Option option, std::string_view text, char separator) {
    if (text.starts_with(separator)) text.remove_prefix(1);
    while (!text.empty()) add(option, std::string(util::take_until(text, separator)));
  }

  std::string bytes;

 private:
  // Up to 12 the value is its own nibble; 13 announces one extension byte and 14 announces two.
  static uint32_t nibble(uint32_t value) {
    return value >= kTwoByteBase ? kOneByteBase + 1 : std::min(value, kOneByteBase);
  }
  // Holds what the nibble leaves over: 17 becomes nibble 13 and byte 4, and 300 becomes nibble 14
  // and the two-byte value 31.
  static std::string extension(uint32_t value) {
    if (value >= kTwoByteBase) return big_endian(value - kTwoByteBase, 2);
    return value >= kOneByteBase ? big_endian(value - kOneByteBase, 1) : "";
  }
  void add(Option option, const std::string& value) {
    // The exchange also remembers this option for the next call. A repeated option, such as a
    // second path piece, gets a delta of 0.
    const uint32_t delta = option - std::exchange(last_, option);
    bytes += static_cast<char>(nibble(delta) << 4 | nibble(value.size()));
    bytes += extension(delta) + extension(value.size()) + value;
  }

  uint32_t last_ = 0;
};

// Reverses nibble() and extension(): nibble 13 followed by a byte of 4 gives 17. Nothing is
// returned if the datagram ends too early.
std::optional<uint32_t> read_extended(util::ByteReader& in, uint32_t nibble) {
  if (nibble < kOneByteBase) return nibble;
  const auto extension = in.be<uint32_t>(nibble - kOneByteBase + 1);
  if (!extension) return std::nullopt;
  return *extension + (nibble == kOneByteBase ? kOneByteBase : kTwoByteBase);
}

// Path and query options arrive in pieces and are appended, with their separators put back.
// Options with other numbers are dropped.
void store_option(CoapPacket& packet, uint32_t option, util::Bytes value) {
  const std::string text(util::as_text(value));
  const auto number = util::ByteReader(value).be<uint32_t>(value.size());
  if (option == kObserve) packet.observe = number;
  if (option == kLocationPath) packet.location += "/" + text;
  if (option == kUriPath) packet.path += "/" + text;
  if (option == kContentFormat) packet.content_format = number;
  if (option == kUriQuery) packet.query += (packet.query.empty() ? "" : "&") + text;
  if (option == kAccept) packet.accept = number;
  if (option == kBlock2) packet.block2 = number;
}

// Takes host byte order and converts to network order.
sockaddr_in socket_address(uint32_t ipv4, uint16_t port) {
  return {.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(ipv4)}};
}

// 201 Created is for the exact path "/rd" only. An Update to "/rd/1" and a bootstrap request get
// 204 Changed, and a DELETE gets 202 Deleted.
int usual_code(const CoapPacket& request) {
  if (request.code == CoapPacket::kDelete) return 202;
  return request.path == "/rd" ? 201 : 204;
}

}  // namespace

std::string CoapPacket::summary() const {
  constexpr const char* kMethods[] = {"GET", "POST", "PUT", "DELETE"};
  if (!is_request()) return std::to_string(code);
  // The names must stay in the order of the method codes, which start at kGet = 1.
  return kMethods[code - kGet] + (" " + path) + (query.empty() ? "" : "?" + query);
}

std::string CoapPacket::encode() const {
  OptionWriter options;
  // Keep these calls in order of option number: OptionWriter subtracts the previous number without
  // a sign, so a step back would wrap.
  options.number(kObserve, observe);
  options.pieces(kLocationPath, location, '/');
  options.pieces(kUriPath, path, '/');
  options.number(kContentFormat, content_format);
  options.pieces(kUriQuery, query, '&');
  options.number(kAccept, accept);
  options.number(kBlock2, block2);
  // The first byte holds version 1, the type and the token length, which has only four bits. The
  // code splits into class and detail: 205 becomes 2 << 5 | 5 = 0x45.
  return big_endian(0x40 | type << 4 | token.size(), 1) +
         big_endian(code / 100 << 5 | code % 100, 1) + big_endian(id, 2) + token + options.bytes +
         (payload.empty() ? "" : big_endian(kPayloadMarker, 1) + payload);
}

std::optional<CoapPacket> CoapPacket::decode(std::string_view datagram) {
  util::ByteReader in(util::as_bytes(datagram));
  const auto header = in.be32();
  const auto token = header ? in.take(*header >> 24 & 0xF) : std::nullopt;
  // The token is also absent when the header is, so testing it first keeps the header from being
  // read when there is none. The top two bits must be version 1.
  if (!token || *header >> 30 != 1) return std::nullopt;
  // Reverses the split in encode(): 0x45 gives 2 * 100 + 5 = 205.
  CoapPacket packet{.code = static_cast<int>((*header >> 21 & 7) * 100 + (*header >> 16 & 31)),
                    .type = static_cast<Type>(*header >> 28 & 3),
                    .id = static_cast<uint16_t>(*header),
                    .token = std::string(util::as_text(*token))};
  uint32_t option = 0;
  // Ends at the payload marker or, without a payload, at the end of the datagram.
  for (auto first = in.u8(); first && first != kPayloadMarker; first = in.u8()) {
    // The extension bytes of the delta come before those of the length, so these two reads cannot
    // change places.
    const auto delta = read_extended(in, *first >> 4);
    const auto length = read_extended(in, *first & 0xF);
    const auto value = delta && length ? in.take(*length) : std::nullopt;
    if (!value) return std::nullopt;
    // Deltas add up to the option's number, and the sum is updated before it is passed on.
    store_option(packet, option += *delta, *value);
  }
  packet.payload = util::as_text(in.rest());
  return packet;
}

UdpWire::UdpWire() : socket_(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
  // Port 0 lets the system choose a free one, so programs can run side by side; getsockname() then
  // tells which it was.
  sockaddr_in address = socket_address(INADDR_LOOPBACK, 0);
  socklen_t size = sizeof address;
  if (bind(socket_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("no UDP port for a scripted server");
  }
  port_ = ntohs(address.sin_port);
}

UdpWire::~UdpWire() { close(socket_); }

std::string UdpWire::uri() const { return "coap://127.0.0.1:" + std::to_string(port_); }

void UdpWire::aim_at(uint32_t ipv4, uint16_t port) {
  client_ipv4_ = ipv4;
  client_port_ = port;
}

// Goes to the last sender or to the address from aim_at(). Until there is one, the destination is
// still zero.
void UdpWire::send_datagram(std::string_view datagram) {
  const sockaddr_in client = socket_address(client_ipv4_, client_port_);
  sendto(socket_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&client),
         sizeof client);
}

std::optional<CoapPacket> UdpWire::receive(bool expected) {
  // Simulated time would otherwise outrun a busy host's loopback.
  pollfd readable = {socket_, POLLIN};
  // Waits for at most one millisecond of real time.
  if (expected) poll(&readable, 1, 1);
  char datagram[2048];
  sockaddr_in sender;
  socklen_t size = sizeof sender;
  const ssize_t length =
      recvfrom(socket_, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&sender), &size);
  // The socket does not block, so this is the usual end when nothing is waiting.
  if (length < 0) return std::nullopt;
  // Answers go back to the latest sender, so a client that changes its port is followed.
  aim_at(ntohl(sender.sin_addr.s_addr), ntohs(sender.sin_port));
  auto packet = CoapPacket::decode({datagram, static_cast<size_t>(length)});
  // Throws instead of dropping the packet, so that an encoding error in the firmware cannot pass
  // as silence.
  if (!packet) throw std::runtime_error("the client sent a malformed CoAP message");
  return packet;
}

ScriptedServer::ScriptedServer(ServerFarm& farm, std::unique_ptr<Wire> wire)
    : farm_(farm), wire_(std::move(wire)) {}

void ScriptedServer::serve() {
  // Only the first receive may wait, and only while ask() is pending. Once a packet has come, the
  // rest are drained without waiting.
  for (bool expected = waiting_; auto packet = wire_->receive(expected); expected = false) {
    packet->time_ms = farm_.now_ms();
    if (packet->is_request()) {
      requests.push_back(*packet);
      const int code = forced_code.value_or(usual_code(*packet));
      if (code != CoapPacket::kNoAnswer) answer(*packet, code);
    } else if (packet->type == CoapPacket::kNon) {
      notifications.push_back(*packet);
    } else {
      // ask() looks here for the id that it sent.
      answers_[packet->id] = *packet;
    }
  }
}

void ScriptedServer::answer(const CoapPacket& request, int code) {
  // Echoes the request's id and token, by which the client matches the two. Each 201 also hands
  // out a new location: "/rd/1", then "/rd/2".
  wire_->send({.code = code,
               .location = code == 201 ? "/rd/" + std::to_string(++registrations_) : "",
               .type = CoapPacket::kAck,
               .id = request.id,
               .token = request.token});
}

void ScriptedServer::reset(const CoapPacket& notification) {
  // An empty message with the notification's id. In CoAP a reset tells the client to stop
  // observing.
  wire_->send({.type = CoapPacket::kRst, .id = notification.id});
}

std::optional<CoapPacket> ScriptedServer::await_in(std::vector<CoapPacket>& packets,
                                                   std::string_view start, int64_t limit_ms) {
  const auto find = [&] {
    return std::find_if(packets.begin(), packets.end(), [&](const CoapPacket& packet) {
      return packet.summary().starts_with(start);
    });
  };
  // The condition is tested before any time passes, so a packet that is already there is returned
  // at once.
  if (!farm_.run_until([&] { return find() != packets.end(); }, limit_ms)) return std::nullopt;
  // Copied first, because the erase destroys it along with the earlier ones.
  const CoapPacket packet = *find();
  packets.erase(packets.begin(), find() + 1);
  return packet;
}

std::optional<CoapPacket> ScriptedServer::await(std::string_view start, int64_t limit_ms) {
  return await_in(requests, start, limit_ms);
}

std::optional<CoapPacket> ScriptedServer::await_notification(int64_t limit_ms) {
  return await_in(notifications, "", limit_ms);
}

CoapPacket ScriptedServer::ask(CoapPacket request) {
  request.id = ++last_id_;
  // A token set by the caller is kept; otherwise the id, which is new for each request, provides
  // it.
  if (request.token.empty()) request.token = big_endian(request.id, 2);
  wire_->send(request);
  // Lets serve() give the network real time while the answer is due.
  waiting_ = true;
  farm_.run_until([&] { return answers_.contains(request.id); }, kAnswerLimitMs);
  waiting_ = false;
  // Takes the answer out of the map, so that it cannot be returned again when the id comes round.
  auto answer = answers_.extract(request.id);
  return answer ? answer.mapped() : CoapPacket{CoapPacket::kNoAnswer};
}

CoapPacket ScriptedServer::get(const std::string& path, std::optional<uint32_t> accept) {
  CoapPacket request{.code = CoapPacket::kGet, .path = path, .accept = accept};
  CoapPacket answer = ask(request);
  while (answer.block2.value_or(0) & kMoreBlocks) {
    // Clears the flag and adds one to the block number, keeping the size: 14, block 0 with more to
    // come, becomes 22, block 1.
    request.block2 = *answer.block2 - kMoreBlocks + kNextBlock;
    const std::string so_far = answer.payload;
    answer = ask(request);
    // The result has the last block's code and options but the payload of all. If a later block
    // fails, its code ends the loop and is what the caller sees.
    answer.payload.insert(0, so_far);
  }
  return answer;
}

CoapPacket ScriptedServer::put(const std::string& path, const std::string& payload,
                               uint32_t format) {
  return ask({CoapPacket::kPut, path, "", payload, format});
}

CoapPacket ScriptedServer::post(const std::string& path, const std::string& payload,
                                uint32_t format) {
  return ask({CoapPacket::kPost, path, "", payload, format});
}

CoapPacket ScriptedServer::remove(const std::string& path) {
  return ask({CoapPacket::kDelete, path});
}

CoapPacket ScriptedServer::write_attributes(const std::string& path, const std::string& query) {
  // Attributes travel in the query of a PUT without payload or content format, which sets it apart
  // from a write of a value.
  return ask({CoapPacket::kPut, path, query});
}

CoapPacket ScriptedServer::observe(const std::string& path, std::optional<uint32_t> accept) {
  // An Observe value of 0 registers the observation; cancel_observation() sends 1 to end it.
  return ask({.code = CoapPacket::kGet, .path = path, .accept = accept, .observe = 0});
}

CoapPacket ScriptedServer::cancel_observation(const std::string& path) {
  return ask({.code = CoapPacket::kGet, .path = path, .observe = 1});
}

ServerFarm::ServerFarm(uint32_t tick_ms, std::function<void()> turn)
    : tick_ms_(tick_ms), turn_(std::move(turn)) {}

ScriptedServer& ServerFarm::add(std::unique_ptr<Wire> wire) {
  // The list never moves its elements, so references given to tests stay valid as more servers are
  // added.
  return servers_.emplace_back(*this, std::move(wire));
}

bool ServerFarm::run_until(const std::function<bool()>& condition, int64_t limit_ms) {
  constexpr uint32_t kKernelTickMs = 10;
  // The condition is tested once more after the last tick, before the limit, so a packet that came
  // in that tick still counts.
  for (const int64_t end = now_ms_ + limit_ms; !condition(); now_ms_ += tick_ms_) {
    if (now_ms_ >= end) return false;
    if (turn_) turn_();
    for (ScriptedServer& server : servers_) server.serve();
    // The default tick of 100 ms sleeps for 10 kernel ticks. tick_ms_ should be a multiple of 10,
    // or the farm's clock would drift from the kernel's.
    kvax_os_taskSleep(tick_ms_ / kKernelTickMs);
  }
  return true;
}

void ServerFarm::run_for(int64_t duration_ms) {
  // Rounds up to whole ticks: 250 ms takes three ticks of 100.
  run_until([] { return false; }, duration_ms);
}

namespace tlv {
namespace {

// Writes a type byte, the id, a length if needed, and the value. Bit 5 of the type byte marks a
// two-byte id, used above 255.
std::string element(uint8_t kind, int id, const std::string& value) {
  const size_t id_size = id > UINT8_MAX ? 2 : 1;
  // Lengths below 8 fit in the low three bits of the type byte. Ten bytes need a length byte, so a
  // resource with a small id starts with 0xC8, the id and 0x0A.
  const size_t length_size = value.size() < 8 ? 0 : (std::bit_width(value.size()) + 7) / 8;
  const size_t length_bits = length_size == 0 ? value.size() : length_size << 3;
  return big_endian(kind | (id_size - 1) << 5 | length_bits, 1) + big_endian(id, id_size) +
         big_endian(value.size(), length_size) + value;
}

// Doubles the width until the bits from the sign bit up all equal the sign. 127 and -128 fit in
// one byte, but 128 needs two, or it would read as negative.
std::string shortest(int64_t integer) {
  size_t width = 1;
  while (width < 8 && integer >> (8 * width - 1) != integer >> 63) width *= 2;
  return big_endian(integer, width);
}

}  // namespace

std::string instance(int id, const std::string& resources) { return element(0x00, id, resources); }
std::string resource(int id, const std::string& bytes) { return element(0xC0, id, bytes); }
std::string resource(int id, int64_t integer) { return resource(id, shortest(integer)); }

std::string multiple(int id, const std::map<int, int64_t>& integers) {
  std::string items;
  // The map yields the items in ascending order of id, whatever order the test wrote them in.
  for (const auto& [item, integer] : integers) items += element(0x40, item, shortest(integer));
  return element(0x80, id, items);
}

}  // namespace tlv
}  // namespace support
