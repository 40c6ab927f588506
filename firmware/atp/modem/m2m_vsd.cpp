/*
 * Moves bytes and control commands between the parser, the modem's SIO layer and a physical port,
 * through a table of virtual devices. Bytes for the modem are cut into DSM items and handed to the
 * receive function or queue that was given at opening; chains from the modem wait in the transmit
 * queue until m2m_vsd_tx_usr_data() copies them out. Control commands are kept until
 * m2m_vsd_link_phy_dev() names the physical port, are replayed there, and from then on go straight
 * through. A device has to be open before it can be linked or carry data. The entries that change
 * a device do so under its mutex.
 */
#include "atp/modem/m2m_vsd.h"

#include <algorithm>
#include <utility>

#include "atp/modem/pending_commands.h"
#include "atp/serial/port_config.h"
#include "kvax/os/sync.h"
#include "kvax/trace/trace.h"
#include "platform/diag.h"

KVAX_TRACE_SOURCE("m2m_vsd", KVAX_TRACE_MODULE_GENERAL);

namespace {

namespace dsm = platform::dsm;
namespace sio = platform::sio;
using kvax::ScopedLock;

constexpr int kOpened = 0;
constexpr int kRefused = -1;
constexpr uint8_t kItemKindData = 26;

struct Receiver {
  void (*receive)(sio::PortId, dsm::Item*);
  dsm::Queue* queue;
  dsm::Pool* pool;
  sio::StreamMode mode;
};

struct Transmitter {
  dsm::Queue* queue;
  dsm::Item* item = nullptr;  // Partly read.
  // How much of the item earlier reads have taken. It is 0 whenever there is no item.
  size_t offset = 0;
  VsdTransmitCallback callback = nullptr;
};

// The receiver and the transmitter exist only for the directions that the stream was opened with,
// and link.port is kNoPort until a physical port is linked.
struct Device {
  kvax::StaticMutex mutex;
  bool open = false;
  VsdPhysicalLink link;
  atp::PendingCommands pending;
  std::optional<Receiver> receiver;
  std::optional<Transmitter> transmitter;
};

Device devices[kVsdDeviceCount];

Device* find_device(uint8_t index) {
  if (index < kVsdDeviceCount) return &devices[index];
  KVAX_TRACE_ERROR("invalid device id [%d]", index);
  return nullptr;
}

Device* device_at(sio::PortId port) {
  if (const auto index = m2m_vsd_port2dev_id(port)) return &devices[*index];
  KVAX_TRACE_ERROR("invalid port id [%x]", port);
  return nullptr;
}

bool can_receive(const Device& device) {
  if (!device.receiver) KVAX_TRACE_ERROR("RX is on closed stream.");
  return device.receiver.has_value();
}

bool can_transmit(const Device& device) {
  if (!device.transmitter) KVAX_TRACE_ERROR("TX is on closed stream.");
  return device.transmitter.has_value();
}

// The opener's own pool comes first. Without one the mode decides, and a mode beyond kGeneric
// gives null, which makes the opening fail.
dsm::Pool* pool_for(const sio::OpenParameters& parameters) {
  if (parameters.pool) return parameters.pool;
  if (parameters.mode > sio::StreamMode::kGeneric) return nullptr;
  if (parameters.mode == sio::StreamMode::kPacket) return &dsm::pool(dsm::PoolId::kA);
  if (parameters.mode == sio::StreamMode::kSlip) return &dsm::pool(dsm::PoolId::kB);
  return &dsm::pool(dsm::PoolId::kDefault);
}

bool open_receiver(Device& device, const sio::OpenParameters& parameters) {
  dsm::Pool* pool = pool_for(parameters);
  if (!pool) {
    KVAX_TRACE_ERROR("invalid dsm pool detected for stream mode: %d",
                     static_cast<int>(parameters.mode));
    return false;
  }
  device.receiver = {parameters.receive, parameters.receive_queue, pool, parameters.mode};
  return true;
}

// One rate stands for both directions: a stream open both ways with receive rate 9 and transmit
// rate 12 gives 9 and a warning.
uint32_t rate_of(const sio::OpenParameters& parameters) {
  if (parameters.type == sio::StreamType::kTransmit) return parameters.transmit_rate;
  if (parameters.type == sio::StreamType::kBoth &&
      parameters.receive_rate != parameters.transmit_rate) {
    KVAX_TRACE_WARNING("rx bitrate used, tx bitrate ignored.");
  }
  return parameters.receive_rate;
}

// The next pointer is read before its item is freed, as the arguments of free() are evaluated
// first. A null chain is allowed.
void free_chain(dsm::Item* chain) {
  while (chain) dsm::Pool::free(std::exchange(chain, chain->next));
}

// On a UART a DTR event with a nonzero value goes out in its Ext form; the value 0 stays with the
// plain command. This matches what adapt_to_uart() does to the kept commands.
bool pass_on(sio::PortId physical, sio::Command command, uint32_t& value) {
  if (sio::is_uart(physical) && command == sio::Command::kEnableDtrEvent && value != 0) {
    command = sio::Command::kEnableDtrEventExt;
  }
  return sio::control(physical, command, value);
}

// ---- The driver's entries

int m2m_vsd_open(const sio::OpenParameters& parameters) {
  Device* device = device_at(parameters.port);
  if (!device) return kRefused;
  const ScopedLock lock(device->mutex);
  if (device->open) {
    KVAX_TRACE_ERROR("calling open on open device [%d]", *m2m_vsd_port2dev_id(parameters.port));
    return kRefused;
  }
  const bool transmits = parameters.type != sio::StreamType::kReceive;
  const bool receives = parameters.type != sio::StreamType::kTransmit;
  // Both checks come before the device is marked open, and open_receiver() stores nothing when it
  // fails, so a refused opening leaves the device closed with neither side set.
  if (transmits && !parameters.transmit_queue) return kRefused;
  if (receives && !open_receiver(*device, parameters)) return kRefused;
  if (transmits) device->transmitter = Transmitter{parameters.transmit_queue};
  // Drops commands that were kept while the device was closed, and makes the opening's rate the
  // argument for a rate command that is replayed later.
  device->pending = atp::PendingCommands(rate_of(parameters));
  device->open = true;
  return kOpened;
}

void m2m_vsd_close(sio::PortId port, void (*closed)()) {
  Device* device = device_at(port);
  if (!device) return;
  const ScopedLock lock(device->mutex);
  // A partly read item has left the queue already, so only the transmitter still refers to it.
  // Resetting without this would lose it to its pool.
  if (device->transmitter) free_chain(device->transmitter->item);
  device->link = {};
  device->receiver.reset();
  device->transmitter.reset();
  // This runs with the mutex held and the device still marked open, so no other thread can open it
  // again before the callback has returned.
  if (closed) closed();
  device->open = false;
}

bool m2m_vsd_ioctl(sio::PortId port, sio::Command command, uint32_t& value) {
  Device* device = device_at(port);
  if (!device) return false;
  const ScopedLock lock(device->mutex);
  if (device->link.port != sio::kNoPort) return pass_on(device->link.port, command, value);
  KVAX_TRACE_DEBUG("callback not yet registered for port id [%x]", port);
  return device->pending.keep(command, value);
}

// Takes over the chain: it ends up either in the transmit queue or freed, whatever the state of
// the device.
void m2m_vsd_transmit(sio::PortId port, dsm::Item* chain) {
  Device* device = device_at(port);
  if (!device) return free_chain(chain);
  ScopedLock lock(device->mutex);
  if (!can_transmit(*device)) return free_chain(chain);
  device->transmitter->queue->push(chain);
  const VsdTransmitCallback callback = device->transmitter->callback;
  // The callback may read at once with m2m_vsd_tx_usr_data(), which takes the same mutex. The
  // pointer was copied under the lock, so a close in between does not matter to this call.
  lock.unlock();
  if (!callback) return KVAX_TRACE_WARNING("Unable to signal packet available.");
  callback(*m2m_vsd_port2dev_id(port));
}

void m2m_vsd_flush_tx(sio::PortId port) { KVAX_TRACE_DEBUG("m2m_vsd_flush_tx [%x]", port); }

void m2m_vsd_disable_device(sio::PortId port) {
  KVAX_TRACE_DEBUG("m2m_vsd_disable_device [%x]", port);
}

sio::PortId physical_port(sio::PortId port) {
  const Device* device = device_at(port);
  return device ? device->link.port : sio::kNoPort;
}

constexpr sio::Driver kDriver = {m2m_vsd_open,     m2m_vsd_close,    m2m_vsd_ioctl,
                                 m2m_vsd_transmit, m2m_vsd_flush_tx, m2m_vsd_disable_device,
                                 physical_port};

void register_VSD_driver(SioRegistration register_driver) {
  for (uint8_t index = 0; index < kVsdDeviceCount; ++index) {
    if (!register_driver(m2m_vsd_dev2port_id(index), kDriver)) {
      platform::fatal_error("a virtual serial device was refused");
    }
  }
}

// The item is given away here in each case, so the caller must not touch it afterwards. A receive
// function takes precedence over a queue; with neither, the item is freed and the result is false.
bool hand_over(const Receiver& receiver, sio::PortId port, dsm::Item* item) {
  if (receiver.mode <= sio::StreamMode::kRawData) item->kind = kItemKindData;
  if (receiver.receive) {
    receiver.receive(port, item);
  } else if (receiver.queue) {
    receiver.queue->push(item);
  } else {
    dsm::Pool::free(item);
    return false;
  }
  return true;
}

}  // namespace

