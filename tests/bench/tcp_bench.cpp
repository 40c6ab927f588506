// 16 MiB from a host thread, read through the socket family and with the host's own calls.
#include <arpa/inet.h>

#include <thread>
#include <vector>

#include "bench/ratio.h"
#include "kvax/os/task.h"
#include "kvax/pdp.h"
#include "kvax/socket.h"
#include "platform/linux/scheduling.h"
#include "platform/linux/unique_fd.h"
#include "support/module.h"

namespace {

using platform::host::UniqueFd;

constexpr int32_t kTransferSize = 16 << 20;
constexpr int32_t kBufferSize = 8192;
constexpr uint8_t kCid = 1;

// Answers each byte from its one client with a transfer.
class Source {
 public:
  Source() {
    socklen_t size = sizeof address_;
    if (bind(listener_.get(), address(), size) != 0 || listen(listener_.get(), 1) != 0)
      std::abort();
    getsockname(listener_.get(), address(), &size);
    thread_ = std::jthread([this] { serve(); });
  }
  ~Source() { shutdown(listener_.get(), SHUT_RDWR); }

  sockaddr* address() { return reinterpret_cast<sockaddr*>(&address_); }
  KVAX_SOCKET_ADDRESS_IN api_address() const {
    return {0, KVAX_SOCKET_AF_INET, address_.sin_port, address_.sin_addr.s_addr};
  }

 private:
  void serve() const {
    const UniqueFd client(accept(listener_.get(), nullptr, nullptr));
    const std::vector<char> data(kTransferSize);
    for (char request; recv(client.get(), &request, 1, 0) == 1;) {
      send(client.get(), data.data(), data.size(), MSG_NOSIGNAL);
    }
  }

  sockaddr_in address_{AF_INET, 0, {htonl(INADDR_LOOPBACK)}};
  UniqueFd listener_{socket(AF_INET, SOCK_STREAM, 0)};
  std::jthread thread_;
};

template <typename Send, typename Receive>
void transfer(benchmark::State& state, int socket, Send send, Receive receive) {
  char buffer[kBufferSize] = "";
  for (auto _ : state) {
    send(socket, buffer, 1, 0);
    for (int64_t left = kTransferSize; left > 0;) {
      const auto count = receive(socket, buffer, kBufferSize, 0);
      if (count <= 0) return state.SkipWithError("the transfer broke off");
      left -= count;
    }
  }
  state.SetBytesProcessed(state.iterations() * kTransferSize);
}

void family_transfer(benchmark::State& state) {
  support::run_in_module([&] {
    platform::host::set_clock_speed(1);
    kvax_pdp_activate(nullptr, kCid, nullptr, nullptr, nullptr, KVAX_PDP_IPV4);
    kvax::sleep_ms(100);
    Source source;
    const auto address = source.api_address();
    const KVAX_SOCKET socket = kvax_socket_bsd_socket(KVAX_SOCKET_AF_INET, KVAX_SOCKET_STREAM, 0);
    kvax_socket_bsd_connect(socket, &address, sizeof address);
    transfer(state, socket, kvax_socket_bsd_send, kvax_socket_bsd_recv);
    kvax_socket_bsd_close(socket);
  });
}
BENCHMARK(family_transfer)->UseRealTime();

void host_transfer(benchmark::State& state) {
  Source source;
  const UniqueFd client(socket(AF_INET, SOCK_STREAM, 0));
  if (connect(client.get(), source.address(), sizeof(sockaddr_in)) != 0)
    return state.SkipWithError("no connection");
  transfer(state, client.get(), send, recv);
}
BENCHMARK(host_transfer)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench::run(argc, argv,
                    {{"A 16 MiB TCP transfer through the socket family, against host sockets",
                      "family_transfer", "host_transfer", 2}});
}
