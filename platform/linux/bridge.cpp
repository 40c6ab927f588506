// Control command: `bridge SLOT` gives "device=D rate=CODE flow=F idle=MS powered=P".
#include "platform/bridge.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "platform/linux/control.h"
#include "platform/linux/modem_channel.h"

namespace platform {
namespace {

using bridge::kSlotCount;
using sio::Command;

// Indexed by slot. port_of_channel searches the same table backwards, so the values must stay
// distinct, and nonzero because channel_of answers 0 when there is no such slot.
constexpr uint32_t kChannels[kSlotCount] = {6, 11, 7, 8, 9};

// Room for the longest command line, and for a full read of the port while another is on its way.
constexpr size_t kItemsEachWay = 8;

struct Direction {
  dsm::Item items[kItemsEachWay];
  dsm::Pool pool{items};
  dsm::Queue queue;
};

// A slot counts as open while `driver` is set; the port alone does not decide it. The driver holds
// pointers into the slot, to from_modem's queue and to_modem's pool, so a slot must not move while
// it is open.
struct Slot {
  sio::PortId port = sio::kNoPort;
  const sio::Driver* driver = nullptr;
  Direction to_modem;
  Direction from_modem;
  Semaphore arrived;
};

// Built at first use and never destroyed, so the pointers given to drivers hold until the process
// ends.
std::array<Slot, kSlotCount>& slots() {
  static auto& instance = *new std::array<Slot, kSlotCount>;
  return instance;
}

Slot* open_slot(unsigned index) {
  return index < kSlotCount && slots()[index].driver ? &slots()[index] : nullptr;
}

// Runs as the driver's receive callback, which names only the port. The port must be one that a
// slot holds, since the search result is used without a test.
void take_from_port(sio::PortId port, dsm::Item* item) {
  Slot& slot = *std::ranges::find(slots(), port, &Slot::port);
  slot.to_modem.queue.push(item);
  // The ceiling makes this a flag and not a count: three items may leave one wake-up, so the
  // reader has to empty the queue.
  slot.arrived.put(/*ceiling=*/1);
}

std::optional<host::Reply> show_slot(host::Arguments& arguments) {
  const auto index = arguments.number();
  if (!index || *index >= kSlotCount) return std::nullopt;
  const sio::PortId device = bridge::device_of(*index);
  const auto setting = [device](Command command) {
    return std::to_string(host::last_port_control(device, command).value_or(0));
  };
  // Only whether the command was recorded counts here, not the value it carried.
  const bool powered = host::last_port_control(device, Command::kKeepPowered).has_value();
  return host::Reply{
      true, "device=" + std::to_string(device) + " rate=" + setting(Command::kSetRate) +
                " flow=" + setting(Command::kSetFlowControl) +
                " idle=" + setting(Command::kSetIdleDelay) + " powered=" + std::to_string(powered)};
}

const host::ControlCommand kShowSlot("bridge", "SLOT", show_slot);

}  // namespace

bool bridge::open(unsigned index, sio::PortId port) {
  const sio::Driver* driver = sio::driver_of(port);
  if (index >= kSlotCount || open_slot(index) || !driver) return false;
  Slot& slot = slots()[index];
  const sio::OpenParameters parameters{.port = port,
                                       .receive = take_from_port,
                                       .transmit_queue = &slot.from_modem.queue,
                                       .pool = &slot.to_modem.pool};
  // The slot is marked open only after the driver accepts, so a refusal leaves it closed and free
  // for another try.
  if (driver->open(parameters) != 0) return false;
  slot.port = port;
  slot.driver = driver;
  uint32_t event_handler = 1;
  driver->ioctl(port, Command::kEnableDtrEvent, event_handler);
  return true;
}

void bridge::close(unsigned index) {
  Slot* slot = open_slot(index);
  if (!slot) return;
  // Clearing `driver` first makes the slot read as closed while the driver shuts down. The queues
  // are emptied after that; items left in them would be missing from their pools and turn up at
  // the next open.
  std::exchange(slot->driver, nullptr)->close(slot->port, nullptr);
  slot->port = sio::kNoPort;
  for (Direction* direction : {&slot->to_modem, &slot->from_modem}) {
    while (dsm::Item* item = direction->queue.pop()) dsm::Pool::free(item);
  }
}

sio::PortId bridge::port_of(unsigned index) {
  return index < kSlotCount ? slots()[index].port : sio::kNoPort;
}

sio::PortId bridge::device_of(unsigned index) {
  const Slot* slot = open_slot(index);
  return slot ? slot->driver->physical_port(slot->port) : sio::kNoPort;
}

uint32_t bridge::channel_of(unsigned index) { return index < kSlotCount ? kChannels[index] : 0; }

uint32_t bridge::channel_of_port(sio::PortId port) {
  for (unsigned index = 0; index < kSlotCount; ++index) {
    // Closed slots hold kNoPort, so without the open_slot test a search for kNoPort would match
    // one of them.
    if (open_slot(index) && port_of(index) == port) return kChannels[index];
  }
  return 0;
}

sio::PortId bridge::port_of_channel(uint32_t channel) {
  // Channel 7 is found at index 2. An unknown channel gives the end of the table, index 5, which
  // port_of turns into kNoPort.
  return port_of(static_cast<unsigned>(std::ranges::find(kChannels, channel) - kChannels));
}

bool bridge::ioctl(unsigned index, Command command, uint32_t& value) {
  const Slot* slot = open_slot(index);
  return slot && slot->driver->ioctl(slot->port, command, value);
}

std::string host::receive_on_bridge(unsigned index, Ticks timeout) {
  Slot& slot = slots().at(index);
  while (slot.to_modem.queue.empty()) {
    // The flag may be left over from items that an earlier call already took, hence the loop. Each
    // wait gets the full timeout again.
    if (slot.arrived.get(timeout) != Status::kOk) return {};
  }
  std::string bytes;
  while (dsm::Item* item = slot.to_modem.queue.pop()) {
    bytes.append(item->bytes().begin(), item->bytes().end());
    dsm::Pool::free(item);
  }
  return bytes;
}

void host::send_on_bridge(unsigned index, std::string_view bytes) {
  Slot& slot = slots().at(index);
  while (!bytes.empty()) {
    dsm::Item* item = slot.from_modem.pool.await_item();
    // The slot may be closed while this waits for an item, so the driver is looked at again for
    // each one. The item then goes back and the remaining bytes are dropped.
    if (!slot.driver) return dsm::Pool::free(item);
    // A text one byte longer than an item goes out as two, the second with `used` at 1.
    item->used = static_cast<uint16_t>(std::min(bytes.size(), dsm::kItemSize));
    std::copy_n(bytes.begin(), item->used, item->data);
    bytes.remove_prefix(item->used);
    slot.driver->transmit(slot.port, item);
  }
}

}  // namespace platform