bool m2m_vsd_driver_init(SioRegistration register_driver) {
  register_VSD_driver(register_driver);
  return true;
}

std::optional<uint8_t> m2m_vsd_get_portcfg() {
  const uint8_t variant = rdm_portcfg(/*set=*/false, 0);
  return variant != kPortcfgUnread ? std::optional(variant) : std::nullopt;
}

// Returns how many bytes were handed over, which is fewer than given when the pool runs out. With
// four free items of 1024 bytes, 5000 bytes fill all four, the fifth allocation fails and the
// result is 4096; the other 904 stay with the caller.
size_t m2m_vsd_rx_usr_data(uint8_t index, util::Bytes bytes) {
  Device* device = find_device(index);
  if (!device) return 0;
  const ScopedLock lock(device->mutex);
  if (!can_receive(*device)) return 0;
  size_t done = 0;
  while (done < bytes.size()) {
    dsm::Item* item = device->receiver->pool->allocate();
    if (!item) {
      KVAX_TRACE_ERROR("unable to get valid dsm_item_ptr.");
      break;
    }
    const size_t count = std::min(dsm::kItemSize, bytes.size() - done);
    std::ranges::copy(bytes.subspan(done, count), item->data);
    item->used = static_cast<uint16_t>(count);
    // The item is freed already when this fails, and its bytes are not counted.
    if (!hand_over(*device->receiver, m2m_vsd_dev2port_id(index), item)) break;
    done += count;
  }
  return done;
}

