#include "kvax/ati.h"

#include "atp/parser/parser.h"
#include "atp/serial/channel.h"
#include "atp/serial/ring.h"
#include "kvax/os/sync.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("kvax_ati", KVAX_TRACE_MODULE_ATI);

using kvax::ScopedLock;

// The slot of one instance: the carrier behind its internal logical port.
struct KVAX_ATI final : atp::Carrier {
 public:
  constexpr KVAX_ATI(uint16_t identifier, uint8_t instance)
      : identifier_(identifier), instance_(instance) {}

  uint16_t identifier() const { return identifier_; }
  uint8_t instance() const { return instance_; }
  bool is_open() const { return callback_ != nullptr; }

  bool open(const VsdPortPair& ports, KVAX_IND_CALLBACK callback, void* user);
  bool close();
  bool send_command(util::Bytes bytes);
  size_t read_response(util::MutableBytes buffer);

  size_t transmit(util::Bytes bytes) override;
  size_t transmit_room() const override;
  size_t receive(util::MutableBytes buffer) override;
  void resume() override;
  int32_t set_online(bool online) override { return kvax_ati_online_mode(online); }
  int32_t set_running(bool running) override { return kvax_ati_running_state(running); }

 private:
  static constexpr size_t kRingSize = KVAX_ATI_BUFFER_MAX + 1;

  VSD_LPORT_E logical_port() const { return static_cast<VSD_LPORT_E>(VSD_LPORT_ATI0 + instance_); }
  bool echoes() const;
  // -1 and no event when the state is what it was.
  int32_t kvax_ati_running_state(bool running);
  int32_t kvax_ati_online_mode(bool online);
  void release();
  void signal(uint32_t event, uint32_t size = 0, void* data = nullptr) {
    if (callback_) callback_(this, event, size, data, user_);
  }

  uint16_t identifier_;
  uint8_t instance_;
  VSD_UPORT_E user_port_ = VSD_UPORT_NULL;
  VSD_LPORT_E host_port_ = HW_ASC_NULL;  // Gets the user port back at the close.

  // Also held during the callback, so that none is under way after a close.
  kvax::StaticMutex mutex_;
  KVAX_IND_CALLBACK callback_ = nullptr;
  void* user_ = nullptr;
  bool running_ = false;
  bool online_ = false;
  atp::Ring commands_;
  atp::Ring responses_;
};

namespace {

constinit KVAX_ATI slots[] = {
    {0, 0}, {1, 1}, {2, 2}, {KVAX_ATI_INSTANCE_3, 3}, {KVAX_ATI_INSTANCE_4, 4},
};

constinit kvax::StaticMutex opening_mutex;

// An identifier counts as 16 bits, whether it comes signed or not.
KVAX_ATI* slot_of(int32_t identifier) {
  for (KVAX_ATI& slot : slots) {
    if (slot.identifier() == static_cast<uint16_t>(identifier)) return &slot;
  }
  return nullptr;
}

bool is_open_slot(KVAX_ATI_HANDLE handle) {
  for (const KVAX_ATI& slot : slots) {
    if (&slot == handle) return slot.is_open();
  }
  return false;
}

KVAX_ATP_HANDLE parser() {
  KVAX_ATP_HANDLE handle = nullptr;
  kvax_atp_get_atp_handle(&handle);
  return handle;
}

}  // namespace

bool KVAX_ATI::open(const VsdPortPair& ports, KVAX_IND_CALLBACK callback, void* user) {
  user_port_ = ports.user;
  host_port_ = kvax_vsd_get_lport(user_port_);
  // A raw transfer has detached the port, and will attach it again.
  if (host_port_ == HW_ASC_NULL && atp::Channel::find(ports.logical)) {
    KVAX_TRACE_ERROR("kvax_ati_init: detach ERROR");
    return false;
  }
  if (!commands_.allocate(kRingSize) || !responses_.allocate(kRingSize)) {
    release();
    return false;
  }
  running_ = online_ = false;
  user_ = user;
  callback_ = callback;
  atp::provide_carrier(logical_port(), this);
  if (VSD_Attach(user_port_, logical_port()) == 0) return true;

  KVAX_TRACE_ERROR("kvax_ati_init: attach ERROR");
  VSD_Reattach(user_port_, host_port_);
  release();
  return false;
}

bool KVAX_ATI::close() {
  if (VSD_Attach(user_port_, HW_ASC_NULL) != 0) {
    KVAX_TRACE_ERROR("kvax_ati_deinit: detach ERROR");
    return false;
  }
  if (VSD_Reattach(user_port_, host_port_) != 0) {
    KVAX_TRACE_ERROR("kvax_ati_deinit: reattach ERROR");
    return false;
  }
  release();
  return true;
}

void KVAX_ATI::release() {
  atp::provide_carrier(logical_port(), nullptr);
  const ScopedLock lock(mutex_);
  callback_ = nullptr;
  commands_.reset();
  responses_.reset();
}

// ---- The opener's side

