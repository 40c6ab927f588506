// What the tests of the client core share: a client with a sample object, its agent and its real
// transport, and scripted servers that it reaches through memory, so that every run is the same.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "kvax/os/testing.h"
#include "lwm2m/client/client.h"
#include "lwm2m/coap/binding.h"
#include "lwm2m/coap/memory_socket.h"
#include "lwm2m/dtls/test_support.h"
#include "support/lwm2m_server.h"
#include "support/module_test.h"

namespace lwm2m::testing {

using support::CoapPacket;
using support::ScriptedServer;
namespace tlv = support::tlv;

inline constexpr int64_t kSecond = 1000;
inline constexpr uint32_t kTurnMs = 500;

// Up to four instances, all values in the object store. Resources 0 to 3 and 8 are mandatory.
//   0 string, 1 integer, 2 float, 3 boolean, 4 opaque, 5 time, 6 link, 7 up to three integers,
//   8 read-only integer, 9 executable, 300 string
inline constexpr int32_t kSample = 16;

// A server's end of the client's MemorySocket.
class MemoryWire final : public support::Wire {
 public:
  MemoryWire(MemorySocket& socket, const std::string& host) : socket_(socket), host_(host) {}

  std::string uri() const override { return (dtls_ ? "coaps://" : "coap://") + host_ + ":5683"; }
  void send(const CoapPacket& packet) override;
  std::optional<CoapPacket> receive(bool expected) override;

  void use_dtls(const std::string& identity, const std::string& key);
  void drop_dtls() { dtls_.reset(); }
  void forget_session();

 private:
  Address address() const { return numeric_address(host_.c_str(), 5683); }
  void send_datagram(const std::string& datagram);
  void flush_records();

  MemorySocket& socket_;
  std::string host_;
  std::optional<DtlsEnd> dtls_;
};

class TestAgent final : public Agent {
 public:
  bool is_enabled() override { return enabled; }
  bool may_use_network() override { return radio_on; }
  bool is_deregistering() override { return deregistering; }
  std::optional<uint32_t> guard_seconds() override { return guard; }
  Action current_action() override { return action; }
  bool indicate(const Indication& indication) override;
  void report_status(const char* text, std::optional<uint16_t> server, bool forced) override;
  int on_value_changed(const Path& path) override;
  void on_destroyed() override { action = Action::kClientDestroyed; }
  void restart_module() override { events.push_back("restart"); }
  bool varlo_lwm2m_get_value(const Path& path) override { return custom_values.contains(path); }
  bool varlo_lwm2m_get_custom(const Path& path, Value& out) override;
  void create_instance(const Path& path) override;
  bool seal(util::Bytes secret, Value& sealed) override;
  bool unseal(util::Bytes sealed, Value& secret) override;

  Lwm2mClient* client = nullptr;
  bool enabled = true;
  bool radio_on = true;
  bool deregistering = false;
  bool can_seal = true;
  std::optional<uint32_t> guard;
  Action action = Action::kRunning;
  std::map<Path, std::string> custom_values;

  // Status texts such as "REGISTERED 101", and primitives such as "68 4 101" or "62 1".
  std::vector<std::string> events;
  std::vector<Path> changes;
  std::vector<std::string> executed;
  // What the sample object's Picks were written.
  std::vector<Path> written;
};

class ClientTest : public kvax::testing::LeakCheckedTest {
 protected:
  ClientTest();
  void TearDown() override;

  // Files under the working path. Line feeds become CR LF, and back.
  static void write_file(const std::string& name, const std::string& text);
  static std::string read_file(const std::string& name);
  static bool exists(const std::string& name);
  // Adds an instance to the installed defaults.
  static void install(const std::string& name, const std::string& text);
  static void install_server(int instance, int short_id, const std::string& uri,
                             int lifetime = 300);
  static void install_bootstrap_server(const std::string& uri);

  // The nth is at 192.0.2.n.
  ScriptedServer& add_server();
  static MemoryWire& wire_of(ScriptedServer& one) { return static_cast<MemoryWire&>(one.wire()); }

  // Starts the client as an agent does, ending the one before it as a power cut would.
  void boot();
  void power_off();
  // With `server` installed as server 101 in instance 1.
  void boot_registered(int lifetime = 300);

  void set(const Path& path, ValueView value);
  void set_integer(const Path& path, int64_t integer) { set(path, ValueView::of(integer)); }
  std::string value_of(const Path& path);

  TestAgent agent;
  MemorySocket socket;
  CoapBinding transport{agent, socket};
  std::vector<MemoryWire*> wires;
  Lwm2mClient* client = nullptr;
  RestoredState restored;
  BootstrapInformation factory;
  support::ServerFarm farm;
  ScriptedServer& server = add_server();
  ScriptedServer& second = add_server();
};

// Times are judged to within a turn of the agent's loop either way, plus one for the answer.
MATCHER_P(IsAboutSeconds, seconds, "") { return std::abs(arg - seconds * kSecond) <= 2 * kTurnMs; }

}  // namespace lwm2m::testing
