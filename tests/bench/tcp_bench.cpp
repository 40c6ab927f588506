// 16 MiB from a host thread, read through the socket family and with the host's own calls; and a
// program's sends of 1, 8 and 64 KiB, through the dispatcher and the socket family, against the
// host's own sends on a socket set as the module's stack sets its own: without Nagle's coalescing
// of small segments, which would wait for the host's delayed acknowledgements (off the module's
// clock). The host's sends with coalescing are measured too, for the log.
#include <arpa/inet.h>
#include <netinet/tcp.h>

#include <thread>
#include <vector>

#include "bench/program_owner.h"
#include "bench/ratio.h"
#include "kvax/os/task.h"
#include "kvax/pdp.h"
#include "kvax/socket.h"
#include "platform/linux/scheduling.h"
#include "platform/linux/unique_fd.h"
#include "platform/module.h"
#include "records/rm.h"
#include "records/socket.h"
#include "support/module.h"

namespace {

using platform::host::UniqueFd;

constexpr int32_t kTransferSize = 16 << 20;
constexpr int32_t kBufferSize = 8192;
constexpr uint8_t kCid = 1;

// A server on loopback for one client, which `serve` talks to on a thread of its own.
class LoopbackServer {
 public:
  explicit LoopbackServer(void (*serve)(int client)) {
    socklen_t size = sizeof address_;
    if (bind(listener_.get(), address(), size) != 0 || listen(listener_.get(), 1) != 0)
      std::abort();
    getsockname(listener_.get(), address(), &size);
    thread_ = std::jthread([this, serve] {
      const UniqueFd client(accept(listener_.get(), nullptr, nullptr));
      serve(client.get());
    });
  }
  ~LoopbackServer() { shutdown(listener_.get(), SHUT_RDWR); }

  sockaddr* address() { return reinterpret_cast<sockaddr*>(&address_); }
  KVAX_SOCKET_ADDRESS_IN api_address() const {
    return {0, KVAX_SOCKET_AF_INET, address_.sin_port, address_.sin_addr.s_addr};
  }

 private:
  sockaddr_in address_{AF_INET, 0, {htonl(INADDR_LOOPBACK)}};
  UniqueFd listener_{socket(AF_INET, SOCK_STREAM, 0)};
  std::jthread thread_;
};

// Answers each byte from its client with a transfer.
void answer_with_transfers(int client) {
  const std::vector<char> data(kTransferSize);
  for (char request; recv(client, &request, 1, 0) == 1;) {
    send(client, data.data(), data.size(), MSG_NOSIGNAL);
  }
}

// Takes in and drops whatever its client sends.
void drain(int client) {
  std::vector<char> buffer(1 << 20);
  while (recv(client, buffer.data(), buffer.size(), 0) > 0) continue;
}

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
    LoopbackServer source(answer_with_transfers);
    const auto address = source.api_address();
    const KVAX_SOCKET socket = kvax_socket_bsd_socket(KVAX_SOCKET_AF_INET, KVAX_SOCKET_STREAM, 0);
    kvax_socket_bsd_connect(socket, &address, sizeof address);
    transfer(state, socket, kvax_socket_bsd_send, kvax_socket_bsd_recv);
    kvax_socket_bsd_close(socket);
  });
}
BENCHMARK(family_transfer)->UseRealTime();

void host_transfer(benchmark::State& state) {
  LoopbackServer source(answer_with_transfers);
  const UniqueFd client(socket(AF_INET, SOCK_STREAM, 0));
  if (connect(client.get(), source.address(), sizeof(sockaddr_in)) != 0)
    return state.SkipWithError("no connection");
  transfer(state, client.get(), send, recv);
}
BENCHMARK(host_transfer)->UseRealTime();

// ---- Sending, as a program does

constexpr int64_t kSendsPerIteration = 64;

// A program's calls as its library raises them: the request records go to the dispatcher.
class Program {
 public:
  bool start() {
    owner_ = bench::new_program_owner();
    return owner_ != KVAX_RM_NO_OWNER;
  }

