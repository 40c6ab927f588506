/*
 * Answers a QMI client's messaging requests and plays the network that delivers messages to it.
 * Requests and control commands work on one shared state, reached through messaging(): two stores,
 * a route for each message class, the service centre and the log of sent PDUs. A delivered TPDU
 * has its route looked up by class, and is then discarded, stored behind the centre's address, or
 * handed straight to the watchers. Sending only adds the PDU to the log as hex, from which a
 * control command takes it. The functions at the end give the modem's AT commands the same stores.
 */
#include "simulator/modem/wms.h"

#include <array>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "platform/linux/control.h"
#include "simulator/modem/bcd.h"
#include "simulator/modem/uim.h"

namespace modem {
namespace {

namespace wms = qmi::wms;
namespace host = platform::host;
using wms::ReceiptAction;
using wms::Storage;

// Also the bound that store_of() checks: a storage numbered 2 or higher has no store.
constexpr size_t kStores = 2;
constexpr size_t kCapacities[kStores] = {30, 100};  // By Storage.
constexpr uint8_t kInternationalType = 0x91;
constexpr std::string_view kInternationalTypeText = "145";
// The route that deliver() takes when the command names no class. It indexes Messaging::routes, so
// it must stay below kClasses.
constexpr uint8_t kNoClass = 4;

struct Message {
  wms::Tag tag;
  wms::Format format;
  std::vector<uint8_t> pdu;
};

// A fixed number of slots, of which the map holds the occupied ones. Deleting a message leaves a
// gap and moves no other, so the remaining indexes stay valid.
struct Store {
  size_t capacity;
  std::map<uint32_t, Message> messages;

