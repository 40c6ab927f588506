#define LWM2M_LOG_SOURCE "lwm2m_sms_manager"
#include "lwm2m/sms/sms_manager.h"

#include <mbedtls/platform_util.h>
#include <mbedtls/sha256.h>

#include <algorithm>
#include <array>
#include <atomic>

#include "fota/update/sms_trigger.h"
#include "kvax/fs.h"
#include "kvax/info/device_credentials.h"
#include "kvax/info/info.h"
#include "kvax/lwm2m.h"
#include "kvax/os/heap.h"
#include "kvax/os/queue.h"
#include "kvax/os/sync.h"
#include "kvax/os/task.h"
#include "kvax/pdp.h"
#include "kvax/secure_ms/credentials.h"
#include "kvax/sms.h"
#include "kvax/sms/sms.h"
#include "lwm2m/agent/config.h"
#include "lwm2m/agent/fota_flags.h"
#include "lwm2m/agent/sms_push.h"
#include "lwm2m/common/log.h"
#include "lwm2m/sms/command_sms.h"

namespace lwm2m::sms {
namespace {

constexpr uint32_t kQueueAreaBytes = 1200;
constexpr uint32_t kQueueDepth = kQueueAreaBytes / sizeof(uint32_t);
constexpr uint32_t kTaskStackSize = 32768;
constexpr uint16_t kTaskPriority = 231;
constexpr size_t kPduPieceLength = 100;
constexpr size_t kWhitelistEntriesMax = 5;
constexpr size_t kVersionMax = 64;
constexpr size_t kApnMax = 151;
constexpr uint8_t kDefaultApnClass = 1;
constexpr uint8_t kClassesWithRoutes = KVAX_SMS_CLASS_NONE + 1;
// Item 11 ends in ",1" on a personalised module, whose command key is its own.
constexpr size_t kPersonalisedMarkIndex = 33;
constexpr std::string_view kWakeUpPrefix = "FOTA_START:";
// What an update ordered by the maker's servers leaves, and the success flag it shares.

struct Manager {
  util::FixedText<kImeiLength> imei;
  util::FixedText<kVersionMax> sw_version;
  uint8_t apn_class = kDefaultApnClass;
  bool f01_accepted = false;
  kvax::Mutex command_mutex;
  kvax::Semaphore push_semaphore;
  kvax::Queue<SmsRecord*> queue;
  kvax::Task task;
  std::atomic<uint32_t> received{0};
  std::atomic<bool> counting_stopped{false};
  uint32_t messages = 0;
  uint8_t read_storage = KVAX_SMS_STORAGE_NONE;
  KVAX_SMS_HANDLE sms = nullptr;
  KVAX_PDP_HANDLE pdp = nullptr;
  KVAX_LWM2M_HANDLE lwm2m = nullptr;
};

Manager manager;

// ---- Keys

// The key lives on this stack for one message and is wiped after it.
struct ScopedKey {
  CommandKey key{};
  ~ScopedKey() { mbedtls_platform_zeroize(key.data(), key.size()); }
};

bool key_from_hex(std::string_view digits, CommandKey& key) {
  return digits.size() == 2 * key.size() && util::decode_hex(digits, key);
}

bool personalised_key(CommandKey& key) {
  auto credentials = kvax::try_make_unique<kvax::secure_ms::Lwm2m_KqVlq_bs_T>();
  if (!credentials) {
    LWM2M_ERROR("smsDecrypt: Lwm2m_KqVlq_bs_T allocation FAILED");
    return false;
  }
  const bool read = kvax::secure_ms::kq_perso_vlq_lwm2m_keys(credentials.get()) == 1 &&
                    key_from_hex(credentials->sms_psk, key);
  mbedtls_platform_zeroize(credentials.get(), sizeof *credentials);
  if (!read) LWM2M_ERROR("smsDecrypt: kq_perso_vlq_lwm2m_keys FAILED");
  return read;
}

bool derived_key(CommandKey& key) {
  const kvax::Credential derived(
      kvax_devcred_for_sms(manager.imei.empty() ? nullptr : manager.imei.c_str(), false));
  if (!derived) return false;
  std::copy_n(derived.get(), key.size(), key.begin());
  mbedtls_platform_zeroize(derived.get(), key.size());
  return true;
}

bool command_key(CommandKey& key) {
  const auto type = kvax::info_text(KVAX_INFO_TID_AND_TYPE);
  // Without the item the module counts as not personalised, and the IMEI's key is tried.
  if (!type) LWM2M_ERROR("PK VERSION FAIL");
  const bool personalised =
      type && type->size() > kPersonalisedMarkIndex && type->view()[kPersonalisedMarkIndex] == '1';
  return personalised ? personalised_key(key) : derived_key(key);
}

// ---- Command SMS

// An update by SMS is not the maker's server's: its firmware object must not report it as its own.
void remove_fota_flag_files() {
  if (kvax_fs_remove(agent::kFotaMakerFlag) == 0) kvax_fs_remove(agent::kFotaSuccessFlag);
  LWM2M_INFO("Removed FOTA_LWM2M synch files during FA1 message management");
}

bool start_sms_fota(const Plaintext& plaintext) {
  const auto fields = check_fa1(plaintext, manager.sw_version.view());
  if (!fields) return false;
  remove_fota_flag_files();
  // The flag is up before the download can end and clear it.
  fota::update::sms_fota_busy_set(true);
  if (fota::update::sms_fota_start(*fields) != 1) {
    LWM2M_ERROR("Start Fota Error");
    fota::update::sms_fota_busy_set(false);
    return false;
  }
  return true;
}

bool smsDecrypt(std::string_view encoded, CommandKind kind) {
  LWM2M_INFO("%s", texts_of(kind).incoming);
  ScopedKey key;
  if (!command_key(key.key)) return false;
  const auto plaintext = open_command(key.key, manager.imei.view(), kind, encoded);
  if (!plaintext) return false;
  LWM2M_INFO("%s", texts_of(kind).decoded);
  const bool ok = kind == CommandKind::kF01
                      ? check_f01(*plaintext, manager.imei.view(), manager.sw_version.view())
                      : start_sms_fota(*plaintext);
  if (ok) LWM2M_INFO("SMS COMPLEX CHECKED OK");
  return ok;
}

// True for a command SMS of the kind, whatever its checks gave.
bool check_command(const SmsRecord& record, CommandKind kind) {
  const std::string_view text = record.text();
  if (!is_command_sms(text, kind)) return false;
  if (!manager.command_mutex) {
    LWM2M_ERROR("Multiple FA1 protection: mtx Fail");
    manager.f01_accepted = false;
    return true;
  }
  const kvax::ScopedLock lock(manager.command_mutex);
  if (!lock) {
    LWM2M_ERROR("Multiple FA1 protection: mtx_get Fail");
    manager.f01_accepted = false;
    return true;
  }
  if (fota::update::sms_fota_busy_get()) {
    LWM2M_WARNING("Incoming SMS complex not managed: FOTA process already ongoing, try later");
    manager.f01_accepted = false;
    return true;
  }
  const bool accepted = smsDecrypt(text.substr(kCommandHeaderLength), kind);
  if (kind == CommandKind::kF01) {
    manager.f01_accepted = accepted;
  } else {
    fota::update::sms_fota_busy_set(accepted);
  }
  return true;
}

// The text spells, two hexadecimal digits a byte, "FOTA_START:" and the IMEI.
bool is_wake_up(const SmsRecord& record) {
  if (record.alphabet != Alphabet::kGsm7 || manager.imei.empty()) return false;
  std::array<uint8_t, kSenderMax> spelled{};
  const auto bytes = util::decode_hex(record.text(), spelled);
  if (!bytes) return false;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return text.starts_with(kWakeUpPrefix) && text.substr(kWakeUpPrefix.size()) == manager.imei;
}

// ---- Handling one message

void delete_stored(const SmsRecord& record) {
  if (record.storage_index < 0) {
    LWM2M_DEBUG("no need to delete SMS");
    return;
  }
  LWM2M_INFO("Delete request of stored SMS (index=%d)", static_cast<int>(record.storage_index));
  // The message goes from the storage that it was read from.
  kvax_sms_set_storage(manager.sms, record.storage);
  LWM2M_INFO(
      "kvax_sms_delete() result is %d",
      static_cast<int>(kvax_sms_delete(manager.sms, static_cast<uint32_t>(record.storage_index))));
}

void forward_push(const SmsRecord& record) {
  std::array<int, kWhitelistEntriesMax> descriptors{};
  const size_t found =
      record.sender.empty() ? 0 : agent::sms_push_match_number(record.sender.view(), descriptors);
  if (found == 0) {
    LWM2M_INFO("varlo_lwm2m_sms_push_is_whitelisted returned FALSE");
    return;
  }
  LWM2M_INFO("The number is WListed!!! %d entries", static_cast<int>(found));
  delete_stored(record);
  agent::SmsPushData type = agent::SmsPushData::kBytes;
  if (record.push_length == 0 && record.alphabet == Alphabet::kUcs2) {
    LWM2M_WARNING("UCS2 alphabet NOT SUPPORTED");
    return;
  }
  if (record.push_length == 0 &&
      (record.alphabet == Alphabet::kReserved || record.alphabet == Alphabet::kGsm7)) {
    type = agent::SmsPushData::kHexText;
  }
  const util::Bytes payload = record.data();
  LWM2M_INFO("SMS len = %d", static_cast<int>(payload.size()));
  for (size_t i = 0; i < found; ++i) {
    LWM2M_INFO("Forwarding to Entry %d: fd=%d", static_cast<int>(i), descriptors[i]);
    agent::SMS_push_add(descriptors[i], static_cast<uint8_t>(type), payload);
  }
}

void handle_record(const SmsRecord& record) {
  if (is_wake_up(record) || check_command(record, CommandKind::kF01)) {
    LWM2M_INFO("FOTA_START or F01 message");
    delete_stored(record);
    if (manager.f01_accepted) {
      LWM2M_INFO("F01 managed");
      lwm2m_sms_manager_enable_vlq_agent();
    } else {
      LWM2M_INFO("F01 not managed");
    }
    return;
  }
  if (check_command(record, CommandKind::kFa1)) {
    LWM2M_INFO("FA1 message");
    delete_stored(record);
    return;
  }
  LWM2M_INFO("NOT FOTA_START");
  forward_push(record);
}

void checkSMS() {
  for (;;) {
    const auto message = manager.queue.receive();
    if (!message) continue;
    const kvax::UniquePtr<SmsRecord> record(*message);
    if (!manager.push_semaphore.get()) {
      LWM2M_ERROR("SEM ERR.");
      continue;
    }
    LWM2M_INFO("Message arrived");
    handle_record(*record);
    LWM2M_DEBUG("checkSMS");
    manager.push_semaphore.put();
  }
}

bool create_task() {
  if (!manager.push_semaphore && !manager.push_semaphore.create_binary("smsPushSem", 1)) {
    LWM2M_ERROR("Could not init SMS event. Exit");
    return false;
  }
  if (const auto result = manager.queue.create("SMSTaskQueue", kQueueDepth); !result) {
    LWM2M_ERROR("SMSTask : Queue init failed; error %d", static_cast<int>(result.code()));
    return false;
  }
  util::FixedText<16> name;
  name.appendf("ChSMS_Task%d", static_cast<int>(manager.messages));
  const kvax::TaskOptions options{.name = name.c_str(),
                                  .priority = kTaskPriority,
                                  .stack_size = kTaskStackSize,
                                  .threshold = kTaskPriority};
  if (const auto result = manager.task.create<&checkSMS>(options); !result) {
    LWM2M_ERROR("Thread creation failed; error %d", static_cast<int>(result.code()));
    manager.queue.reset();
    return false;
  }
  return true;
}

// ---- The SMS service's events

void print_pdu(util::Bytes pdu) {
  constexpr size_t kBytesPerPiece = kPduPieceLength / 2;
  for (size_t start = 0; start < pdu.size(); start += kBytesPerPiece) {
    util::FixedText<kPduPieceLength> piece;
    for (const uint8_t byte : pdu.subspan(start, std::min(kBytesPerPiece, pdu.size() - start))) {
      piece.appendf("%02X", byte);
    }
    LWM2M_DEBUG("PDU is %s", piece.c_str());
  }
}

void log_record(const SmsRecord& record, bool is_push) {
  if (!is_push) {
    LWM2M_INFO("TEXT from %s: %.*s", record.sender.c_str(), static_cast<int>(record.text().size()),
               record.text().data());
    return;
  }
  const auto byte = [&record](size_t i) {
    return i < record.push_length ? record.user_data[i] : 0;
  };
  LWM2M_INFO("WAP Push from %s: len=%d starting with 0x%02X%02X%02X%02X", record.sender.c_str(),
             record.push_length, byte(0), byte(1), byte(2), byte(3));
}

// A decoded copy of the PDU on the task's queue.

// A message handed over is acknowledged once: by the program that takes incoming messages too, as
// it is told to, or else here.
void acknowledge(int32_t transaction) {
  if (kvax_sms_others_take_incoming(manager.sms)) {
    LWM2M_INFO("Ack left to the program, transactionID: %ld", static_cast<long>(transaction));
    return;
  }
  LWM2M_INFO(
      "Ack request res %d, transactionID: %ld",
      static_cast<int>(kvax_sms_ack(manager.sms, 1, static_cast<uint32_t>(transaction), 0, 0)),
      static_cast<long>(transaction));
}

void queue_decoded(util::Bytes pdu, uint8_t storage, int32_t index, int32_t transaction) {
  auto record = kvax::try_make_unique<SmsRecord>();
  if (!record) {
    LWM2M_ERROR("SMS record allocation failed");
    return;
  }
  record->storage_index = index;
  record->storage = storage;
  print_pdu(pdu);
  log_record(*record, pduToPayload(pdu, *record));
  if (index < 0) acknowledge(transaction);
  SMSTask(record.release());
}

void on_incoming(const KVAX_SMS_INCOMING& incoming) {
  LWM2M_INFO("## MESSAGE RECEIVED: storage %d, index %ld, PDU len %ld, transactionID: %ld",
             incoming.storage, static_cast<long>(incoming.index),
             static_cast<long>(incoming.length), static_cast<long>(incoming.transaction));
  if (!manager.counting_stopped) ++manager.received;
  if (incoming.index < 0) {
    if (!incoming.pdu) return;
    queue_decoded(util::Bytes(incoming.pdu, incoming.length), incoming.storage, -1,
                  incoming.transaction);
    return;
  }
  LWM2M_INFO("Read request of stored SMS (storage=%d,index=%d)", incoming.storage,
             static_cast<int>(incoming.index));
  manager.read_storage = incoming.storage;
  kvax_sms_set_storage(manager.sms, incoming.storage);
  kvax_sms_read(manager.sms, static_cast<uint32_t>(incoming.index));
}

void on_read(const KVAX_SMS_READ& read) {
  LWM2M_INFO("## MESSAGE READ RESP: err %d, index %ld, PDU len %ld, tag: %d", read.failed,
             static_cast<long>(read.index), static_cast<long>(read.length), read.tag);
  if (read.failed || !read.pdu) return;
  queue_decoded(util::Bytes(read.pdu, read.length), manager.read_storage,
                static_cast<int32_t>(read.index), -1);
}

void on_sms_event(void*, uint32_t event, uint32_t, void* response, void*) {
  if (!response) {
    LWM2M_ERROR("*******ERROR: event %d has resp_struct = NULL", static_cast<int>(event));
    return;
  }
  switch (event) {
    case KVAX_SMS_INCOMING_IND:
      on_incoming(*static_cast<const KVAX_SMS_INCOMING*>(response));
      return;
    case KVAX_SMS_READ_RESP:
      on_read(*static_cast<const KVAX_SMS_READ*>(response));
      return;
    case KVAX_SMS_ACK_RESP:
      LWM2M_DEBUG("ACK RESP");
      return;
    case KVAX_SMS_DELETE_RESP:
      LWM2M_DEBUG("DELETE RESP");
      return;
    default:
      LWM2M_WARNING("Unexpected callback (%d)", static_cast<int>(event));
      return;
  }
}

// ---- Enabling the maker agent

void enable_maker_agent() {
  const KVAX_LWM2M_ENABLE_PARAMS params{.mode = 0,
                                        .apn_class = manager.apn_class,
                                        .guard_request_seconds = kEnableGuardRequestSeconds,
                                        .guard_release_seconds = kEnableGuardReleaseSeconds,
                                        .read = 0};
  LWM2M_INFO("ENABLE: apnclass=%d guardRequestEventSecs=%d guardReleaseEventSecs=%d mode=%d",
             params.apn_class, params.guard_request_seconds, params.guard_release_seconds,
             params.mode);
  if (manager.lwm2m && kvax_lwm2m_enable(manager.lwm2m, &params) == KVAX_SUCCESS) {
    LWM2M_INFO("kvax_lwm2m_enable succeeded");
  } else {
    LWM2M_ERROR("kvax_lwm2m_enable FAIL");
  }
}

void on_pdp_event(KVAX_PDP_HANDLE, uint32_t event, uint8_t cid, void*) {
  switch (event) {
    case KVAX_PDP_UP:
      LWM2M_INFO("PDPCallback event PDP is UP cid %d ", cid);
      enable_maker_agent();
      return;
    case KVAX_PDP_DOWN:
      LWM2M_INFO("PDPCallback event PDP is DOWN cid %d ", cid);
      return;
    default:
      LWM2M_WARNING("PDPCallback unknown event %d cid %d ", static_cast<int>(event), cid);
      return;
  }
}

// ---- Start

void read_identity() {
  KVAX_INFO_HANDLE info = nullptr;
  if (kvax_info_init(&info) != KVAX_SUCCESS) {
    LWM2M_ERROR("Info init FAIL");
    return;
  }
  const char* text = nullptr;
  if (kvax_info_get(info, KVAX_INFO_FACTORY_SERIAL_NUMBER, &text) == KVAX_SUCCESS && text) {
    manager.imei.assign(text);
  } else {
    LWM2M_ERROR("getImei FAIL");
  }
  if (kvax_info_get(info, KVAX_INFO_SOFTWARE_VERSION, &text) == KVAX_SUCCESS && text) {
    const std::string_view version(text);
    manager.sw_version.assign(version.substr(0, version.find("\r\n")));
  } else {
    LWM2M_ERROR("SW VERSION FAIL");
  }
  kvax_info_deinit(info);
}

void read_apn_class(const char* config_path) {
  if (!config_path) return;
  auto config = kvax::try_make_unique<agent::Lwm2mClientConfig>();
  if (config && agent::load_config(config_path, {}, *config)) manager.apn_class = config->apn_class;
}

// The routes stay as they are; writing them back makes the modem apply them to this handle too.
void refresh_routes() {
  for (uint8_t message_class = 0; message_class < kClassesWithRoutes; ++message_class) {
    uint8_t storage = 0;
    uint8_t action = 0;
    if (kvax_sms_get_route(manager.sms, message_class, &storage, &action) == KVAX_SUCCESS) {
      kvax_sms_set_route(manager.sms, message_class, storage, action);
    }
  }
}

}  // namespace

int lwm2m_sms_manager_init(const char* config_path) {
  read_identity();
  read_apn_class(config_path);
  if (!manager.command_mutex && !manager.command_mutex.create("fa1_mutex")) {
    LWM2M_ERROR("fa1_mutex init FAIL");
  }
  int result = -1;
  if (kvax_sms_init(&manager.sms, on_sms_event, nullptr) == KVAX_SUCCESS) {
    if (kvax_sms_enable_ind(manager.sms, KVAX_SMS_INCOMING_IND, 1) == KVAX_SUCCESS) result = 0;
    refresh_routes();
  } else {
    manager.sms = nullptr;
  }
  if (kvax_pdp_init(&manager.pdp, on_pdp_event, nullptr) != KVAX_SUCCESS) manager.pdp = nullptr;
  // The manager only asks; what the agent answers is of no use to it.
  const auto ignore = [](void*, uint32_t, uint32_t, void*, void*) {};
  if (!manager.lwm2m && kvax_lwm2m_init(&manager.lwm2m, ignore, nullptr) != KVAX_SUCCESS) {
    LWM2M_ERROR("kvax_lwm2m_init FAIL");
    manager.lwm2m = nullptr;
  }
  return result;
}

void lwm2m_sms_manager_enable_vlq_agent() {
  if (!manager.pdp) {
    LWM2M_ERROR("pdpHandle NOT VALID");
    return;
  }
  uint8_t cid = manager.apn_class;
  kvax_pdp_apnclass2cid(manager.pdp, manager.apn_class, &cid);
  uint8_t status = 0;
  kvax_pdp_get_status(manager.pdp, cid, &status);
  LWM2M_INFO("pdp_status for cid %d is: %d", cid, status);
  if (status == 1) {
    enable_maker_agent();
    return;
  }
  std::array<char, kApnMax + 1> apn{};
  kvax_pdp_APN_get(manager.pdp, cid, apn.data(), static_cast<uint8_t>(apn.size() - 1));
  LWM2M_INFO("activating APN %s for cid %d", apn.data(), cid);
  if (kvax_pdp_activate(manager.pdp, cid, apn.data(), "", "", KVAX_PDP_IPV4V6) != KVAX_SUCCESS) {
    LWM2M_ERROR("PDP activation of cid %d refused", cid);
  }
}

void SMSTask(SmsRecord* record) {
  kvax::UniquePtr<SmsRecord> owned(record);
  if (!manager.queue && !create_task()) return;
  LWM2M_DEBUG("SMSTask : SENDING A MESSAGE!!!");
  if (const auto result = manager.queue.send(owned.get()); !result) {
    LWM2M_ERROR("Send message to SMSTask queue failed; error %d", static_cast<int>(result.code()));
    return;
  }
  owned.release();
  LWM2M_DEBUG("Exiting startTask");
  ++manager.messages;
}

uint32_t lwm2m_sms_manager_received_count() { return manager.received; }

void lwm2m_sms_manager_reset_received_count() { manager.received = 0; }

void lwm2m_sms_manager_set_counting(bool counting) { manager.counting_stopped = !counting; }

int varlo_lwm2m_utils_sha256_oneshot(const uint8_t* data, size_t length, uint8_t* digest) {
  if ((!data && length != 0) || !digest) return -1;
  return mbedtls_sha256_ret(data, length, digest, 0) == 0 ? 0 : -1;
}

}  // namespace lwm2m::sms
