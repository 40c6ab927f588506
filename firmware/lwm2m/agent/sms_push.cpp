#include "lwm2m/agent/sms_push.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "kvax/os/heap.h"
#include "kvax/os/vector.h"
#include "lwm2m/agent/locks.h"
#include "lwm2m/common/log.h"
#include "util/text.h"

namespace lwm2m::agent {
namespace {

using Number = util::FixedText<kSmsNumberMax>;

struct Descriptor {
  bool in_use = false;
  std::array<std::optional<Number>, kSmsNumbersPerDescriptor> numbers;
  kvax::Vector<kvax::Buffer> messages;
};

// All of it under myMtxAgentObjInit: the SMS manager's tasks write, the agents read.
std::array<Descriptor, kSmsPushDescriptors> descriptors;

Descriptor* descriptor_in_use(int descriptor) {
  if (descriptor < 0 || descriptor >= kSmsPushDescriptors) return nullptr;
  Descriptor& entry = descriptors[static_cast<size_t>(descriptor)];
  return entry.in_use ? &entry : nullptr;
}

// Senders write numbers with or without a leading prefix character, so one extra in front of
// either is forgiven.
bool numbers_match(std::string_view stored, std::string_view number) {
  if (stored.size() == number.size()) return stored == number;
  const auto& longer = stored.size() > number.size() ? stored : number;
  const auto& shorter = stored.size() > number.size() ? number : stored;
  return longer.size() == shorter.size() + 1 && longer.substr(1) == shorter;
}

std::optional<kvax::Buffer> message_of(SmsPushData type, util::Bytes data) {
  kvax::Buffer message;
  if (type == SmsPushData::kBytes) {
    if (!message.allocate(data.size())) return std::nullopt;
    std::copy(data.begin(), data.end(), message.begin());
    return message;
  }
  const std::string_view hex(reinterpret_cast<const char*>(data.data()), data.size());
  if (!message.allocate(hex.size() / 2)) return std::nullopt;
  const auto decoded = util::decode_hex(hex, message.span());
  if (!decoded) return std::nullopt;
  return message;
}

}  // namespace

std::optional<int> sms_push_register() {
  const kvax::ScopedLock lock(myMtxAgentObjInit);
  for (size_t index = 0; index < descriptors.size(); ++index) {
    Descriptor& entry = descriptors[index];
    if (entry.in_use) continue;
    entry.numbers = {};
    entry.messages.clear();
    entry.in_use = true;
    return static_cast<int>(index);
  }
  return std::nullopt;
}

void sms_push_release(int descriptor) {
  const kvax::ScopedLock lock(myMtxAgentObjInit);
  if (Descriptor* entry = descriptor_in_use(descriptor)) {
    entry->numbers = {};
    entry->messages.clear();
    entry->in_use = false;
  }
}

int sms_push_add_number(int descriptor, std::string_view number) {
  const kvax::ScopedLock lock(myMtxAgentObjInit);
  Descriptor* entry = descriptor_in_use(descriptor);
  if (!entry || number.size() > kSmsNumberMax) {
    LWM2M_ERROR("invalid function parameters");
    return -1;
  }
  const auto free_slot = std::find_if(entry->numbers.begin(), entry->numbers.end(),
                                      [](const auto& slot) { return !slot; });
  if (free_slot == entry->numbers.end()) {
    LWM2M_ERROR("sms handler or sms pool invalid");
    return -1;
  }
  *free_slot = Number(number);
  return 0;
}

size_t sms_push_match_number(std::string_view number, std::span<int> found) {
  if (number.size() > kSmsNumberMax + 1) return 0;
  const kvax::ScopedLock lock(myMtxAgentObjInit);
  size_t count = 0;
  for (size_t index = 0; index < descriptors.size() && count < found.size(); ++index) {
    const Descriptor& entry = descriptors[index];
    if (!entry.in_use) continue;
    const bool listed =
        std::any_of(entry.numbers.begin(), entry.numbers.end(),
                    [&](const auto& slot) { return slot && numbers_match(*slot, number); });
    if (!listed) continue;
    LWM2M_DEBUG("Number whitelisted at index %d", static_cast<int>(index));
    found[count++] = static_cast<int>(index);
  }
  if (count == found.size()) LWM2M_DEBUG("Maximum number of entries found");
  return count;
}

int SMS_push_add(int descriptor, uint8_t type, util::Bytes data) {
  const auto kind = static_cast<SmsPushData>(type);
  if (kind != SmsPushData::kBytes && kind != SmsPushData::kHexText) {
    LWM2M_ERROR("Invalid parameters");
    return -1;
  }
  LWM2M_DEBUG("SMS_push_add (fd=%d)! (ASCII-len=%d)", descriptor, static_cast<int>(data.size()));
  auto message = message_of(kind, data);
  const kvax::ScopedLock lock(myMtxAgentObjInit);
  Descriptor* entry = descriptor_in_use(descriptor);
  if (!entry || !message) {
    LWM2M_ERROR(entry ? "Not enough heap memory for internal use" : "Invalid parameters");
    return -1;
  }
  if (!entry->messages.push_back(std::move(*message))) {
    LWM2M_ERROR("Not enough heap memory for internal use");
    return -1;
  }
  LWM2M_DEBUG("    %d message(s) stored", static_cast<int>(entry->messages.size()));
  return 0;
}

int sms_push_receive(int descriptor, util::MutableBytes buffer) {
  const kvax::ScopedLock lock(myMtxAgentObjInit);
  Descriptor* entry = descriptor_in_use(descriptor);
  if (!entry || entry->messages.empty()) return -1;
  LWM2M_DEBUG("CoAP receive: incoming message (fd=%d)!", descriptor);
  const kvax::Buffer& oldest = entry->messages.front();
  // Hexadecimal text of one character spells no byte: such an entry carries no message.
  if (oldest.size() == 0) {
    LWM2M_DEBUG("  NULL message!");
    entry->messages.erase(entry->messages.begin());
    return -1;
  }
  const size_t length = std::min(oldest.size(), buffer.size());
  std::copy_n(oldest.begin(), length, buffer.begin());
  entry->messages.erase(entry->messages.begin());
  LWM2M_DEBUG("    Ret=%d", static_cast<int>(length));
  return static_cast<int>(length);
}

size_t sms_push_pending(int descriptor) {
  const kvax::ScopedLock lock(myMtxAgentObjInit);
  const Descriptor* entry = descriptor_in_use(descriptor);
  return entry ? std::min(entry->messages.size(), kSmsPendingMax) : 0;
}

}  // namespace lwm2m::agent
