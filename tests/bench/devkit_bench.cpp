// What a channel costs over plain calls on the same kind of handle. Every benchmark moves one block
// to the far end and one back.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "bench/ratio.h"
#include "devkit/os/clock.h"
#include "devkit/tchannel.h"
#include "devkit/testing/peer.h"

namespace {

using namespace devkit;
using namespace devkit::testing;

constexpr size_t kSerialBlock = 1024;
constexpr size_t kSocketBlock = 16 << 20;
constexpr uint32_t kSocketIntervalMs = 8;

using Transfer = std::function<size_t(std::span<uint8_t>)>;

struct End {
  Transfer send;
  Transfer receive;
};

End end_of(Peer& peer) {
  return {[&](auto bytes) { return peer.send(bytes); },
          [&](auto buffer) { return peer.receive(buffer); }};
}

End end_of(TChannel& channel) {
  return {
      [&](auto bytes) { return std::max(channel.Tx(bytes.data(), bytes.size(), false), 0); },
      [&](auto buffer) { return std::max(channel.Rx(buffer.data(), buffer.size(), false), 0); }};
}

void move_block(std::span<uint8_t> block, const Transfer& send, const Transfer& receive) {
  static std::vector<uint8_t> sink(Ring::kSize);
  for (size_t sent = 0, received = 0; received < block.size();) {
    if (sent < block.size()) sent += send(block.subspan(sent));
    const size_t count = receive(sink);
    if (count == 0) os::sleep_ms(0);
    received += count;
  }
}

void measure(benchmark::State& state, size_t size, const End& near, const End& far) {
  std::vector<uint8_t> block(size);
  for (auto _ : state) {
    move_block(block, near.send, far.receive);
    move_block(block, far.send, near.receive);
  }
  state.SetBytesProcessed(state.iterations() * 2 * size);
}

void plain_pty(benchmark::State& state) {
  const Cable cable = make_cable();
  const int port = open(cable.port_name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  const End near{
      [=](auto bytes) { return std::max<ssize_t>(write(port, bytes.data(), bytes.size()), 0); },
      [=](auto buffer) { return std::max<ssize_t>(read(port, buffer.data(), buffer.size()), 0); }};
  measure(state, kSerialBlock, near, end_of(*cable.peer));
  close(port);
}

void synchronous_serial(benchmark::State& state) {
  const Cable cable = make_cable();
  TConfig config;
  config.ChnlType = ChannelType::kSerial;
  config.ChnlPort = cable.port_name;
  config.ChnlSynchronous = true;
  TChannel channel(config);
  measure(state, kSerialBlock, end_of(channel), end_of(*cable.peer));
}

os::Socket listen_on_loopback() {
  os::Socket listener(os::Socket::Type::kStream);
  listener.bind({kLoopback});
  listener.listen(1);
  return listener;
}

// At most one ring's worth in each of the worker's intervals.
Transfer paced(const Transfer& transfer) {
  return [transfer, last = os::tick_ms()](std::span<uint8_t> bytes) mutable -> size_t {
    if (os::ms_since(last) < kSocketIntervalMs) return 0;
    last = os::tick_ms();
    return transfer(bytes.first(std::min<size_t>(bytes.size(), Ring::kCapacity)));
  };
}

void plain_socket(benchmark::State& state, bool at_worker_interval) {
  os::Socket listener = listen_on_loopback();
  os::Socket client(os::Socket::Type::kStream);
  client.connect({kLoopback, listener.local_port()});
  SocketPeer near_peer(std::move(client));
  SocketPeer far_peer(listener.accept());
  End near = end_of(near_peer);
  if (at_worker_interval) near = {paced(near.send), paced(near.receive)};
  measure(state, kSocketBlock, near, end_of(far_peer));
}

void socket_channel(benchmark::State& state) {
  os::Socket listener = listen_on_loopback();
  TConfig config;
  config.ChnlType = ChannelType::kTcp;
  config.ChnlHost = "127.0.0.1";
  config.ChnlPort = std::to_string(listener.local_port());
  TChannel channel(config);
  SocketPeer peer(listener.accept());
  measure(state, kSocketBlock, end_of(channel), end_of(peer));
}

BENCHMARK(plain_pty)->UseRealTime();
BENCHMARK(synchronous_serial)->UseRealTime();
BENCHMARK_CAPTURE(plain_socket, flat_out, false)->UseRealTime();
BENCHMARK_CAPTURE(plain_socket, paced, true)->UseRealTime();
BENCHMARK(socket_channel)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench::run(
      argc, argv,
      {{"synchronous TSerial against a plain pty", "synchronous_serial", "plain_pty", 2.0},
       {"TSocket against plain calls at its worker's interval", "socket_channel",
        "plain_socket/paced", 2.0}});
}
