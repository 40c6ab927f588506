// An LWM2M client without an agent, on the module's own sockets, for tests with outside peers.
//
//   lwm2m_standalone FOLDER
//
// Its server and its objects come from the value files in FOLDER/efs/lwm2m/. It prints each status
// on a line, takes each line of its input as a CoAP message by SMS in hexadecimal, and stops at the
// end of the input.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "kvax/os/task.h"
#include "kvax/pdp.h"
#include "kvax/trace.h"
#include "lwm2m/client/client.h"
#include "lwm2m/coap/binding.h"
#include "lwm2m/coap/udp_socket.h"
#include "platform/linux/board.h"
#include "platform/linux/scheduling.h"
#include "support/module.h"

namespace lwm2m {
namespace {

constexpr unsigned kClockSpeed = 5;
constexpr uint32_t kStepMs = 500;
constexpr uint32_t kAttemptTimeoutMs = 600'000;
constexpr int kMaxStepsToConnect = 200;

Code print_execution(const Call&, util::Bytes) {
  std::puts("EXECUTED");
  return Code::kOk;
}

constexpr ResourceSpec kNoteResources[] = {
    {0, "Text", ResourceType::kString, kOptional, kReadWrite, kObjectStoreHandlers},
    {1, "Number", ResourceType::kInteger, kOptional, kReadWrite, kObjectStoreHandlers},
    {2, "Run", ResourceType::kNone, kMandatory, kExecute, {.execute = print_execution}},
    {3, "Pages", ResourceType::kString, {0, 8}, kReadWrite, kObjectStoreHandlers},
};
constexpr ObjectSpec kNoteObject = {30000, "Note", {0, 4}, kNoteResources};

class Console final : public Agent {
 public:
  // The peers cope badly with a handshake that is abandoned, so a slow one gets all the time.
  Console() { settings.dm_attempt_timeout = kAttemptTimeoutMs; }

  bool has_ended() const { return ended_; }

  void report_status(const char* text, std::optional<uint16_t>, bool) override { std::puts(text); }

  size_t next_sms_message(util::MutableBytes buffer) override {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 0) <= 0) return 0;
    std::string line;
    for (char letter = 0; letter != '\n'; line += letter) {
      ended_ = read(STDIN_FILENO, &letter, 1) != 1;
      if (ended_) return 0;
    }
    return util::decode_hex(util::trim(line), buffer).value_or(util::MutableBytes{}).size();
  }

 private:
  bool ended_ = false;
};

bool bring_up(uint8_t cid) {
  KVAX_PDP_HANDLE pdp = nullptr;
  kvax_pdp_init(
      &pdp, [](KVAX_PDP_HANDLE, uint32_t, uint8_t, void*) {}, nullptr);
  uint8_t up = 0;
  for (int step = 0; step < kMaxStepsToConnect && !up; ++step) {
    kvax_pdp_activate(pdp, cid, nullptr, nullptr, nullptr, KVAX_PDP_IPV4);
    kvax::sleep_ms(kStepMs);
    kvax_pdp_get_status(pdp, cid, &up);
  }
  return up;
}

bool set_up(Lwm2mClient& client) {
  Lwm2mClient_SetTraceLevel(3);
  Lwm2mClient_SetWorkingPath(client, "lwm2m/");
  Lwm2mClient_SetEndpointClientName(client, "test-module");
  Lwm2mClient_SetListenAddress(client, "0.0.0.0", 0);
  Lwm2mClient_SetFactoryBootstrapUri(client, "");
  Lwm2mClient_RestoreFromFiles(client);
  BootstrapInformation factory{.server_id = 1};
  factory.psk_identity.assign("device");
  const bool ready = Lwm2mClient_Start(client, 0) == Result::kSuccess &&
                     Lwm2mClient_DefineObject(client, kNoteObject) == Result::kSuccess &&
                     Lwm2mClient_LoadBootstrapInfo(client, factory) == Result::kSuccess;
  Lwm2mClient_WriteToFileEnable(client, true);
  return ready;
}

bool run() {
  Console console;
  if (!bring_up(console.cid())) return false;
  platform::host::set_clock_speed(kClockSpeed);

  UdpSocket socket;
  CoapBinding binding(console, socket);
  Lwm2mClient* client = Lwm2mClient_Allocate(console, binding);
  const bool ready = client && set_up(*client);
  while (ready && !console.has_ended()) {
    Lwm2mClient_RunOnce(*client);
    kvax::sleep_ms(kStepMs);
  }
  Lwm2mClient_Free(client);
  return ready;
}

}  // namespace
}  // namespace lwm2m

int main(int argc, char** argv) {
  if (argc != 2) return EXIT_FAILURE;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  platform::host::set_folder(argv[1]);
  kvax_trace_enable_all();
  bool ran = false;
  support::run_in_module([&] { ran = lwm2m::run(); });
  return ran ? EXIT_SUCCESS : EXIT_FAILURE;
}
