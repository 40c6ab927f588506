#include "simulator/modem/remote_sim.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/linux/control.h"

namespace modem {
namespace {

namespace rsim = qmi::remote_sim;
namespace host = platform::host;

constexpr uint8_t kSlot = 1;

struct RemoteCard {
  uint32_t next_apdu_id = 1;
  std::vector<std::string> received;
};

RemoteCard& card() {
  static RemoteCard& state = *new RemoteCard;
  return state;
}

std::string hex_of(std::span<const uint8_t> bytes) {
  return host::to_hex({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

rsim::Event::Response take_event(const rsim::Event::Request& body) {
  std::string line =
      "event " + std::to_string(static_cast<int>(body.event)) + ' ' + std::to_string(body.slot);
  if (body.atr) line += ' ' + hex_of(body.atr->items());
  card().received.push_back(line);
  return {};
}

rsim::Apdu::Response take_apdu(const rsim::Apdu::Request& body) {
  const auto segment = body.segment.items();
  if (body.offset + segment.size() > body.total_size) {
    return {qmi::Result::failure(kErrorInternal)};
  }
  card().received.push_back("apdu " + std::to_string(body.apdu_id) + ' ' +
                            std::to_string(body.status) + ' ' + hex_of(segment));
  return {};
}

Service& start_service() {
  auto& service = *new Service(qmi::Service::kRemoteSim, "rsim");
  service.on<rsim::Event>(take_event);
  service.on<rsim::Apdu>(take_apdu);
  return service;
}

std::optional<host::Reply> send_apdu(host::Arguments& arguments) {
  const auto apdu = arguments.hex();
  if (!apdu || apdu->empty() || apdu->size() > rsim::kMaxCommandApdu) return std::nullopt;
  rsim::CommandApdu indication{kSlot, card().next_apdu_id++};
  indication.apdu.assign({reinterpret_cast<const uint8_t*>(apdu->data()), apdu->size()});
  remote_sim_service().server().broadcast(indication);
  return host::Reply{true, std::to_string(indication.apdu_id)};
}

template <typename Indication>
std::optional<host::Reply> send_slot_indication(host::Arguments&) {
  remote_sim_service().server().broadcast(Indication{kSlot});
  return host::Reply{};
}

std::optional<host::Reply> show_received(host::Arguments&) {
  std::string text;
  for (const std::string& line : std::exchange(card().received, {})) {
    text += (text.empty() ? "" : "; ") + line;
  }
  return host::Reply{true, text};
}

const host::ControlCommand kCommands[] = {
    {"rsim apdu", "HEX", send_apdu},
    {"rsim connect", "", send_slot_indication<rsim::Connect>},
    {"rsim disconnect", "", send_slot_indication<rsim::Disconnect>},
    {"rsim powerup", "", send_slot_indication<rsim::CardPowerUp>},
    {"rsim powerdown", "", send_slot_indication<rsim::CardPowerDown>},
    {"rsim reset", "", send_slot_indication<rsim::CardReset>},
    {"rsim sent", "", show_received},
};

}  // namespace

Service& remote_sim_service() {
  static Service& service = start_service();
  return service;
}

}  // namespace modem
