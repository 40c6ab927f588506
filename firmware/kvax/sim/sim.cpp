// The remote-SIM client: the modem's card requests become events of the current handle, and the
// program's answers go back to the modem.

#include "kvax/sim/sim.h"

#include <algorithm>
#include <cstring>

#include "kvax/crypto.h"
#include "kvax/fs.h"
#include "kvax/list/handle_table.h"
#include "kvax/os/sync.h"
#include "kvax/os/task.h"
#include "kvax/qmi/qmi.h"
#include "kvax/qmi/session.h"
#include "kvax/trace/trace.h"
#include "platform/qmi/remote_sim.h"

KVAX_TRACE_SOURCE("kvax_sim", KVAX_TRACE_MODULE_SIM);

namespace kvax::sim {
namespace {

namespace rsim = qmi::remote_sim;

constexpr uint8_t kCardSlot = 1;
constexpr uint8_t kWatchdogSlot = 0;
constexpr uint32_t kWatchdogMax = 255;
constexpr uint32_t kWatchdogDefault = 130;
constexpr size_t kWatchdogDigits = 3;
constexpr const char* kWatchdogFile = "wd_sim";
constexpr uint8_t kWatchdogTag[] = {'W', 'D', 'O', 'G'};
constexpr uint32_t kConnectDelayMs = 500;
constexpr size_t kCryptoChunk = 960;
// The modem's AT-parser service waits this long for the program's answer, then gets 0.
constexpr uint32_t kCryptoAnswerMs = 30'000;

struct Card {
  bool connect();

