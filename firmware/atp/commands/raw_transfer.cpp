#include "atp/commands/raw_transfer.h"

#include "atp/parser/parser.h"
#include "kvax/os/task.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("atp_write", KVAX_TRACE_MODULE_GENERAL);

namespace {

constexpr uint32_t kDrainDelayMs = 30;
// Lets the rest of the command line, such as a line feed, arrive and be dropped.
constexpr uint32_t kSettleDelayMs = 500;
// How long a write waits for room in the transmit ring, a tick at a time.
constexpr uint32_t kRoomPatienceMs = 200;
constexpr uint32_t kRoomPollMs = 10;

constinit kvax::Mutex mutex;
constinit kvax::UniquePtr<atp::RawTransfer> current;

}  // namespace

bool atp_write_busy() { return mutex || mutex.create("myM2mWriteMtx1"); }

const kvax::Mutex& atp_write_get_mutex() { return mutex; }

namespace atp {

using kvax::ScopedLock;

bool RawTransfer::is_running() { return current != nullptr; }

size_t RawTransfer::write(std::string_view text) {
  const util::Bytes bytes = util::as_bytes(text);
  for (uint32_t waited = 0; !host_stalled_ && channel_->transmit_room() < bytes.size();
       waited += kRoomPollMs) {
    if (waited >= kRoomPatienceMs) {
      host_stalled_ = true;
    } else {
      kvax::sleep_ms(kRoomPollMs);
    }
  }
  if (channel_->transmit_room() >= bytes.size()) host_stalled_ = false;
  return channel_->transmit(bytes);
}

Result RawTransfer::start(Command command, kvax::UniquePtr<RawTransfer> transfer,
                          std::string_view prompt) {
  if (!transfer || !atp_write_busy()) return kError;
  RawTransfer& self = *transfer;
  self.command_ = command;
  {
    const ScopedLock lock(mutex);
    const kvax::TimerOptions timer{self.idle_timer_name(), kvax::ms_to_ticks(kIdleLimitMs)};
    if (current || !self.find_port() || !self.inactivity_timer_.create<m2m_write_tmr_cb>(timer) ||
        !self.prepare()) {
      return kError;
    }
    current = std::move(transfer);
  }

  // Not under the mutex, for which the thread of all timers may be waiting.
  if (!self.channel_->transmit_empty()) kvax::sleep_ms(kDrainDelayMs);
  kvax::sleep_ms(kSettleDelayMs);

  const ScopedLock lock(mutex);
  if (!self.find_port() || !self.deactivate_VSD_switch()) {
    current.reset();
    return kError;
  }
  self.write(prompt);
  self.inactivity_timer_.start();
  return kPending;
}

// The command must have come through the instance's own host port: an internal AT instance may
// have borrowed the instance.
bool RawTransfer::find_port() {
  if (kvax_atp_get_port_map(command_.handle, command_.instance, &ports_.user, &ports_.logical) !=
      KVAX_SUCCESS) {
    return false;
  }
  const VSD_LPORT_E attached = kvax_vsd_get_lport(ports_.user);
  if (ports_.logical < HW_ASC0 || ports_.logical > HW_ASC_USB1 || attached != ports_.logical) {
    KVAX_TRACE_ERROR("deactivate_VSD_switch ERROR low_port= %d", attached);
    return false;
  }
  channel_ = Channel::find(ports_.logical);
  if (!channel_) KVAX_TRACE_ERROR("hw_port_ctl->InUse FALSE ");
  return channel_ != nullptr;
}

bool RawTransfer::deactivate_VSD_switch() {
  channel_->lend_input(MyDownloadCallback);
  has_port_ = deactivate_instance_port(command_.instance, ports_.user) == KVAX_SUCCESS &&
              channel_->device().set_flow_control(true);
  if (!has_port_) reactivate_VSD_switch();
  return has_port_;
}

bool RawTransfer::reactivate_VSD_switch() {
  const bool attached = VSD_Reattach(ports_.user, ports_.logical) == 0;
  if (!attached) KVAX_TRACE_ERROR("reactivate_VSD_switch VSD_Reattach ERROR");
  // The transfer wanted flow control; the host is to have the port as its settings say.
  const bool restored = channel_->device().set_flow_control(channel_->hardware_flow_control());
  if (!restored) KVAX_TRACE_ERROR("reactivate_VSD_switch flow control ERROR");
  channel_->take_input_back();
  return attached && restored;
}

void RawTransfer::MyDownloadCallback() {
  ScopedLock lock(mutex);
  if (!current || !current->has_port_) return;
  const Progress progress = current->on_input();
  if (progress != Progress::kMore) return end(lock, progress == Progress::kDone);
  current->inactivity_timer_.start();
}

void RawTransfer::on_idle_timeout() {
  KVAX_TRACE_ERROR("m2m_write_tmr_cb: no data for %u ms", static_cast<unsigned>(kIdleLimitMs));
}

void RawTransfer::m2m_write_tmr_cb() {
  ScopedLock lock(mutex);
  // Input may have come, or the transfer have ended, while this waited for the mutex.
  if (!current || !current->has_port_ || current->inactivity_timer_.running()) return;
  current->on_idle_timeout();
  end(lock, false);
}

void RawTransfer::end(ScopedLock<kvax::Mutex>& lock, bool done) {
  const Command command = current->command_;
  const bool success = current->reactivate_VSD_switch() && done;
  if (success) current->on_success();
  current.reset();
  lock.unlock();
  kvax_atp_change_input_mode(command.handle, command.instance, KVAX_ATP_INPUT_COMMAND);
  command.release(success ? kOk : kError);
}

}  // namespace atp
