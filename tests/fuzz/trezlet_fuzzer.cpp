// Sends the secure application a series of commands. Each is given as the request's length and the
// response's (16 bits each), the word preset at the response's offset 12, and the request.
#include <cstdlib>

#include "support/trezlet/client.h"

using namespace trezlet;
using namespace trezlet::testing;

namespace {

constexpr size_t kStepHeaderSize = 8;
constexpr size_t kMostSteps = 24;
constexpr size_t kSlots = 16;
constexpr size_t kTagFree = 21;

size_t half_word(const Data& bytes, size_t offset) {
  return bytes[offset] | bytes[offset + 1] << 8;
}

// Searching for large primes would take all the time there is.
void limit_rsa_key_size(Data& request) {
  if (request.size() < 12 || request[0] != static_cast<uint8_t>(TzCmdId::RSA_GENERATE_KEY_ID))
    return;
  request[8] %= 24;
  request[9] = 0;
}

// No step makes more than one context that lasts.
void release_everything(Client& client, size_t steps) {
  using enum TzCmdId;
  for (size_t id = 1; id <= steps; ++id) {
    for (const TzCmdId release : {MD_DEINIT_ID, HMAC_DEINIT_ID, CMAC_DEINIT_ID, RSA_DEINIT_ID,
                                  ECC_DEINIT_ID, AES_FREE_ID, DES_DEINIT_ID}) {
      client.call(release, {id});
    }
  }
  for (size_t slot = 0; slot < kSlots; ++slot) client.run_program(element(kTagFree, u8(slot)));
  client.drain_log();
}

// Never unloaded: the fuzzer keeps pointers into the image.
Client* client;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  client = new Client;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t blocks = client->application->heap_blocks();
  const Data input(data, data + size);
  size_t steps = 0;
  for (size_t at = 0; at + kStepHeaderSize <= size && steps < kMostSteps; ++steps) {
    Data request = part(input, at + kStepHeaderSize, half_word(input, at));
    Data response = Data(12) + part(input, at + 4, 4);
    response.resize(half_word(input, at + 2));
    limit_rsa_key_size(request);
    client->exchange(request, std::move(response));
    at += kStepHeaderSize + request.size();
  }
  release_everything(*client, steps);
  if (client->application->heap_blocks() != blocks) std::abort();
  return 0;
}