size_t m2m_vsd_tx_usr_data(uint8_t index, util::MutableBytes buffer) {
  Device* device = find_device(index);
  if (!device) return 0;
  const ScopedLock lock(device->mutex);
  if (!can_transmit(*device)) return 0;
  Transmitter& side = *device->transmitter;
  util::ByteWriter out(buffer);
  while (out.remaining() > 0 && (side.item || (side.item = side.queue->pop()))) {
    const util::Bytes rest = side.item->bytes().subspan(side.offset);
    const size_t count = std::min(rest.size(), out.remaining());
    out.bytes(rest.first(count));
    // With a 700-byte buffer and items of 1024 bytes, the first call stops at offset 700. The
    // second takes the last 324 bytes, frees the item, sets the offset back to 0 and fills up with
    // 376 bytes of the next one.
    side.offset = count < rest.size() ? side.offset + count : 0;
    if (count == rest.size()) dsm::Pool::free(std::exchange(side.item, nullptr));
  }
  return out.size();
}

// Room is counted in whole items, so a write of 10 bytes lowers it by a full kItemSize.
size_t m2m_vsd_get_pool_free_size(uint8_t index) {
  const Device* device = find_device(index);
  if (!device || !device->receiver) return 0;
  const size_t items = device->receiver->pool->free_items();
  KVAX_TRACE_DEBUG("m2m_vsd_get_pool_free_size: %d * %d", static_cast<int>(items),
                   static_cast<int>(dsm::kItemSize));
  return items * dsm::kItemSize;
}

// Needs a device that is open for transmission. Closing forgets the callback, so it has to be
// registered again after each opening.
bool m2m_vsd_register_tx_cb(uint8_t index, VsdTransmitCallback callback) {
  Device* device = find_device(index);
  if (!device) return false;
  const ScopedLock lock(device->mutex);
  if (!can_transmit(*device)) return false;
  device->transmitter->callback = callback;
  return true;
}

bool m2m_vsd_link_phy_dev(uint8_t index, sio::PortId port, void* stream) {
  Device* device = find_device(index);
  if (!device || port == sio::kNoPort || !stream) return false;
  const ScopedLock lock(device->mutex);
  if (!device->open) return false;
  if (device->link.port != sio::kNoPort) {
    KVAX_TRACE_ERROR("device [%d] already associated to SIO physical port [%04x]", index,
                     device->link.port);
    return false;
  }
  // The link is set under the same lock as the replay. A command from the modem's side therefore
  // waits until the kept ones are out, and cannot overtake them.
  device->link = {port, stream};
  if (sio::is_uart(port)) {
    sio::bind_stream(port, stream);
    device->pending.adapt_to_uart(kvax_uart_get_ipr(port));
  } else {
    device->pending.adapt_to_usb();
  }
  // This has to follow the adaptation, because it sends the commands as they stand and then clears
  // them.
  device->pending.replay(port);
  return true;
}

std::optional<VsdPhysicalLink> m2m_vsd_get_linked_phy_dev(uint8_t index) {
  const Device* device = find_device(index);
  return device && device->open ? std::optional(device->link) : std::nullopt;
}

// An open device without a link has kNoPort here, and so gives false like any port other than the
// first UART.
bool m2m_vsd_set_flowctrl(uint8_t index, uint32_t method) {
  const auto link = m2m_vsd_get_linked_phy_dev(index);
  return link && link->port == sio::kUart1 &&
         sio::control(link->port, sio::Command::kSetFlowControl, method);
}
