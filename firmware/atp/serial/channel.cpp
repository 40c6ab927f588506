#include "atp/serial/channel.h"

#include "kvax/os/queue.h"
#include "kvax/os/task.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("tal_asc", KVAX_TRACE_MODULE_GENERAL);

namespace atp {
namespace {

using kvax::ScopedLock;

constexpr size_t kReceiveRingSize = 8192;
constexpr size_t kTransmitRingSize = 4096;
constexpr size_t kWorkBufferSize = 8192;
// What the device is given at a time. Room in the ring comes back a piece at a time, so a writer
// that waits for a slow host gets room again after half a second at 9600 bit/s, not four.
constexpr size_t kTransmitPiece = 512;
constexpr uint32_t kQueueLength = 100;
constexpr kvax::TaskOptions kTask = {.name = "HW_ASC_Main", .priority = 231, .stack_size = 0x8000};

constinit Channel channels[] = {Channel(HW_ASC0), Channel(HW_ASC1), Channel(HW_ASC_USB0),
                                Channel(HW_ASC_USB1)};

}  // namespace

struct Channel::Message {
  Work work;
  Source source;
  Channel* channel;
};

struct Channel::Server {
  kvax::Queue<Message> queue;
  kvax::Buffer work_buffer;
  kvax::Task task;
};

constinit Channel::Server Channel::server_;

Channel* Channel::find(VSD_LPORT_E port) {
  if (port < HW_ASC0 || port > HW_ASC_USB1) return nullptr;
  Channel& channel = channels[port - HW_ASC0];
  return channel.device_.is_open() ? &channel : nullptr;
}

// ---- The task

bool Channel::start_server() {
  if (server_.task) return true;
  if (const auto made = server_.queue.create("HW_ASC_Main_Queue", kQueueLength); !made) {
    KVAX_TRACE_ERROR("HW_ASC : Queue init failed; error %d", made.code());
    return false;
  }
  if (!server_.work_buffer.allocate(kWorkBufferSize)) {
    KVAX_TRACE_ERROR("HW_ASC_Init : unable to alloc work buffer");
    return false;
  }
  KVAX_TRACE_DEBUG("HW_ASC : Create Task size %d", static_cast<int>(kTask.stack_size));
  if (const auto made = server_.task.create<HW_ASC_Main>(kTask); !made) {
    KVAX_TRACE_ERROR("HW_ASC : Thread creation failed; error %d", made.code());
    return false;
  }
  KVAX_TRACE_DEBUG("HW_ASC : Thread creation");
  return true;
}

void Channel::HW_ASC_Main() {
  for (;;) {
    const auto message = server_.queue.receive();
    if (!message) continue;
    KVAX_TRACE_DEBUG("HW_ASC_Main MsgId: %d", static_cast<int>(message->work));
    Channel& channel = *message->channel;
    channel.is_queued(message->work, message->source) = false;
    switch (message->work) {
      case Work::kReceive:
        channel.HW_ASC_ProcessRx(message->source);
        break;
      case Work::kTransmit:
        channel.HW_ASC_ProcessTx(message->source);
        break;
      case Work::kTaken:
        channel.tell_writer_of_reading();
        break;
    }
    KVAX_TRACE_DEBUG("HW_ASC_Main MsgId: %d end", static_cast<int>(message->work));
  }
}

std::atomic<bool>& Channel::is_queued(Work work, Source source) {
  const auto row = static_cast<size_t>(work) - static_cast<size_t>(Work::kReceive);
  return queued_[2 * row + static_cast<size_t>(source)];
}

// A message that is in the queue stands for any more of its kind. So the queue never fills: no
// flood on one port can cost another its notification, and nobody waits for room. 0, or the error
// of the queue.
int32_t Channel::post(Work work, Source source) {
  if (is_queued(work, source).exchange(true)) return 0;
  const auto sent = server_.queue.send({work, source, this});
  if (sent) return 0;
  is_queued(work, source) = false;
  return sent.code();
}

// What a driver reports, or the task for a driver that will report no more.
void Channel::post_for_driver(Work work) {
  const int32_t error = post(work, Source::kDriver);
  if (error == 0) return;
  if (device_.is_uart()) {
    KVAX_TRACE_ERROR("Send UART message to ATP queue failed; error %d", error);
  } else {
    KVAX_TRACE_ERROR("Send USB message to ATP queue failed; error %d", error);
  }
}

// A kick asks the task to look again, without waiting for the driver.
void Channel::HW_ASC_Kick(Work work) {
  const int32_t error = post(work, Source::kKick);
  if (work == Work::kReceive) {
    if (error != 0) return KVAX_TRACE_ERROR("Rx from HW_ASC_Kick failed; error %d", error);
    return KVAX_TRACE_DEBUG("Rx Kick SUCCESS");
  }
  if (error != 0) return KVAX_TRACE_ERROR("Tx from HW_ASC_Kick failed; error %d", error);
  KVAX_TRACE_DEBUG("Tx Kick SUCCESS");
}

void Channel::on_device_event(VSD_LPORT_E number, TalIo::Event event) {
  Channel& channel = channels[number - HW_ASC0];
  if (event == TalIo::Event::kSent) return channel.post_for_driver(Work::kTransmit);
  if (event == TalIo::Event::kTaken) return channel.post_for_driver(Work::kTaken);
  if (const auto borrower = channel.borrower_) return borrower();
  channel.post_for_driver(Work::kReceive);
}

int32_t Channel::open() {
  if (device_.is_open()) return 0;
  if (!start_server() || !receive_ring_.allocate(kReceiveRingSize) ||
      !transmit_ring_.allocate(kTransmitRingSize)) {
    return kHwAscNoMemory;
  }
  if (!device_.TalIoOpen(on_device_event)) {
    receive_ring_.reset();
    transmit_ring_.reset();
    return kHwAscOpenFailed;
  }
  HW_ASC_Rx_Resume();  // For input that came before the callback was set.
  return 0;
}

// ---- Receiving

void Channel::HW_ASC_ProcessRx(Source source) {
  if (source == Source::kKick) armed_ = true;
  if (borrower_) return;
  if (!attached()) {
    KVAX_TRACE_DEBUG("HW_ASC_ProcessRx: detached low port: drop data");
    return discard_input();
  }
  if (armed_) return take_input();

  KVAX_TRACE_DEBUG("HW_ASC_ProcessRx triggered by callback, but waiting for kick");
  if (running_ && !online_ && !prompt_open_) {
    KVAX_TRACE_DEBUG("command mode: drop data");
    discard_input();
  }
}

void Channel::take_input() {
  ScopedLock lock(rings_mutex_);
  const util::MutableBytes room = server_.work_buffer.span().first(receive_ring_.free());
  if (room.empty()) KVAX_TRACE_WARNING("HW_ASC_ProcessRx: no free space on RX circular buffer");
  const util::Bytes input = room.first(device_.TalIoRead(room));
  receive_ring_.write(input);
  const size_t waiting = receive_ring_.held();
  lock.unlock();

  if (!online_ && config_.echo == VsdPortConfig::Echo::kOn) HW_ASC_Tx(input);
  if (waiting == 0) return;
  armed_ = false;
  indicate(VSD_IT_RX_DATA, waiting);
  if (online_ && std::find(input.begin(), input.end(), watch_character_) != input.end()) {
    indicate(VSD_IT_FOC_CHAR);
  }
}

// One buffer at a time, so that a host which never pauses does not keep the task for itself.
void Channel::discard_input() {
  if (device_.TalIoRead(server_.work_buffer) == kWorkBufferSize) post_for_driver(Work::kReceive);
}

size_t Channel::receive(util::MutableBytes buffer) { return HW_ASC_Rx(buffer); }

size_t Channel::HW_ASC_Rx(util::MutableBytes buffer) {
  const ScopedLock lock(rings_mutex_);
  return receive_ring_.read(buffer);
}

size_t Channel::received() const {
  const ScopedLock lock(rings_mutex_);
  return receive_ring_.held();
}

void Channel::resume() { HW_ASC_Rx_Resume(); }

// The reader has taken what the ring held and wants to hear of the next input.
void Channel::HW_ASC_Rx_Resume() {
  KVAX_TRACE_DEBUG("HW_ASC_Rx_Resume[%d]", device_.channel());
  HW_ASC_Kick(Work::kReceive);
}

void Channel::lend_input(void (*reader)()) {
  borrower_ = reader;
  // What came earlier is not the reader's, and a device that is left unread may not call again.
  constexpr size_t kStalePiece = 256;
  std::array<uint8_t, kStalePiece> stale;
  for (size_t total = 0; total < kWorkBufferSize; total += stale.size()) {
    if (device_.TalIoRead(stale) < stale.size()) break;
  }
}

// ---- Transmitting

void Channel::HW_ASC_ProcessTx(Source source) {
  if (source == Source::kKick && transmit_busy_) {
    return KVAX_TRACE_DEBUG("triggered by kick, but waiting for callback: do nothing");
  }
  ScopedLock lock(rings_mutex_);
  const util::MutableBytes buffer = server_.work_buffer.span().first(kTransmitPiece);
  const util::Bytes chunk = buffer.first(transmit_ring_.read(buffer));
  transmit_busy_ = !chunk.empty();
  const bool room_again = !chunk.empty() && std::exchange(writer_found_it_full_, false);
  lock.unlock();

  if (!chunk.empty()) {
    const size_t written = device_.TalIoWrite(chunk);
    if (written < chunk.size()) {
      KVAX_TRACE_ERROR("HW_ASC_ProcessTx: dropping [%d] Bytes",
                       static_cast<int>(chunk.size() - written));
    }
    // A writer that waits for room learns that the host has taken some: it is reading.
    if (room_again) indicate(VSD_IT_SENT);
    // A device that took nothing reports nothing.
    if (written == 0) post_for_driver(Work::kTransmit);
    return;
  }
  KVAX_TRACE_DEBUG("no other data to read, send indication VSD_IT_SENT");
  indicate(VSD_IT_SENT);
}

// The host takes bytes of what the device holds, so slowly that the device may hold the same
// piece for longer than a writer waits: a writer that found the ring full hears that the host
// reads, although no room has come yet.
void Channel::tell_writer_of_reading() {
  ScopedLock lock(rings_mutex_);
  const bool waited = writer_found_it_full_;
  lock.unlock();
  if (waited) indicate(VSD_IT_SENT);
}

size_t Channel::transmit(util::Bytes bytes) { return HW_ASC_Tx(bytes); }

size_t Channel::HW_ASC_Tx(util::Bytes bytes) {
  if (bytes.empty()) return 0;
  const size_t queued = HW_ASC_QueueWrite(bytes);
  if (queued < bytes.size()) {
    KVAX_TRACE_ERROR("HW_ASC_Tx: dropping [%d] Bytes", static_cast<int>(bytes.size() - queued));
  }
  return queued;
}

// Only the transmit ring is written from outside the task; the task fills the receive ring itself.
size_t Channel::HW_ASC_QueueWrite(util::Bytes bytes) {
  ScopedLock lock(rings_mutex_);
  const size_t queued = transmit_ring_.write(bytes);
  if (transmit_ring_.free() == 0) writer_found_it_full_ = true;
  lock.unlock();
  HW_ASC_Kick(Work::kTransmit);
  return queued;
}

size_t Channel::transmit_room() const {
  const ScopedLock lock(rings_mutex_);
  return transmit_ring_.free();
}

bool Channel::transmit_empty() const {
  const ScopedLock lock(rings_mutex_);
  return transmit_ring_.held() == 0 && !transmit_busy_;
}

// ---- Settings and state

int32_t Channel::set_online(bool online) {
  online_ = online;
  return 0;
}

int32_t Channel::set_running(bool running) {
  running_ = running;
  return 0;
}

// The next listener knows nothing of this one's input or state.
void Channel::set_listener(VSD_UPORT_E port) {
  Carrier::set_listener(port);
  if (attached()) return;
  online_ = running_ = prompt_open_ = false;
  const ScopedLock lock(rings_mutex_);
  receive_ring_.clear();
  HW_ASC_Rx_Resume();
}

bool Channel::configure(const VsdPortConfig& config) {
  using Echo = VsdPortConfig::Echo;
  if (config.echo == Echo::kOff || config.echo == Echo::kOn) config_.echo = config.echo;
  config_.sent_indication = config.sent_indication;
  if (config.flow != VsdPortConfig::kFlowUnchanged) {
    if (!device_.set_flow_control(config.flow != VsdPortConfig::kFlowNone)) return false;
    config_.flow = config.flow;
  }
  if (config.rate != 0) {
    if (!device_.set_rate_code(config.rate)) return false;
    config_.rate = config.rate;
  }
  if (config.format != 0) {
    if (!device_.set_format_code(config.format)) return false;
    config_.format = config.format;
  }
  return true;
}

}  // namespace atp

int32_t HW_ASC_Init(uint8_t channel) {
  if (channel > HW_ASC_USB1) {
    KVAX_TRACE_ERROR("HW_ASC_Init : wrong device num %d", channel);
    return kHwAscBadChannel;
  }
  return channel == HW_ASC_NULL ? kHwAscOpenFailed : atp::channels[channel - HW_ASC0].open();
}