bool KVAX_ATI::echoes() const {
  bool on = false;
  return !online_ && kvax_atp_get_echo(parser(), instance_, &on) == KVAX_SUCCESS && on;
}

bool KVAX_ATI::send_command(util::Bytes bytes) {
  const bool echo = echoes();
  const ScopedLock lock(mutex_);
  if (!attached() || bytes.size() > commands_.free()) return false;
  commands_.write(bytes);
  if (echo) transmit(bytes);
  indicate(VSD_IT_RX_DATA, commands_.held());
  return true;
}

size_t KVAX_ATI::read_response(util::MutableBytes buffer) {
  const ScopedLock lock(mutex_);
  const bool was_full = responses_.free() == 0;
  const size_t count = responses_.read(buffer);
  // Not for every read: one who reads byte by byte would flood the parser's queue.
  if (count != 0 && (was_full || responses_.held() == 0)) indicate(VSD_IT_SENT);
  return count;
}

// ---- The parser's side

size_t KVAX_ATI::transmit(util::Bytes bytes) {
  const ScopedLock lock(mutex_);
  const size_t written = responses_.write(bytes);
  auto count = static_cast<uint16_t>(written);
  if (count != 0) signal(KVAX_ATI_EVT_RX_DATA, sizeof count, &count);
  return written;
}

size_t KVAX_ATI::transmit_room() const {
  const ScopedLock lock(mutex_);
  return responses_.free();
}

size_t KVAX_ATI::receive(util::MutableBytes buffer) {
  const ScopedLock lock(mutex_);
  return commands_.read(buffer);
}

void KVAX_ATI::resume() {
  const ScopedLock lock(mutex_);
  if (commands_.held() != 0) indicate(VSD_IT_RX_DATA, commands_.held());
}

int32_t KVAX_ATI::kvax_ati_running_state(bool running) {
  const ScopedLock lock(mutex_);
  if (std::exchange(running_, running) == running) return -1;
  signal(running ? KVAX_ATI_EVT_RUNNING : KVAX_ATI_EVT_IDLE);
  return 0;
}

int32_t KVAX_ATI::kvax_ati_online_mode(bool online) {
  const ScopedLock lock(mutex_);
  if (std::exchange(online_, online) == online) return -1;
  const uint32_t mode = online ? KVAX_ATI_EVT_ONLINE : KVAX_ATI_EVT_CMD_MODE;
  signal(std::exchange(running_, false) ? mode | KVAX_ATI_EVT_IDLE : mode);
  return 0;
}

// ---- The API

KVAX_RESULT_E kvax_ati_init(KVAX_ATI_HANDLE* handle, int32_t instance, KVAX_IND_CALLBACK callback,
                            void* user) {
  KVAX_ATI* slot = slot_of(instance);
  if (!slot || !handle) {
    KVAX_TRACE_ERROR("kvax_ati_init: invalid atInstance");
    return KVAX_BAD_ARGUMENT;
  }
  VsdPortPair ports{};
  if (kvax_atp_get_port_map(parser(), slot->instance(), &ports.user, &ports.logical) !=
          KVAX_SUCCESS ||
      ports.user == VSD_UPORT_NULL) {
    KVAX_TRACE_ERROR("kvax_ati_init: atInstance %d is not available in current PORTCFG",
                     static_cast<int>(instance));
    return KVAX_BAD_ARGUMENT;
  }
  if (!callback) {
    KVAX_TRACE_ERROR("kvax_ati_init: callback function not set");
    return KVAX_BAD_ARGUMENT;
  }
  const ScopedLock lock(opening_mutex);
  if (slot->is_open() || !slot->open(ports, callback, user)) return KVAX_FAILURE;
  *handle = slot;
  return KVAX_SUCCESS;
}

KVAX_RESULT_E kvax_ati_deinit(KVAX_ATI_HANDLE handle) {
  const ScopedLock lock(opening_mutex);
  if (!is_open_slot(handle)) return KVAX_BAD_ARGUMENT;
  return handle->close() ? KVAX_SUCCESS : KVAX_FAILURE;
}

KVAX_RESULT_E kvax_ati_send_cmd(KVAX_ATI_HANDLE handle, const void* data, size_t size) {
  if (!handle || !data || size == 0) return KVAX_BAD_ARGUMENT;
  const util::Bytes bytes(static_cast<const uint8_t*>(data), size);
  return is_open_slot(handle) && handle->send_command(bytes) ? KVAX_SUCCESS : KVAX_FAILURE;
}

int32_t kvax_ati_rcv_resp(KVAX_ATI_HANDLE handle, void* buffer, size_t size) {
  if (!buffer || !is_open_slot(handle)) return 0;
  return static_cast<int32_t>(handle->read_response({static_cast<uint8_t*>(buffer), size}));
}

namespace kvax::ati {

bool drives_instance(uint16_t instance) {
  for (const KVAX_ATI& slot : slots) {
    if (slot.instance() == instance) return slot.is_open();
  }
  return false;
}

}  // namespace kvax::ati