  KVAX_IND_CALLBACK callback;
  void* context;
  QmiClient client;
  Buffer apdu_event;  // A KVAX_SIM_COMMAND_APDU, from the first command on.
};

constinit HandleTable<Card> cards;
Card* current = nullptr;  // Under the table's lock.
std::atomic<uint32_t> apdu_id = 0;
InFlightCount requests_in_flight = 0;

// One exchange at a time; the AT service waits in it until the program answers.
struct CryptoExchange {
  StaticMutex running;
  Buffer data;
  Buffer answer;
  Semaphore* waiting = nullptr;
  int8_t result = 0;
};
constinit CryptoExchange exchange;
constinit StaticMutex answer_lock;  // Guards `waiting`, `answer` and `result`.

HandleTable<Card>::Use find(KVAX_SIM_HANDLE handle) {
  auto card = cards.find(handle);
  if (!card) KVAX_TRACE_ERROR("kvax_sim: unknown handle");
  return card;
}

template <typename M>
KVAX_RESULT_E send(const Card& card, const typename M::Request& body) {
  const auto traced = [](const typename M::Response* response) {
    KVAX_TRACE_LOG("remote SIM answer 0x%02X result %d", M::kId,
                   response ? response->result.status : -1);
    --requests_in_flight;
  };
  const qmi::Error error =
      kvax_qmi_send_msg_async<M>(card.client, body, traced, requests_in_flight);
  return error == qmi::Error::kNone ? KVAX_SUCCESS : KVAX_FAILURE;
}

KVAX_RESULT_E send_watchdog(const Card& card, uint32_t value) {
  const uint8_t limited = static_cast<uint8_t>(std::clamp<uint32_t>(value, 1, kWatchdogMax));
  rsim::Event::Request body{rsim::CardEvent::kConnectionUnavailable, kWatchdogSlot, rsim::Atr{}};
  body.atr->assign(kWatchdogTag);
  body.atr->push_back(limited);
  return send<rsim::Event>(card, body);
}

KVAX_RESULT_E send_reset(const Card& card) {
  return send<rsim::Event>(card, {rsim::CardEvent::kCardReset, kCardSlot, rsim::Atr{}});
}

// Up to three decimal digits; what follows them, or the first other character, ends the value.
uint32_t stored_watchdog() {
  const int32_t file = kvax_fs_open(kWatchdogFile, KVAX_O_RDONLY);
  if (file < 0) return kWatchdogDefault;
  uint32_t value = 0;
  char digit = 0;
  for (size_t i = 0; i < kWatchdogDigits && kvax_fs_read(file, &digit, 1) == 1; ++i) {
    if (digit < '0' || digit > '9') break;
    value = value * 10 + static_cast<uint32_t>(digit - '0');
  }
  kvax_fs_close(file);
  return value;
}

// ---- Indications: only the current handle's client passes them on.

Card* current_for(void* user) {
  const ScopedLock lock(cards);
  return user == current ? current : nullptr;
}

void on_command_apdu(Card& card, const rsim::CommandApdu& command) {
  apdu_id = command.apdu_id;
  const auto apdu = command.apdu.items();
  KVAX_SIM_COMMAND_APDU record{static_cast<uint32_t>(apdu.size())};
  std::copy(apdu.begin(), apdu.end(), record.apdu);
  kvax_sim_sendInd(&card, KVAX_SIM_COMMAND_APDU_IND, &record);
}

void on_connect(Card& card) {
  sleep_ms(kConnectDelayMs);  // The modem takes that long before it can use the card.
  if (!current_for(&card)) return;
  kvax_sim_sendInd(&card, KVAX_SIM_CONNECTED_IND, nullptr);
  send_reset(card);
}

void kvax_sim_indication(const qmi::Indication& indication, void* user) {
  Card* card = current_for(user);
  if (!card) return;
  if (const auto* command = indication.as<rsim::CommandApdu>())
    return on_command_apdu(*card, *command);
  if (indication.as<rsim::Connect>()) return on_connect(*card);
  if (indication.as<rsim::CardPowerUp>()) {
    send_reset(*card);
    return;
  }
  if (indication.as<rsim::Disconnect>() || indication.as<rsim::CardPowerDown>() ||
      indication.as<rsim::CardReset>()) {
    return KVAX_TRACE_LOG("remote SIM indication 0x%02X", indication.id);
  }
  KVAX_TRACE_LOG("remote SIM indication 0x%02X not handled", indication.id);
}

bool Card::connect() {
  return client.connect(QmiClientType::kRemoteSim, kvax_sim_indication, this);
}

// ---- The crypto exchange

// The data arrive encrypted with the key the host agreed with the AT service; the program acting
// as the card gets them in the clear. The IV chains from one chunk to the next, so the chunks
// decrypt as one run. Data that fail to decrypt are not handed over.
bool decrypt_chunk(uint8_t* chunk, size_t size, KVAX_CRYPTO_HANDLE context, KVAX_CRYPTO_IV& iv) {
  if (kvax_crypto_aes_cbc_encdec(context, KVAX_CRYPTO_DECRYPT, chunk, chunk,
                                 static_cast<uint32_t>(size), &iv) == KVAX_SUCCESS) {
    return true;
  }
  KVAX_TRACE_ERROR("kvax_sim_sendCrypto: decryption failed");
  return false;
}

bool read_exchange_data(const char* file, uint32_t length, bool cipher, const void* cipher_args,
                        void* crypto_context) {
  KVAX_CRYPTO_IV iv{};
  if (cipher_args) std::memcpy(&iv, cipher_args, sizeof iv);
  const auto context = static_cast<KVAX_CRYPTO_HANDLE>(crypto_context);
  const int32_t descriptor = file ? kvax_fs_open(file, KVAX_O_RDONLY) : -1;
  if (descriptor < 0) return false;
  Buffer data;
  bool whole = data.allocate(length);
  for (uint32_t done = 0; whole && done < length;) {
    const size_t chunk = std::min<size_t>(kCryptoChunk, length - done);
    uint8_t* at = data.data() + done;
    whole = kvax_fs_read(descriptor, at, chunk) == static_cast<int32_t>(chunk) &&
            (!cipher || decrypt_chunk(at, chunk, context, iv));
    done += static_cast<uint32_t>(chunk);
  }
  kvax_fs_close(descriptor);
  if (whole) exchange.data = std::move(data);
  return whole;
}

// The answer is copied: the exchange's caller reads it after the program has moved on.
void end_exchange(const uint8_t* answer, uint16_t length, int8_t result) {
  const ScopedLock lock(answer_lock);
  if (!exchange.waiting) return;
  if (!answer || length == 0 || !exchange.answer.assign({answer, length})) {
    exchange.answer.reset();
    exchange.result = 0;
  } else {
    exchange.answer[0] = static_cast<uint8_t>(length);
    exchange.result = result;
  }
  exchange.waiting->put();
  exchange.waiting = nullptr;
}

}  // namespace
}  // namespace kvax::sim

using namespace kvax;
using namespace kvax::sim;

KVAX_RESULT_E kvax_sim_init(KVAX_SIM_HANDLE* handle, KVAX_IND_CALLBACK callback, void* context) {
  // The newest handle takes the card's indications, and a failed add leaves it with none.
  const auto take_indications = [](Card* added) { current = added; };
  const Opening opening =
      open_session(cards, handle, callback, context, Callback::kRequired, take_indications);
  if (opening != Opening::kOpened && opening != Opening::kNotAdded) {
    KVAX_TRACE_ERROR("Error: SIM not initialized.");
  }
  return kvax_result(opening);
}

// An exchange that waits for the handle's program ends without an answer.
KVAX_RESULT_E kvax_sim_deinit(KVAX_SIM_HANDLE handle) {
  const ScopedLock lock(cards);
  if (!handle || !cards.contains(handle)) return KVAX_FAILURE;
  if (handle == current) {
    current = nullptr;
    end_exchange(nullptr, 0, 0);
  }
  return cards.remove(handle) ? KVAX_SUCCESS : KVAX_FAILURE;
}

KVAX_RESULT_E kvax_sim_send_apdu(KVAX_SIM_HANDLE, const uint8_t*, uint16_t) { return KVAX_SUCCESS; }

