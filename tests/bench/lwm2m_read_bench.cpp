// What the LWM2M client adds to a datagram's way there and back when it answers a Read, and what it
// takes from OsHeap; and how long a server's Read waits behind a flood of strangers' datagrams, in
// the agent's steps of 500 ms.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "bench/ratio.h"
#include "kvax/os/heap.h"
#include "lwm2m/client/client.h"
#include "lwm2m/coap/binding.h"
#include "lwm2m/coap/memory_socket.h"
#include "support/lwm2m_server.h"
#include "support/module.h"

namespace lwm2m {
namespace {

using support::CoapPacket;

constexpr int kRequests = 50'000;

// The host's loopback with nothing in between, which makes the baseline as hard as it can be.
class HostSocket final : public testing::MemorySocket {
 public:
  HostSocket() {
    sockaddr_in name = name_of(0);
    socklen_t size = sizeof name;
    if (bind(socket_, reinterpret_cast<sockaddr*>(&name), size) == 0 &&
        getsockname(socket_, reinterpret_cast<sockaddr*>(&name), &size) == 0) {
      address.port = ntohs(name.sin_port);
    }
  }
  ~HostSocket() override { ::close(socket_); }

  size_t receive(util::MutableBytes buffer, Address& sender) override {
    sockaddr_in name = {};
    socklen_t size = sizeof name;
    const ssize_t length = recvfrom(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                    reinterpret_cast<sockaddr*>(&name), &size);
    sender = address;
    sender.port = ntohs(name.sin_port);
    return std::max<ssize_t>(length, 0);
  }

  bool send(const Address& receiver, util::Bytes datagram) override {
    const sockaddr_in name = name_of(receiver.port);
    return sendto(socket_, datagram.data(), datagram.size(), 0,
                  reinterpret_cast<const sockaddr*>(&name), sizeof name) > 0;
  }

  Address address = testing::numeric_address("127.0.0.1");

 private:
  static sockaddr_in name_of(uint16_t port) {
    return {AF_INET, htons(port), {htonl(INADDR_LOOPBACK)}};
  }

  int socket_ = socket(AF_INET, SOCK_DGRAM, 0);
};

struct Ends {
  // Sends the Read, lets `serve` work until an answer is back, and gives that.
  template <typename Serve>
  std::string_view round_trip(Serve serve) {
    server.send(device.address, util::as_bytes(request));
    size_t length = 0;
    for (Address sender; length == 0; length = server.receive(answer, sender)) serve();
    return util::as_text({answer, length});
  }

