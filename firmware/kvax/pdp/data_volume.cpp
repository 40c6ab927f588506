// The modem's counters of the bytes that each context has carried.

#include <cinttypes>

#include "atp/modem/qmi_at_client.h"
#include "kvax/pdp.h"
#include "kvax/trace/trace.h"
#include "util/text.h"

KVAX_TRACE_SOURCE("kvax_pdp", KVAX_TRACE_MODULE_PDP);

namespace {

constexpr uint8_t kLastCountedCid = 8;
constexpr size_t kReplySize = 256;
constexpr std::string_view kPrefix = "#GDATAVOL: ";

struct Volume {
  uint32_t received = 0;
  uint32_t sent = 0;
};

std::optional<Volume> parse_reply(uint32_t action, const char* text) {
  const std::string_view reply = text;
  if (action == KVAX_PDP_DATAVOL_RESET) {
    return reply.starts_with("OK") ? std::optional(Volume{}) : std::nullopt;
  }
  if (!reply.starts_with(kPrefix) && !reply.starts_with("#gdatavol: ")) return std::nullopt;
  Volume volume;
  const int count = std::sscanf(text + kPrefix.size(), "%*u,%" SCNu32 ",%" SCNu32, &volume.received,
                                &volume.sent);
  return count == 2 ? std::optional(volume) : std::nullopt;
}

}  // namespace

KVAX_RESULT_E kvax_pdp_datavol_get(KVAX_PDP_HANDLE handle, uint8_t cid, uint32_t action,
                                   uint32_t* sent, uint32_t* received) {
  if (!handle || !sent || !received) return KVAX_BAD_ARGUMENT;
  m2m_qmi_at_clnt();
  if (cid > kLastCountedCid || action > KVAX_PDP_DATAVOL_TOTAL) return KVAX_BAD_ARGUMENT;
  if (cid == 0 && action != KVAX_PDP_DATAVOL_RESET) return KVAX_BAD_ARGUMENT;

  const auto command = util::format<32>("at#gdatavol=%d,%d", static_cast<int>(action), cid);
  char reply[kReplySize] = "";
  const bool answered = m2m_qmi_at_send_cmd(command, reply) == QmiAtResult::kOk;
  const auto volume = answered ? parse_reply(action, reply) : std::nullopt;
  if (!volume) {
    KVAX_TRACE_ERROR("kvax_pdp_datavol_get: no usable reply for cid %d", cid);
    return KVAX_FAILURE;
  }
  *sent = volume->sent;
  *received = volume->received;
  return KVAX_SUCCESS;
}
