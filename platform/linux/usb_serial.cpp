// The first two ports are the ptys usb0 and usb1. No host is connected to the others: nothing
// arrives there, and what they transmit is lost.
#include "platform/usb_serial.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "platform/linux/pty.h"
#include "platform/linux/scheduling.h"

namespace platform::usb_serial {
namespace {

constexpr std::pair<sio::PortId, const char*> kConnectors[] = {
    {sio::kUsb0, "usb0"}, {sio::kUsb1, "usb1"}, {514, nullptr}, {515, nullptr},
    {516, nullptr},       {527, nullptr},       {532, nullptr}, {533, nullptr},
};

// Each port has pools of its own, so that one stalled host does not stop another.
constexpr size_t kItemsPerPool = 8;
// How often a line that holds all that its host may have unread is looked at again: a pty says
// nothing when its host reads.
constexpr Micros kFullLineRetry = 10'000;

class Port {
 public:
  Port(sio::PortId id, const char* connector) : id_(id), connector_(connector) {}

  bool open(const OpenBlock& block) {
    if (block_) return false;
    block_ = &block;
    if (!connector_) return true;
    host::port(connector_).discard_input();
    if (std::exchange(has_threads_, true)) {
      receiver_may_go_on_.put(1);
    } else {
      host::spawn("usb rx", host::kDriverPriority, [this] { serve_receiver(); });
      host::spawn("usb tx", host::kDriverPriority, [this] { serve_transmitter(); });
    }
    return true;
  }

  void close() {
    block_ = nullptr;
    while (dsm::Item* item = outgoing_.pop()) dsm::Pool::free(item);
    if (sending_) dsm::Pool::free(std::exchange(sending_, nullptr));
    waiting_ = 0;
  }

  void release(dsm::Item* item) {
    dsm::Pool::free(item);
    receiver_may_go_on_.put(1);
  }

  dsm::Item* allocate() { return transmit_pool_.allocate(); }

  void transmit(dsm::Item* item) {
    if (!block_ || !connector_) return dsm::Pool::free(item);
    const bool was_low = waiting_ <= block_->transmit_limit;
    waiting_ += item->used;
    outgoing_.push(item);
    if (was_low && waiting_ > block_->transmit_limit) block_->high_water(id_);
    transmitter_may_go_on_.put(1);
    if (transmitting()) held_up_ = true;
  }

  bool transmitting() const { return waiting_ != 0; }

 private:
  bool may_receive() const { return block_ && receive_pool_.free_items() != 0; }

  [[noreturn]] void serve_receiver() {
    const host::Pty& line = host::port(connector_);
    for (;;) {
      while (!may_receive()) receiver_may_go_on_.get(kWaitForever);
      host::wait_for_fd(line.fd(), POLLIN);
      if (dsm::Item* chain = may_receive() ? read_chain(line) : nullptr)
        block_->receive(id_, chain);
    }
  }

  // As much as the free items hold; null when there is nothing.
  dsm::Item* read_chain(const host::Pty& line) {
    std::array<uint8_t, kItemsPerPool * dsm::kItemSize> buffer;
    const auto room = std::span(buffer).first(receive_pool_.free_items() * dsm::kItemSize);
    dsm::Item* chain = nullptr;
    dsm::Item** link = &chain;
    for (auto rest = room.first(line.read(room)); !rest.empty(); link = &(*link)->next) {
      dsm::Item* item = *link = receive_pool_.allocate();
      item->used = static_cast<uint16_t>(std::min(rest.size(), dsm::kItemSize));
      std::copy_n(rest.begin(), item->used, item->data);
      rest = rest.subspan(item->used);
    }
    return chain;
  }

  [[noreturn]] void serve_transmitter() {
    host::LineWriter host(host::port(connector_));
    for (;;) {
      while (!transmitting()) transmitter_may_go_on_.get(kWaitForever);
      if (send_some(host)) continue;
      if (const size_t taken = host.taken(); taken != 0 && block_ && block_->taken) {
        block_->taken(id_, taken);
      }
      sleep_us(kFullLineRetry);
    }
  }

  // False when the host takes no more for now.
  bool send_some(host::LineWriter& host) {
    if (!sending_) {
      sending_ = outgoing_.pop();
      sent_ = 0;
    }
    const size_t count = host.write(sending_->bytes().subspan(sent_));
    sent_ += count;
    waiting_ -= count;
    if (sent_ < sending_->used) return false;
    dsm::Pool::free(std::exchange(sending_, nullptr));
    if (waiting_ == 0 && std::exchange(held_up_, false) && block_) block_->low_water(id_);
    return true;
  }

  sio::PortId id_;
  const char* connector_;
  const OpenBlock* block_ = nullptr;
  bool has_threads_ = false;

  std::array<dsm::Item, kItemsPerPool> receive_items_{};
  dsm::Pool receive_pool_{receive_items_};
  Semaphore receiver_may_go_on_;

  std::array<dsm::Item, kItemsPerPool> transmit_items_{};
  dsm::Pool transmit_pool_{transmit_items_};
  dsm::Queue outgoing_;
  dsm::Item* sending_ = nullptr;
  size_t sent_ = 0;
  size_t waiting_ = 0;
  bool held_up_ = false;  // A transmit() has returned before its bytes had left.
  Semaphore transmitter_may_go_on_;
};

Port* find(sio::PortId id) {
  // Never destroyed: their threads wait on them until the power goes.
  static auto& ports = *new std::map<sio::PortId, Port>;
  for (const auto& [known, connector] : kConnectors) {
    if (known == id) return &ports.try_emplace(id, id, connector).first->second;
  }
  return nullptr;
}

}  // namespace

bool hsu_al_ser_open(const OpenBlock& block) {
  Port* port = find(block.port);
  return port && port->open(block);
}

void close(sio::PortId port) { find(port)->close(); }

void release(sio::PortId port, dsm::Item* item) { find(port)->release(item); }

dsm::Item* allocate(sio::PortId port) { return find(port)->allocate(); }

void hsu_al_ser_transmit(sio::PortId port, dsm::Item* item) { find(port)->transmit(item); }

bool transmitting(sio::PortId port) { return find(port)->transmitting(); }

}  // namespace platform::usb_serial
