// An AT instance, and the calls that the parser's files make to each other.
//
// An instance has no lock. It belongs to the parser's task, except from the dispatch of a command
// to its release: then it is the handler's, whose task also goes on with the rest of the line.
#pragma once

#include <atomic>
#include <optional>

#include "atp/modem/extatp.h"
#include "atp/parser/line.h"
#include "atp/parser/parser.h"
#include "atp/parser/registry.h"
#include "atp/parser/scanner.h"
#include "kvax/os/sync.h"
#include "util/text.h"

namespace atp {

// What moves an instance on once its line is complete.
enum class Event : uint8_t {
  kNextCommand = 0,
  kDispatched = 1,  // A handler or the modem has the line now.
  kFailed = 2,      // The result is written.
  kOnline = 3,
  kEndOfLine = 4,
  kCommandMode = 7,
  kEndWithoutResult = 10,
};

// That of the serial channels' task too.
inline constexpr uint16_t kTaskPriority = 231;

// Flags of an instance's event group.
inline constexpr uint32_t kPortDrained = 0x1;
inline constexpr uint32_t kModemBecameIdle = 0x4;

}  // namespace atp

struct atp_instance_rec {
  uint16_t number = 0;
  VSD_UPORT_E port = VSD_UPORT_NULL;
  atp::State state = atp::State::kIdle;
  atp::State previous_state = atp::State::kIdle;
  kvax::EventFlags events;
  std::atomic<uint8_t> queued_messages = 0;  // One bit for each message id.

  bool echo = false;
  bool flow_control = false;

  atp::Line line;
  atp::Scanner scanner;

  // The command that runs here.
  kvax::SharedPtr<atp_cmd_entry> entry;
  atp::ScannedCommand command;
  uint8_t input_mode = KVAX_ATP_INPUT_COMMAND;
  bool in_callback = false;
  std::optional<atp::Event> early_release;  // One that came before the callback had returned.

  bool leading_crlf_sent = false;
  bool output_started = false;
  bool host_stalled = false;  // A writer gave up waiting; no other waits until the port drains.
  kvax::Vector<kvax::String> unsolicited;
  // The end of final results that a full port of a host that was not read had no room for: it goes
  // first, once the port takes bytes again, so that the host learns how its command ended.
  util::FixedText<256> held_results;
  std::atomic<bool> results_held = false;

  // Set by the boot task, once the modem's AT service has taken the client.
  std::atomic<KVAX_EXTATP*> modem = nullptr;
  bool forwarded = false;        // The modem has a line of ours and has not finished it.
  bool ends_with_modem = false;  // Nothing else remains to be done for this line.
  bool relay_blocked = false;    // The modem may have output that the port had no room for.
  // Written on the QMI thread.
  std::atomic<bool> modem_busy = false;
  std::atomic<bool> modem_online = false;
  std::atomic<bool> prompt_open = false;
};

enum KVAX_ATP_MSG_ID_E : uint8_t {
  KVAX_ATP_CHAR_IND = 1,
  KVAX_ATP_CHANGE_STATE_IND = 3,
  KVAX_ATP_COMPLETE_IND = 5,
  KVAX_ATP_OUTPUT_IND = 6,
};

struct KVAX_ATP_MSG {
  KVAX_ATP_MSG_ID_E id;
  uint16_t value;  // With KVAX_ATP_CHANGE_STATE_IND, a ModemParserState.
  uint16_t instance;
  uint32_t data = 0;
  uint32_t spare = 0;
};
static_assert(sizeof(KVAX_ATP_MSG) == 16);

namespace atp {

using Instance = atp_instance_rec;

inline KVAX_RESULT_E result_of(bool done) { return done ? KVAX_SUCCESS : KVAX_FAILURE; }

// ---- parser.cpp

// Null for a number that is none, and until the parser exists.
Instance* find_instance(unsigned number);
std::span<Instance> all_instances();
void m2m_send_message_to_ATP(const KVAX_ATP_MSG& message);
// Posts a message without a value, unless the same one is still waiting.
void notify(Instance& instance, KVAX_ATP_MSG_ID_E id);

// ---- state_machine.cpp

void _kvax_atp_collect_data(Instance& instance, util::Bytes bytes);
void ATP_SetState(Instance& instance, Event event);

// ---- dispatch.cpp

// Runs the line's next command.
Event kvax_atp_parse(Instance& instance);
void offer_raw_input(Instance& instance);

// ---- output.cpp. These are false when some of the output was lost.

bool kvax_atp_send_string(Instance& instance, std::string_view text, bool leading_crlf);
bool kvax_atp_send_message(Instance& instance, int result, int16_t code = 0,
                           const char* text = nullptr);
// kvax_atp_msgout() for any bytes, a NUL among them.
KVAX_RESULT_E msgout(uint16_t number, std::string_view text);

// ---- unsolicited.cpp

void kvax_atp_unsolicited_flush(Instance& instance);
// Keeps what a full port could not take of a final result, for the next flush. False when even
// that is lost: the held results are bounded.
bool kvax_atp_hold_result(Instance& instance, std::string_view rest);

// ---- settings.cpp

bool set_port_echo(const Instance& instance, bool on);
bool set_echo(Instance& instance, bool on);

// ---- modem_link.cpp

bool open_modem_device(Instance& instance, VSD_LPORT_E carrier);
bool _extatp_fwd_cmd(Instance& instance, std::string_view text);
// Room for input in the instance's modem-parser device.
size_t _kvax_atp_get_free_size(const Instance& instance);
void _extatp_tx_data(Instance& instance);

}  // namespace atp
