// LWM2M servers that do as a test tells them. Left alone, one accepts registrations, Updates and
// bootstrap requests and keeps all that it receives. Its CoAP code is its own, so that it checks
// the firmware's.
//
//   support::ServerFarm farm;
//   support::ScriptedServer& server = farm.add();  // Give server.uri() to the module.
//   ASSERT_TRUE(server.await("POST /rd"));
//   EXPECT_EQ(server.get("/3/0/0").payload, "Varlo");
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace support {

struct CoapPacket {
  enum Type { kCon, kNon, kAck, kRst };
  // Other codes are class * 100 + detail.
  enum : int { kNoAnswer = -1, kEmpty = 0, kGet = 1, kPost = 2, kPut = 3, kDelete = 4 };
  enum : uint32_t { kText = 0, kLinkFormat = 40, kOpaque = 42, kTlv = 11542 };

  int code = kEmpty;
  std::string path;   // "/3/0"
  std::string query;  // "a=1&b=2"
  std::string payload;
  std::optional<uint32_t> content_format;
  std::optional<uint32_t> accept;
  std::optional<uint32_t> observe;
  std::optional<uint32_t> block2;
  std::string location;  // "/rd/1"
  Type type = kCon;
  uint16_t id = 0;
  std::string token;

  int64_t time_ms = 0;  // When it was received, by the farm's clock.

  bool is_request() const { return code >= kGet && code <= kDelete; }
  // "POST /rd?ep=x" for a request, and the code for anything else.
  std::string summary() const;

  std::string encode() const;
  static std::optional<CoapPacket> decode(std::string_view datagram);
};

// What carries a server's packets.
class Wire {
 public:
  virtual ~Wire() = default;
  virtual std::string uri() const = 0;
  virtual void send(const CoapPacket& packet) = 0;
  // `expected` says that something should be on its way, which a real network is given time for.
  virtual std::optional<CoapPacket> receive(bool expected) = 0;
};

// A UDP socket on 127.0.0.1, which sends to whoever it last heard from.
class UdpWire final : public Wire {
 public:
  UdpWire();
  ~UdpWire() override;

  std::string uri() const override;
  void send(const CoapPacket& packet) override { send_datagram(packet.encode()); }
  std::optional<CoapPacket> receive(bool expected) override;

  void send_datagram(std::string_view datagram);
  // For a server that speaks first. In host order.
  void aim_at(uint32_t ipv4, uint16_t port);

 private:
  int socket_;
  uint16_t port_ = 0;
  uint32_t client_ipv4_ = 0;
  uint16_t client_port_ = 0;
};

class ServerFarm;

class ScriptedServer {
 public:
  static constexpr int64_t kAnswerLimitMs = 10'000;

  ScriptedServer(ServerFarm& farm, std::unique_ptr<Wire> wire);

  std::string uri() const { return wire_->uri(); }
  Wire& wire() { return *wire_; }

  // ---- The client's requests and notifications

  // The code to answer with in place of the usual one; kNoAnswer for silence.
  std::optional<int> forced_code;
  // Oldest first, without those that await() has passed.
  std::vector<CoapPacket> requests;
  std::vector<CoapPacket> notifications;

  // Lets time pass until a request has come whose summary starts so. Earlier ones are dropped.
  std::optional<CoapPacket> await(std::string_view start, int64_t limit_ms = 60'000);
  std::optional<CoapPacket> await_notification(int64_t limit_ms = 60'000);
  // Answers a request that was met with silence.
  void answer(const CoapPacket& request, int code);
  void reset(const CoapPacket& notification);

  // ---- The server's requests. Each waits for its answer; without one the code is kNoAnswer.

  CoapPacket ask(CoapPacket request);
  // Fetches all blocks.
  CoapPacket get(const std::string& path, std::optional<uint32_t> accept = std::nullopt);
  CoapPacket put(const std::string& path, const std::string& payload,
                 uint32_t format = CoapPacket::kText);
  CoapPacket post(const std::string& path, const std::string& payload = "",
                  uint32_t format = CoapPacket::kTlv);
  CoapPacket remove(const std::string& path);
  CoapPacket write_attributes(const std::string& path, const std::string& query);
  CoapPacket observe(const std::string& path, std::optional<uint32_t> accept = std::nullopt);
  CoapPacket cancel_observation(const std::string& path);

 private:
  friend class ServerFarm;
  void serve();
  std::optional<CoapPacket> await_in(std::vector<CoapPacket>& packets, std::string_view start,
                                     int64_t limit_ms);

  ServerFarm& farm_;
  std::unique_ptr<Wire> wire_;
  std::map<uint16_t, CoapPacket> answers_;
  uint16_t last_id_ = 0x4000;
  int registrations_ = 0;
  bool waiting_ = false;
};

// Keeps all the servers of a test going while any of them waits. Time passes in ticks of the
// kernel's clock, so it must be used on a task.
class ServerFarm {
 public:
  // `turn` runs at the start of each tick, for a client that has no task of its own.
  explicit ServerFarm(uint32_t tick_ms = 100, std::function<void()> turn = {});

  ScriptedServer& add(std::unique_ptr<Wire> wire = std::make_unique<UdpWire>());

  int64_t now_ms() const { return now_ms_; }
  bool run_until(const std::function<bool()>& condition, int64_t limit_ms);
  void run_for(int64_t duration_ms);

 private:
  uint32_t tick_ms_;
  std::function<void()> turn_;
  int64_t now_ms_ = 0;
  std::list<ScriptedServer> servers_;
};

// Elements of a TLV payload; they are joined with +.
namespace tlv {
std::string instance(int id, const std::string& resources);
std::string resource(int id, const std::string& bytes);
std::string resource(int id, int64_t integer);
std::string multiple(int id, const std::map<int, int64_t>& integers);
}  // namespace tlv

}  // namespace support
