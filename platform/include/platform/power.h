// Power saving: votes on the processor's resources, and the deep sleep that the modem asks for.
#pragma once

#include <cstdint>

namespace platform::power {

// A required request of 1 on this resource keeps the processor out of its low-power modes.
inline constexpr char kCpuLatency[] = "/core/cpu/latency";
inline constexpr uint32_t kRequiredClient = 64;

struct Client;

// Null for an unknown resource or type. A client lasts until the next power-on.
Client* create_client(const char* resource, const char* name, uint32_t type);
// Replaces the client's earlier request; 0 withdraws it.
void issue_required_request(Client* client, uint32_t value);

// Called when the modem enters power-saving mode, just before the power goes.
void set_deep_sleep_handler(void (*handler)());

}  // namespace platform::power