KVAX_RESULT_E kvax_sim_send_remote_apdu_resp(KVAX_SIM_HANDLE handle, uint8_t, uint8_t,
                                             const uint8_t* apdu, uint16_t length, uint8_t) {
  const auto card = find(handle);
  if (!card || !apdu || length > KVAX_SIM_MAX_RESPONSE_APDU) return KVAX_FAILURE;
  rsim::Apdu::Request body{
      .status = 0, .slot = kCardSlot, .apdu_id = apdu_id, .total_size = length};
  body.segment.assign({apdu, length});
  return send<rsim::Apdu>(*card, body);
}

KVAX_RESULT_E kvax_sim_select_sim(KVAX_SIM_HANDLE handle, uint8_t connect) {
  const auto card = find(handle);
  if (!card || send_watchdog(*card, stored_watchdog()) != KVAX_SUCCESS) return KVAX_FAILURE;
  const auto event = connect == 1 ? rsim::CardEvent::kConnectionAvailable
                                  : rsim::CardEvent::kConnectionUnavailable;
  return send<rsim::Event>(*card, {event, kCardSlot});
}

KVAX_RESULT_E kvax_sim_send_remote_reset_req(KVAX_SIM_HANDLE handle) {
  const auto card = find(handle);
  return card ? send_reset(*card) : KVAX_FAILURE;
}

KVAX_RESULT_E kvax_sim_watchdog(KVAX_SIM_HANDLE handle, uint32_t value) {
  const auto card = find(handle);
  return card ? send_watchdog(*card, value) : KVAX_FAILURE;
}

KVAX_RESULT_E kvax_sim_send_crypto_resp(KVAX_SIM_HANDLE, const uint8_t* answer, uint16_t length,
                                        int8_t result) {
  end_exchange(answer, length, result);
  return KVAX_SUCCESS;
}

// The table stays locked while the callback hands the event on, so the handle cannot end under it.
void kvax_sim_sendInd(KVAX_SIM_HANDLE handle, uint32_t event, const void* record) {
  const ScopedLock lock(cards);
  const auto card = find(handle);
  if (!card) return;
  KVAX_TRACE_LOG("kvax_sim_callback_priv %u", static_cast<unsigned>(event));
  switch (event) {
    case KVAX_SIM_COMMAND_APDU_IND: {
      if (card->apdu_event.empty() && !card->apdu_event.allocate(sizeof(KVAX_SIM_COMMAND_APDU))) {
        return KVAX_TRACE_ERROR("command APDU dropped: no memory");
      }
      std::memcpy(card->apdu_event.data(), record, sizeof(KVAX_SIM_COMMAND_APDU));
      return card->callback(card.get(), event, sizeof(KVAX_SIM_COMMAND_APDU),
                            card->apdu_event.data(), card->context);
    }
    case KVAX_SIM_CONNECTED_IND:
    case KVAX_SIM_AT_REQUEST_IND:
    case KVAX_SIM_AT_OTHER_IND:
      return card->callback(card.get(), event, 0, nullptr, card->context);
    case KVAX_SIM_CRYPTO_IND:
      return card->callback(card.get(), event, sizeof(KVAX_SIM_CRYPTO_REQUEST),
                            const_cast<void*>(record), card->context);
    default:
      return;
  }
}

KVAX_RESULT_E kvax_sim_at_ind(uint32_t value) {
  KVAX_SIM_HANDLE handle = nullptr;
  {
    const ScopedLock lock(cards);
    handle = current;
  }
  if (!handle) return KVAX_FAILURE;
  kvax_sim_sendInd(handle, value == 1 ? KVAX_SIM_AT_REQUEST_IND : KVAX_SIM_AT_OTHER_IND, nullptr);
  return KVAX_SUCCESS;
}

int8_t kvax_sim_sendCrypto(const char* file, uint32_t length, bool cipher, const void* cipher_args,
                           void* crypto_context, const uint8_t** answer, uint8_t* first_byte) {
  const ScopedLock one_at_a_time(exchange.running);
  if (!read_exchange_data(file, length, cipher, cipher_args, crypto_context)) return 0;
  KVAX_SIM_HANDLE handle = nullptr;
  {
    const ScopedLock lock(cards);
    handle = current;
  }
  if (!handle) return 0;

  Semaphore answered;
  if (!answered.create("SimCrypto")) return 0;
  {
    const ScopedLock lock(answer_lock);
    exchange.waiting = &answered;
    exchange.result = 0;
  }
  const KVAX_SIM_CRYPTO_REQUEST request{length, exchange.data.data()};
  kvax_sim_sendInd(handle, KVAX_SIM_CRYPTO_IND, &request);
  const bool in_time = answered.get(ms_to_ticks(kCryptoAnswerMs)).ok();

  const ScopedLock lock(answer_lock);
  if (!in_time) {
    KVAX_TRACE_ERROR("kvax_sim: no crypto answer in time");
    exchange.waiting = nullptr;
    exchange.answer.reset();
    exchange.result = 0;
  }
  if (answer) *answer = exchange.answer.empty() ? nullptr : exchange.answer.data();
  if (first_byte) *first_byte = exchange.answer.empty() ? 0 : exchange.answer[0];
  return exchange.result;
}