  HostSocket server;
  HostSocket device;
  const std::string request =
      CoapPacket{.code = CoapPacket::kGet, .path = "/1/1/1", .token = "tok"}.encode();
  uint8_t answer[1024];
};

void udp_echo(benchmark::State& state) {
  Ends ends;
  uint8_t buffer[1024];
  for (auto _ : state) {
    ends.round_trip([&] {
      Address sender;
      const size_t length = ends.device.receive(buffer, sender);
      if (length != 0) ends.device.send(sender, {buffer, length});
    });
  }
}
BENCHMARK(udp_echo)->Iterations(kRequests)->UseRealTime();

bool start(Lwm2mClient& client, const Address& server) {
  BootstrapInformation info{
      .server_id = 1, .server_uri = Uri(address_uri(server)), .lifetime = 300};
  Lwm2mClient_SetEndpointClientName(client, "bench");
  Lwm2mClient_SetListenAddress(client, "0.0.0.0", 0);
  Lwm2mClient_SetFactoryBootstrapUri(client, "");
  return Lwm2mClient_Start(client, info.server_id) == Result::kSuccess &&
         Lwm2mClient_LoadBootstrapInfo(client, info) == Result::kSuccess;
}

void measure_reads(benchmark::State& state, Ends& ends, Transport& transport) {
  const auto read = [&] { return ends.round_trip([&] { transport.process(); }); };
  if (!read().ends_with("300")) return state.SkipWithError("wrong answer");
  const size_t level = kvax::heap_usage().available;
  for (auto _ : state) read();
  if (kvax::heap_usage().available != level) state.SkipWithError("OsHeap has left its level");
}

void lwm2m_read(benchmark::State& state) {
  support::run_in_module([&] {
    const size_t before = kvax::heap_usage().available;
    Ends ends;
    Agent agent;
    CoapBinding binding(agent, ends.device);
    Lwm2mClient* client = Lwm2mClient_Allocate(agent, binding);
    if (client && start(*client, ends.server.address)) {
      measure_reads(state, ends, binding);
    } else {
      state.SkipWithError("the client did not start");
    }
    Lwm2mClient_Free(client);
    state.counters["OsHeap_peak_bytes"] = before - kvax::heap_usage().least_available;
  });
}
BENCHMARK(lwm2m_read)->Iterations(kRequests)->UseRealTime();

// The agent steps its client every 500 ms, so a Read that waits for n steps is answered n times
// that late, whatever the machine.
constexpr double kStepSeconds = 0.5;
constexpr int kStrangers = 300;
// More than a flood takes when each of its datagrams costs a step.
constexpr int kMostSteps = 2 * kStrangers;
constexpr int kFloodReads = 200;

struct Flooded {
  testing::MemorySocket device;
  Agent agent;
  CoapBinding binding{agent, device};
  Address server = testing::numeric_address("192.0.2.1", 5683);
  Address stranger = testing::numeric_address("192.0.2.9", 5683);

  void arrive(const Address& sender, uint16_t id) {
    const std::string read =
        CoapPacket{.code = CoapPacket::kGet, .path = "/1/1/1", .id = id, .token = "tok"}.encode();
    device.incoming.push_back({sender, {read.begin(), read.end()}});
  }
  bool answered(uint16_t id) {
    for (const auto& datagram : std::exchange(device.sent, {})) {
      if (datagram.bytes.size() >= 4 && (datagram.bytes[2] << 8 | datagram.bytes[3]) == id) {
        return true;
      }
    }
    return false;
  }
};

// From the server's Read to its answer: the steps that it waited for, and the time that they took.
void read_behind_strangers(benchmark::State& state, int strangers) {
  support::run_in_module([&] {
    Flooded ends;
    Lwm2mClient* client = Lwm2mClient_Allocate(ends.agent, ends.binding);
    if (!client || !start(*client, ends.server)) {
      state.SkipWithError("the client did not start");
      Lwm2mClient_Free(client);
      return;
    }
    uint16_t id = 0;
    for (auto _ : state) {
      ++id;
      for (int i = 0; i < strangers; ++i) ends.arrive(ends.stranger, id);
      ends.arrive(ends.server, id);
      const auto started = std::chrono::steady_clock::now();
      int steps = 1;
      for (ends.binding.process(); !ends.answered(id) && steps < kMostSteps; ++steps) {
        ends.binding.process();
      }
      const std::chrono::duration<double> worked = std::chrono::steady_clock::now() - started;
      state.SetIterationTime(worked.count() + steps * kStepSeconds);
      ends.device.incoming.clear();
    }
    Lwm2mClient_Free(client);
  });
}
BENCHMARK_CAPTURE(read_behind_strangers, quiet, 0)->Iterations(kFloodReads)->UseManualTime();
BENCHMARK_CAPTURE(read_behind_strangers, flood, kStrangers)
    ->Iterations(kFloodReads)
    ->UseManualTime();

}  // namespace
}  // namespace lwm2m

int main(int argc, char** argv) {
  return bench::run(argc, argv,
                    {{"An LWM2M Read from datagram to answer, against a bare UDP echo",
                      "lwm2m_read", "udp_echo", 3},
                     {"A server's Read behind 300 strangers' datagrams, in the agent's steps, "
                      "against one without them",
                      "read_behind_strangers/flood", "read_behind_strangers/quiet", 2}});
}
