// A datagram that arrives where the NTP client waits for its answer.
#include <cstdlib>

#include "atp/ntp/sntp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const util::Bytes reply(data, size);
  const uint32_t nonce = size >= ntp::kPacketSize ? reply[47] | reply[46] << 8 : 1;
  if (const auto time = ntp::read_reply(reply, nonce)) {
    // Only a whole server answer to this request gets here.
    if (size < ntp::kPacketSize || time->microseconds >= 1'000'000) std::abort();
    const int mode = reply[0] & 7;
    if (mode != 4 && mode != 5) std::abort();
  }
  return 0;
}
