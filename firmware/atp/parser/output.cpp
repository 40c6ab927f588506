// Responses and final results.

#include <algorithm>
#include <utility>

#include "atp/parser/cme_texts.h"
#include "atp/parser/instance.h"
#include "kvax/trace/trace.h"
#include "util/text.h"

KVAX_TRACE_SOURCE("kvax_atp", KVAX_TRACE_MODULE_GENERAL);

namespace atp {
namespace {

constexpr std::string_view kCrLf = "\r\n";

// How long a full port may go without taking a byte before its reader counts as not reading. The
// wait starts again whenever the port takes some, so a slow reader gets all, however long it takes.
// Every writer here runs on a task that serves all ports, the parser's or a module's, so the others
// wait as long for a reader that has stopped: for a host, outside the module, a second, more than a
// host that reads what there is twice a second leaves between its reads. A program that reads an
// internal instance is part of the module, and may take its time, as it may with anything else.
constexpr uint32_t kHostPatienceMs = 1000;
constexpr uint32_t kProgramPatienceMs = 5000;

enum ErrorMode : uint8_t { kPlain = 0, kNumeric = 1, kVerbose = 2 };

using ResultText = util::FixedText<32 + KVAX_ATP_ERROR_TEXT_MAX>;
using Write = int32_t (*)(VSD_UPORT_E, util::Bytes);

uint32_t patience_ms(const Instance& instance) {
  const bool internal = kvax_vsd_get_lport(instance.port) >= VSD_LPORT_ATI0;
  return internal ? kProgramPatienceMs : kHostPatienceMs;
}

// The free space of the port, once there is any; 0 when the host does not read, or an error. The
// port's VSD_IT_SENT says that it has taken bytes since it was full.
int32_t await_room(Instance& instance) {
  for (;;) {
    const int32_t room = kvax_vsd_tx_free(instance.port);
    if (room != 0 || instance.host_stalled) return room;
    if (!instance.events.wait(kPortDrained, kvax::ms_to_ticks(patience_ms(instance)))) {
      instance.host_stalled = true;
    }
  }
}

// The number of bytes that the port took, or its error.
int32_t transmit(Instance& instance, util::Bytes bytes, Write write = VSD_Tx) {
  int32_t sent = 0;
  while (!bytes.empty()) {
    int32_t count = await_room(instance);
    if (count > 0) {
      count = write(instance.port, bytes.first(std::min(bytes.size(), static_cast<size_t>(count))));
    }
    if (count <= 0) return sent > 0 ? sent : count;
    sent += count;
    bytes = bytes.subspan(static_cast<size_t>(count));
  }
  return sent;
}

bool send_all(Instance& instance, std::string_view text, Write write = VSD_Tx) {
  return transmit(instance, util::as_bytes(text), write) == static_cast<int32_t>(text.size());
}

bool kvax_atp_send_crlf(Instance& instance) { return send_all(instance, kCrLf); }

void append_cme_error(ResultText& out, int16_t code, const char* text) {
  const uint8_t mode = kvax_extatp_get_CMEE().value_or(kPlain);
  if (mode == kNumeric) {
    out.appendf("+CME ERROR: %d", code);
  } else if (mode == kVerbose) {
    out.appendf("+CME ERROR: %s", text && code >= 0 ? text : cme_text(code));
  } else {
    out.append("ERROR");
  }
}

void append_cms_error(ResultText& out, int16_t code, const char* text) {
  out.append("+CMS ERROR: ");
  if (text && kvax_extatp_get_CMEE() == kVerbose) {
    out.append(text);
  } else {
    out.appendf("%d", code);
  }
}

}  // namespace

bool kvax_atp_send_string(Instance& instance, std::string_view text, bool leading_crlf) {
  const bool needs_crlf = !std::exchange(instance.leading_crlf_sent, true) && leading_crlf;
  instance.output_started = true;
  return (!needs_crlf || kvax_atp_send_crlf(instance)) && send_all(instance, text);
}

bool kvax_atp_send_message(Instance& instance, int result, int16_t code, const char* text) {
  if (result < KVAX_ATP_RESULT_OK || result > KVAX_ATP_RESULT_CMS_ERROR) return true;
  ResultText out;
  if (!std::exchange(instance.leading_crlf_sent, true)) out.append(kCrLf);
  if (std::exchange(instance.output_started, true)) out.append(kCrLf);
  if (result == KVAX_ATP_RESULT_OK) out.append("OK");
  if (result == KVAX_ATP_RESULT_ERROR) out.append("ERROR");
  if (result == KVAX_ATP_RESULT_CME_ERROR) append_cme_error(out, code, text);
  if (result == KVAX_ATP_RESULT_CMS_ERROR) append_cms_error(out, code, text);
  out.append(kCrLf);
  // What a host that was not read has no room for now waits for it, lest it never learn the end.
  const std::string_view line = out.view();
  const size_t sent = static_cast<size_t>(
      std::max(transmit(instance, util::as_bytes(line), kvax_vsd_tx_queue), int32_t{0}));
  return sent == line.size() || kvax_atp_hold_result(instance, line.substr(sent));
}

KVAX_RESULT_E msgout(uint16_t number, std::string_view text) {
  Instance* instance = find_instance(number);
  if (!instance) return KVAX_BAD_ARGUMENT;
  if (kvax_atp_send_string(*instance, text, true) && kvax_atp_send_crlf(*instance)) {
    return KVAX_SUCCESS;
  }
  KVAX_TRACE_ERROR("OUTPUT BUFFER IS FULL");
  return KVAX_FAILURE;
}

}  // namespace atp

KVAX_RESULT_E kvax_atp_msgout(KVAX_ATP_HANDLE, uint16_t number, const char* text) {
  if (!text) {
    KVAX_TRACE_ERROR("INVALID BUFFER");
    return KVAX_BAD_ARGUMENT;
  }
  return atp::msgout(number, text);
}

int32_t kvax_atp_tx(KVAX_ATP_HANDLE, uint16_t number, const void* data, uint32_t size) {
  atp::Instance* instance = atp::find_instance(number);
  if (!instance || !data) return KVAX_BAD_ARGUMENT;
  return atp::transmit(*instance, {static_cast<const uint8_t*>(data), size});
}
