// The data services: packet data calls, and the network interfaces that they bring up.
#pragma once

#include "platform/socket.h"

namespace platform::dss {

enum class Handle : uint32_t { kNone = 0 };

enum class Event { kConnected = 1, kNoNetwork = 2, kAddressLost = 5, kNonIpData = 6 };

// All callbacks run, in order, on one thread, and may wait. None starts after its handle was
// released. Only kNonIpData has a payload.
using Callback = void (*)(Handle handle, void* user, Event event, std::span<const uint8_t> payload);

// False while the modem's data service is not up.
bool init();

// Handle::kNone before init(), and while all handles are taken.
Handle get_handle(Callback callback, void* user);
// Also ends the handle's call.
void release_handle(Handle handle);

enum class Parameter {
  kProfile = 1,
  kApn = 2,  // These three are texts.
  kUserName = 3,
  kPassword = 4,
  kTechnology = 7,
  kIpFamily = 8,
  kExtendedTechnology = 9,
  kDataType = 10,
};

inline constexpr uint32_t kTechnologyAutomatic = 0;
inline constexpr uint32_t kIpv4 = 4;
inline constexpr uint32_t kIpv6 = 6;
inline constexpr uint32_t kIpv4AndIpv6 = 10;
inline constexpr uint32_t kExtendedNonIp = 1;
inline constexpr uint32_t kExceptionData = 2;

bool set_parameter(Handle handle, Parameter parameter, uint32_t value);
bool set_parameter(Handle handle, Parameter parameter, std::string_view text);

// Neither waits. A call that was started ends with kNoNetwork, whether it connected or not.
bool start_call(Handle handle);
bool stop_call(Handle handle);

struct Addresses {
  std::optional<net::IpAddress> own;
  std::optional<net::IpAddress> primary_dns;
  std::optional<net::IpAddress> secondary_dns;
};

// All empty unless the call is connected and has that family.
Addresses addresses(Handle handle, net::Family family);
// False unless the call is connected and the terminated name fits.
bool interface_name(Handle handle, std::span<char> name);

// Waits until the modem has taken the packet, or refused it.
bool send_non_ip(Handle handle, std::span<const uint8_t> packet, bool exception);

}  // namespace platform::dss