  template <typename Op>
  int32_t call(Op operation, typename Op::Request request) {
    request.size = Op::kRequestSize;
    typename Op::Response response{.size = Op::kResponseSize, .result = -1};
    KVAX_RM_REQUEST record{.size = sizeof record,
                           .owner = owner_,
                           .family = Op::kFamily,
                           .subfamily = operation.subfamily,
                           .request = &request,
                           .response = &response};
    // The kernel call of a program's library, from a task of the firmware's.
    const int32_t handled = platform::kernel_call(
        {kvax::rm::kApplicationRequest,
         {kvax::rm::to_word(kvax::rm::EntryKind::kRequest), 0, kvax::rm::to_word(&record)}});
    return handled == KVAX_REQIND_HANDLED ? response.result : -1;
  }

 private:
  kvax::rm::OwnerId owner_ = KVAX_RM_NO_OWNER;
};

// Every send must take all its bytes, as a blocking stream's does.
template <typename Send>
void send_all(benchmark::State& state, Send send) {
  const auto size = static_cast<int32_t>(state.range(0));
  const std::vector<char> data(static_cast<size_t>(size));
  for (auto _ : state) {
    for (int64_t i = 0; i < kSendsPerIteration; ++i) {
      if (send(data.data(), size) != size) return state.SkipWithError("a send fell short");
    }
  }
  state.SetBytesProcessed(state.iterations() * kSendsPerIteration * size);
}

void program_send(benchmark::State& state) {
  support::run_in_module([&] {
    namespace socket = kvax::rm::socket;
    platform::host::set_clock_speed(1);
    kvax_pdp_activate(nullptr, kCid, nullptr, nullptr, nullptr, KVAX_PDP_IPV4);
    kvax::sleep_ms(100);
    Program program;
    if (!program.start()) return state.SkipWithError("no owner");
    LoopbackServer sink(drain);
    const auto address = sink.api_address();
    constexpr kvax::rm::HandleValue kSocket = 0x5000;
    program.call(socket::kSocket, {.handle = kSocket,
                                   .family = KVAX_SOCKET_AF_INET,
                                   .type = KVAX_SOCKET_STREAM,
                                   .protocol = 0});
    if (program.call(socket::kConnect,
                     {.handle = kSocket, .length = sizeof address, .address = &address}) != 0) {
      return state.SkipWithError("no connection");
    }
    send_all(state, [&](const char* data, int32_t size) {
      return program.call(socket::kSend,
                          {.handle = kSocket, .count = size, .data = data, .flags = 0});
    });
    program.call(socket::kClose, {.handle = kSocket});
  });
}
BENCHMARK(program_send)->Arg(1 << 10)->Arg(8 << 10)->Arg(64 << 10)->UseRealTime();

void host_sends(benchmark::State& state, bool coalescing) {
  LoopbackServer sink(drain);
  const UniqueFd client(socket(AF_INET, SOCK_STREAM, 0));
  const int no_delay = coalescing ? 0 : 1;
  setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
  if (connect(client.get(), sink.address(), sizeof(sockaddr_in)) != 0)
    return state.SkipWithError("no connection");
  send_all(state, [&](const char* data, int32_t size) {
    return static_cast<int32_t>(send(client.get(), data, static_cast<size_t>(size), MSG_NOSIGNAL));
  });
}

void host_send(benchmark::State& state) { host_sends(state, false); }
BENCHMARK(host_send)->Arg(1 << 10)->Arg(8 << 10)->Arg(64 << 10)->UseRealTime();

void host_send_coalescing(benchmark::State& state) { host_sends(state, true); }
BENCHMARK(host_send_coalescing)->Arg(1 << 10)->Arg(8 << 10)->Arg(64 << 10)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench::run(argc, argv,
                    {{"A 16 MiB TCP transfer through the socket family, against host sockets",
                      "family_transfer", "host_transfer", 2},
                     {"A program's 1 KiB TCP sends, against the host's own without delay",
                      "program_send/1024", "host_send/1024", 1.5},
                     {"A program's 8 KiB TCP sends, against the host's own without delay",
                      "program_send/8192", "host_send/8192", 1.5},
                     {"A program's 64 KiB TCP sends, against the host's own without delay",
                      "program_send/65536", "host_send/65536", 1.5}});
}
