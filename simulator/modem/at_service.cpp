// The AT messages of the vendor service.

#include <map>
#include <set>

#include "platform/bridge.h"
#include "platform/linux/control.h"
#include "simulator/modem/at_internal.h"
#include "simulator/modem/dms.h"
#include "simulator/modem/vendor.h"

namespace modem::at {
namespace {

namespace bridge = platform::bridge;
namespace host = platform::host;
namespace vendor = qmi::vendor;

using TypedHandler = std::function<std::optional<std::string>(std::string_view)>;

constexpr qmi::Result kRefused = qmi::Result::failure(kErrorInternal);
constexpr TypedCode kNoticeCodes[] = {TypedCode::kLwm2mRing, TypedCode::kLwm2mEnd,
                                      TypedCode::kLwm2mInfo, TypedCode::kLwm2mOther};

std::set<qmi::Client> subscribers;
std::string notices;
uint32_t line_states[bridge::kSlotCount];

std::map<TypedCode, TypedHandler>& typed_commands() {
  static auto& table = *new std::map<TypedCode, TypedHandler>;
  return table;
}

template <typename I>
void indicate(const I& indication) {
  const platform::InterruptLock lock;  // Nobody may subscribe under this loop.
  std::erase_if(subscribers, [&](qmi::Client client) {
    return !vendor_service().server().indicate(client, indication);
  });
}

std::optional<unsigned> slot_of(uint32_t channel) {
  for (unsigned slot = 0; slot < bridge::kSlotCount; ++slot) {
    if (bridge::channel_of(slot) == channel) return slot;
  }
  return std::nullopt;
}

void subscribe(const vendor::StartClient::Request&, const qmi::Request& request) {
  subscribers.insert(request.client());
  request.respond<vendor::StartClient>({});
}

vendor::TypedCommand::Response run_typed(const vendor::TypedCommand::Request& request) {
  const auto found = typed_commands().find(request.code);
  if (found == typed_commands().end()) return {kRefused};
  const auto reply = found->second(request.text.view());
  if (!reply) return {kRefused};
  return {{}, {*reply}};
}

vendor::GetPortState::Response get_port_state(const vendor::GetPortState::Request& request) {
  const auto slot = slot_of(request.channel);
  if (!slot) return {kRefused};
  return {{}, request.channel, bridge_port(*slot).state()};
}

vendor::SetPortLine::Response set_port_line(const vendor::SetPortLine::Request& request) {
  const auto slot = slot_of(request.channel);
  if (!slot) return {kRefused};
  line_states[*slot] = request.value;
  return {{}, request.channel};
}

void record_notices() {
  for (const TypedCode code : kNoticeCodes) {
    add_typed_command(code, [code](std::string_view text) {
      if (!notices.empty()) notices += ' ';
      notices += std::to_string(static_cast<uint32_t>(code)) + ':' + std::string(text);
      return "OK";
    });
  }
}

std::optional<unsigned> slot_argument(host::Arguments& arguments) {
  const auto slot = arguments.number();
  return slot < bridge::kSlotCount ? slot : std::nullopt;
}

std::optional<host::Reply> show_line(host::Arguments& arguments) {
  const auto slot = slot_argument(arguments);
  if (!slot) return std::nullopt;
  return host::Reply{true, std::to_string(line_states[*slot])};
}

std::optional<host::Reply> send_unsolicited(host::Arguments& arguments) {
  const auto slot = slot_argument(arguments);
  if (!slot) return std::nullopt;
  bridge_port(*slot).write("\r\n" + std::string(arguments.rest()) + "\r\n");
  return host::Reply{};
}

std::optional<host::Reply> show_notices(host::Arguments&) { return host::Reply{true, notices}; }

const host::ControlCommand kCommands[] = {
    {"at notices", "", show_notices},
    {"at line", "SLOT", show_line},
    {"at send", "SLOT TEXT", send_unsolicited},
};

}  // namespace

void add_typed_command(TypedCode code, TypedHandler handler) {
  typed_commands()[code] = std::move(handler);
}

void indicate_state(unsigned slot, State state) {
  indicate(vendor::ParserStateIndication{bridge::channel_of(slot), state});
}

void indicate_function_level(unsigned level) { indicate(vendor::CfunIndication{level, 0}); }

void start_service() {
  Service& service = vendor_service();
  service.on_request<vendor::StartClient>(subscribe);
  service.on<vendor::TypedCommand>(run_typed);
  service.on<vendor::GetPortState>(get_port_state);
  service.on<vendor::SetPortLine>(set_port_line);
  dms_service().on<qmi::dms::GetErrorMode>([](const auto&) {
    return qmi::dms::GetErrorMode::Response{{}, static_cast<uint8_t>(error_mode())};
  });
  record_notices();
}

}  // namespace modem::at
