// The client of the modem's AT service: commands that run on no port, and the state of the ports.
// It needs nothing of the parser, so a family may link it.
#pragma once

#include <span>
#include <string_view>

#include "platform/qmi/vendor_at.h"
#include "util/bytes.h"

enum class QmiAtResult {
  kOk = 0,
  kRefused = -1,
  kUnavailable = -2,  // The client is not started, or the command is none of the typed ones.
  kNoAnswer = -3,
};

using ModemParserState = platform::qmi::vendor::ParserState;

// Starts the client, unless that is done. It waits up to ten seconds for the service.
bool m2m_qmi_at_clnt();

// Runs one of the typed commands, such as "at#i2crd=2,3,50,0,4". The reply is terminated, and cut
// where it does not fit.
QmiAtResult m2m_qmi_at_send_cmd(std::string_view text, std::span<char> reply = {});

enum class Lwm2mNotice { kRing = 1, kEnd = 2, kInfo = 3, kOther = 4 };

// The text is cut to 32 characters.
QmiAtResult m2m_qmi_lwm2m_send_ind(Lwm2mNotice kind, std::string_view text,
                                   std::span<char> reply = {});

// Ports are named by their SMD channel codes.
QmiAtResult m2m_qmi_at_get_port_state(uint32_t channel, ModemParserState& state);
QmiAtResult m2m_qmi_at_set_port_line(uint32_t value, uint32_t channel);

// ---- Indications. The callbacks run on the QMI thread.

using QmiAtStateCallback = void (*)(uint8_t device, ModemParserState state);
using QmiAtCfunCallback = void (*)(uint32_t level, bool dtr_off);

void m2m_qmi_at_set_state_cb(uint8_t device, QmiAtStateCallback callback);
void m2m_qmi_at_set_cfun_cb(QmiAtCfunCallback callback);