  // The subtraction is unsigned and relies on the map holding no more than capacity messages. Both
  // places that add one take the index from free_index(), which keeps it so.
  size_t free_slots() const { return capacity - messages.size(); }
  // The lowest gap: with 0, 1 and 3 taken it gives 2, so the index of a deleted message is given
  // out again. Nothing when every slot is taken.
  std::optional<uint32_t> free_index() const {
    for (uint32_t index = 0; index < capacity; ++index) {
      if (!messages.contains(index)) return index;
    }
    return std::nullopt;
  }
};

struct Messaging {
  std::array<Store, kStores> stores = {Store{kCapacities[0]}, Store{kCapacities[1]}};
  // Indexed by message class. The message_class inside an entry equals its index, which
  // set_routes() preserves.
  std::array<wms::Route, wms::kClasses> routes = {};
  // Kept without a leading plus, which set_service_centre() takes off.
  std::string centre = "15555550000";
  std::string centre_type{kInternationalTypeText};
  // Hex of the PDUs in the order of sending, until show_sent() empties it.
  std::vector<std::string> sent;
  // Shared by both ways of sending; after 65535 it goes on at 0.
  uint16_t next_reference = 0;
  uint32_t next_transaction = 0;
  // Transactions of transferred messages that a client still has to acknowledge.
  std::set<uint32_t> unacknowledged;
  // A set, so a client that subscribes twice still gets one indication for a message.
  std::set<qmi::Client> watchers;
};

// Made at the first use and never destroyed, so code that runs during exit cannot find it gone.
// Until set_routes() changes them, all classes go to the SIM's store with a notice to the
// watchers.
Messaging& messaging() {
  static Messaging& state = []() -> Messaging& {
    auto& made = *new Messaging;
    for (uint8_t message_class = 0; message_class < wms::kClasses; ++message_class) {
      made.routes[message_class] = {0, message_class, Storage::kUim,
                                    ReceiptAction::kStoreAndNotify};
    }
    return made;
  }();
  return state;
}

// Null for a storage number without a store. Requests bring the number from outside, so the
// handlers check for null before they go on.
Store* store_of(Storage storage) {
  const auto index = static_cast<size_t>(storage);
  return index < kStores ? &messaging().stores[index] : nullptr;
}

qmi::Result failure(uint16_t error) { return qmi::Result::failure(error); }

// The address as the PDUs that the modem stores begin with it.
std::vector<uint8_t> centre_address() {
  // The first byte counts the bytes after it, not itself: 11 digits packed two to a byte take 6
  // bytes, so it is 7 and the whole address is 8 bytes long.
  const std::string packed = to_bcd(messaging().centre);
  std::vector<uint8_t> bytes(2 + packed.size());
  bytes[0] = static_cast<uint8_t>(packed.size() + 1);  // The type and the digits.
  bytes[1] = kInternationalType;
  std::copy(packed.begin(), packed.end(), bytes.begin() + 2);
  return bytes;
}

std::string hex_of(std::span<const uint8_t> bytes) {
  return host::to_hex({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

void take_sent(std::span<const uint8_t> pdu) { messaging().sent.push_back(hex_of(pdu)); }

void tell_watchers(const wms::EventReport& report) {
  const platform::InterruptLock lock;  // Nobody may subscribe under this loop.
  // A client for which indicate() gives false is struck off here, and the loop goes on with the
  // others.
  std::erase_if(messaging().watchers, [&report](qmi::Client client) {
    return !wms_service().server().indicate(client, report);
  });
}

// ---- Requests

void set_event_report(const wms::SetEventReport::Request& body, const qmi::Request& request) {
  // new_message is optional, and an absent value equals neither true nor false, so a request
  // without it leaves the subscription as it was.
  if (body.new_message == true) messaging().watchers.insert(request.client());
  if (body.new_message == false) messaging().watchers.erase(request.client());
  request.respond<wms::SetEventReport>({});
}

wms::RawSend::Response raw_send(const wms::RawSend::Request& body) {
  if (body.pdu.items().empty()) return {failure(wms::kErrorInvalidArgument)};
  take_sent(body.pdu.items());
  return {{}, messaging().next_reference++};
}

wms::SendFromStore::Response send_from_store(const wms::SendFromStore::Request& body) {
  Store* store = store_of(body.storage);
  if (!store) return {failure(wms::kErrorInvalidArgument)};
  const auto found = store->messages.find(body.index);
  if (found == store->messages.end()) return {failure(wms::kErrorNoEntry)};
  take_sent(found->second.pdu);
  // Replaces whatever tag the message had, so a received message that is sent on counts as sent
  // from now on.
  found->second.tag = wms::Tag::kSent;
  return {{}, messaging().next_reference++};
}

wms::SendAck::Response send_ack(const wms::SendAck::Request& body) {
  // erase() gives 0 for a transaction that was not open or is acknowledged already, so a second
  // acknowledgement of the same one fails.
  if (messaging().unacknowledged.erase(body.transaction) == 0) {
    return {failure(wms::kErrorInvalidTransaction)};
  }
  return {};
}

wms::RawWrite::Response raw_write(const wms::RawWrite::Request& body) {
  Store* store = store_of(body.storage);
  // An absent tag compares less than any value and so passes this check; it becomes kUnsent below.
  if (!store || body.pdu.items().empty() || body.tag > wms::Tag::kUnsent) {
    return {failure(wms::kErrorInvalidArgument)};
  }
  const auto index = store->free_index();
  if (!index) return {failure(wms::kErrorMemoryFull)};
  const auto pdu = body.pdu.items();
  store->messages[*index] = {
      body.tag.value_or(wms::Tag::kUnsent), body.format, {pdu.begin(), pdu.end()}};
  return {{}, *index};
}

wms::RawRead::Response raw_read(const wms::RawRead::Request& body) {
  Store* store = store_of(body.storage);
  if (!store) return {failure(wms::kErrorInvalidArgument)};
  const auto found = store->messages.find(body.index);
  if (found == store->messages.end()) return {failure(wms::kErrorNoEntry)};
  // The tag goes out as it stands: this request does not turn an unread message into a read one.
  wms::RawRead::Response response{{}, found->second.tag, found->second.format};
  response.pdu.assign(found->second.pdu);
  return response;
}

wms::ModifyTag::Response modify_tag(const wms::ModifyTag::Request& body) {
  Store* store = store_of(body.storage);
  if (!store || body.tag > wms::Tag::kUnsent) return {failure(wms::kErrorInvalidArgument)};
  const auto found = store->messages.find(body.index);
  if (found == store->messages.end()) return {failure(wms::kErrorNoEntry)};
  found->second.tag = body.tag;
  return {};
}

wms::Delete::Response delete_messages(const wms::Delete::Request& body) {
  Store* store = store_of(body.storage);
  if (!store) return {failure(wms::kErrorInvalidArgument)};
  // An index wins over a tag, which is then not looked at. An empty slot is an error here, unlike
  // in delete_stored().
  if (body.index) {
    return {store->messages.erase(*body.index) != 0 ? qmi::Result{} : failure(wms::kErrorNoEntry)};
  }
  // With neither an index nor a tag this empties the store. Matching no message is still a
  // success.
  std::erase_if(store->messages,
                [&body](const auto& entry) { return !body.tag || entry.second.tag == *body.tag; });
  return {};
}

wms::ListMessages::Response list_messages(const wms::ListMessages::Request& body) {
  Store* store = store_of(body.storage);
  if (!store) return {failure(wms::kErrorInvalidArgument)};
  wms::ListMessages::Response response;
  // The map is ordered, so the list comes in index order.
  for (const auto& [index, message] : store->messages) {
    if (!body.tag || message.tag == *body.tag) response.messages.push_back({index, message.tag});
  }
  return response;
}

wms::GetStoreMaxSize::Response get_store_max_size(const wms::GetStoreMaxSize::Request& body) {
  const Store* store = store_of(body.storage);
  if (!store) return {failure(wms::kErrorInvalidArgument)};
  return {{}, static_cast<uint32_t>(store->capacity), static_cast<uint32_t>(store->free_slots())};
}

// The storage is checked just for a route that stores. store_incoming() dereferences the result of
// store_of() without a test and relies on this one.
bool valid(const wms::Route& route) {
  return route.type == 0 && route.message_class < wms::kClasses &&
         route.action <= ReceiptAction::kTransferAndAck &&
         (route.action != ReceiptAction::kStoreAndNotify || store_of(route.storage));
}

wms::SetRoutes::Response set_routes(const wms::SetRoutes::Request& body) {
  const auto routes = body.routes.items();
  // All routes are judged before the first is taken over, so one bad route leaves the table
  // untouched. If two name the same class, the later one stays.
  if (!std::all_of(routes.begin(), routes.end(), valid)) {
    return {failure(wms::kErrorInvalidArgument)};
  }
  for (const wms::Route& route : routes) messaging().routes[route.message_class] = route;
  return {};
}

wms::GetRoutes::Response get_routes(const wms::GetRoutes::Request&) {
  wms::GetRoutes::Response response;
  response.routes.assign(messaging().routes);
  return response;
}

wms::GetServiceCentre::Response get_service_centre(const wms::GetServiceCentre::Request&) {
  return {{}, {messaging().centre_type}, {messaging().centre}};
}

wms::SetServiceCentre::Response set_service_centre(const wms::SetServiceCentre::Request& body) {
  const std::string_view digits = body.digits.view();
  const bool plain = !digits.empty() && digits.find_first_not_of("+0123456789") == digits.npos;
  if (!plain) return {failure(wms::kErrorInvalidArgument)};
  // "+4912" is kept as "4912". The plus does not alter the type, which changes only when the
  // request brings one.
  messaging().centre = digits.starts_with('+') ? digits.substr(1) : digits;
  if (body.type) messaging().centre_type = body.type->view();
  return {};
}

Service& start_service() {
  auto& service = *new Service(qmi::Service::kWms, "wms");
  // This handler takes the whole request because it must know which client asks; the others work
  // from the body alone.
  service.on_request<wms::SetEventReport>(set_event_report);
  service.on<wms::RegisterIndications>(
      [](const auto&) { return wms::RegisterIndications::Response{}; });
  service.on<wms::RawSend>(raw_send);
  service.on<wms::SendFromStore>(send_from_store);
  service.on<wms::SendAck>(send_ack);
  service.on<wms::RawWrite>(raw_write);
  service.on<wms::RawRead>(raw_read);
  service.on<wms::ModifyTag>(modify_tag);
  service.on<wms::Delete>(delete_messages);
  service.on<wms::ListMessages>(list_messages);
  service.on<wms::GetStoreMaxSize>(get_store_max_size);
  service.on<wms::SetRoutes>(set_routes);
  service.on<wms::GetRoutes>(get_routes);
  service.on<wms::GetServiceCentre>(get_service_centre);
  service.on<wms::SetServiceCentre>(set_service_centre);
  return service;
}

// ---- The network's side

// A message is stored with the centre's address before it, and must come back whole.
std::string store_incoming(const wms::Route& route, std::span<const uint8_t> tpdu) {
  Store& store = *store_of(route.storage);
  std::vector<uint8_t> pdu = centre_address();
  // Checked before a slot is sought, so a message that is too long sets off no notice of a full
  // memory.
  if (pdu.size() + tpdu.size() > wms::kMaxPdu) return "too long";
  const auto index = store.free_index();
  if (!index) {
    wms_service().server().broadcast(wms::MemoryFull{route.storage, wms::MessageMode::kGw});
    return "full";
  }
  pdu.insert(pdu.end(), tpdu.begin(), tpdu.end());
  // The message is in its slot before the watchers hear of it, so a client that reads the index at
  // once finds it.
  store.messages[*index] = {wms::Tag::kUnread, wms::Format::kGwPointToPoint, std::move(pdu)};
  tell_watchers(
      {.stored = wms::StoredMessage{route.storage, *index}, .mode = wms::MessageMode::kGw});
  // The notice also goes out with the message that takes the last slot: in a store of 30, the 30th
  // is stored and announced as filling it, and the 31st is refused with the same notice.
  if (store.free_slots() == 0) {
    wms_service().server().broadcast(wms::MemoryFull{route.storage, wms::MessageMode::kGw});
  }
  // deliver() recognizes success by the word "stored" at the start, so the two must change
  // together.
  return "stored " + std::to_string(static_cast<int>(route.storage)) + ' ' + std::to_string(*index);
}

std::string transfer_incoming(const wms::Route& route, std::span<const uint8_t> tpdu) {
  const uint32_t transaction = messaging().next_transaction++;
  // With kTransferOnly the client has to acknowledge. The transaction is noted before the watchers
  // are told, so that an immediate send_ack() finds it.
  const bool ack_required = route.action == ReceiptAction::kTransferOnly;
  if (ack_required) messaging().unacknowledged.insert(transaction);
  wms::TransferredMessage message{ack_required, transaction, wms::Format::kGwPointToPoint};
  // The bare TPDU, without the centre's address that a stored message has in front.
  message.pdu.assign(tpdu);
  tell_watchers({.transferred = message, .mode = wms::MessageMode::kGw});
  return "transferred " + std::to_string(transaction);
}

std::optional<host::Reply> deliver(host::Arguments& arguments) {
  uint8_t message_class = kNoClass;
  // A copy looks one word ahead without using up the arguments. If anything follows the first
  // word, that word must be the class: "1 HEX" is class 1, and a lone HEX gets kNoClass.
  host::Arguments ahead = arguments;
  ahead.word();
  if (!ahead.empty()) {
    const auto number = arguments.number<uint8_t>();
    if (!number || *number >= wms::kClasses) return std::nullopt;
    message_class = *number;
  }
  const auto tpdu = arguments.hex();
  if (!tpdu || tpdu->empty() || tpdu->size() > wms::kMaxPdu) return std::nullopt;
  const std::span bytes(reinterpret_cast<const uint8_t*>(tpdu->data()), tpdu->size());

  wms_service();
  const wms::Route& route = messaging().routes[message_class];
  switch (route.action) {
    case ReceiptAction::kDiscard:
      return host::Reply{true, "discarded"};
    case ReceiptAction::kStoreAndNotify: {
      const std::string where = store_incoming(route, bytes);
      return host::Reply{where.starts_with("stored"), where};
    }
    case ReceiptAction::kTransferOnly:
    case ReceiptAction::kTransferAndAck:
      return host::Reply{true, transfer_incoming(route, bytes)};
  }
  return host::Reply{false, "no route"};
}

std::optional<host::Reply> show_sent(host::Arguments&) {
  std::string text;
  // The exchange empties the list as it is read, so the next look shows just what was sent since.
  for (const std::string& pdu : std::exchange(messaging().sent, {})) {
    text += (text.empty() ? "" : " ") + pdu;
  }
  return host::Reply{true, text};
}

std::optional<host::Reply> show_store(host::Arguments& arguments) {
  const std::string_view name = arguments.word();
  const Store* store = name == "uim"  ? store_of(Storage::kUim)
                       : name == "nv" ? store_of(Storage::kNv)
                                      : nullptr;
  if (!store) return std::nullopt;
  std::string text;
  for (const auto& [index, message] : store->messages) {
    text += (text.empty() ? "" : " ") + std::to_string(index) + ':' +
            std::to_string(static_cast<int>(message.tag)) + ':' + hex_of(message.pdu);
  }
  return host::Reply{true, text};
}

std::optional<host::Reply> centre_command(host::Arguments& arguments) {
  if (!arguments.empty()) {
    // Goes through the request's handler, so the same check of the digits applies. The reply shows
    // the number as it is kept.
    const auto answer = set_service_centre({{arguments.word()}});
    if (!answer.result.ok()) return std::nullopt;
  }
  return host::Reply{true, messaging().centre};
}

const host::ControlCommand kCommands[] = {
    {"sms deliver", "[CLASS] HEX", deliver},
    {"sms sent", "", show_sent},
    {"sms store", "uim|nv", show_store},
    {"sms sca", "[DIGITS]", centre_command},
};

}  // namespace

Service& wms_service() {
  static Service& service = start_service();
  return service;
}

// The PDUs are copied, so the list stays valid when messages are deleted afterwards.
std::vector<StoredSms> stored_messages(Storage storage) {
  std::vector<StoredSms> listed;
  if (const Store* store = store_of(storage)) {
    for (const auto& [index, message] : store->messages) {
      listed.push_back({index, message.tag, message.pdu});
    }
  }
  return listed;
}

void mark_read(Storage storage, uint32_t index) {
  Store* store = store_of(storage);
  if (!store) return;
  const auto found = store->messages.find(index);
  // Sent and unsent messages keep their tags, and an empty slot is passed over.
  if (found != store->messages.end() && found->second.tag == wms::Tag::kUnread) {
    found->second.tag = wms::Tag::kRead;
  }
}

bool delete_stored(Storage storage, uint32_t index) {
  Store* store = store_of(storage);
  // The bound is the capacity, not the number of messages: in a store of 30, index 29 succeeds
  // even when its slot is empty, and 30 fails.
  if (!store || index >= store->capacity) return false;
  store->messages.erase(index);
  return true;
}

}  // namespace modem
