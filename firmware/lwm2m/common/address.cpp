// Formats addresses as text, with host_text() writing the host for both public functions. Without
// a family both log an error, but address_text() returns nothing while address_uri() returns the
// bare scheme.
#define LWM2M_LOG_SOURCE "lwm2m_util_pondrix"

#include "lwm2m/common/address.h"

#include "lwm2m/common/log.h"

namespace lwm2m {
namespace {

using HostText = util::FixedText<47>;

HostText host_text(const Address& address) {
  const auto& host = address.host;
  HostText text;
  if (address.family == Address::Family::kIpv4) {
    text.appendf("%d.%d.%d.%d", host[0], host[1], host[2], host[3]);
  } else {
    // Zero groups are written out, not shortened to "::", so the longest text is 8 * 4 + 7 = 39
    // characters and fits HostText. Sixteen bytes make eight whole groups, so be16() has two bytes
    // to read each time.
    for (util::ByteReader groups(host); !groups.empty();) {
      text.appendf("%s%x", text.empty() ? "" : ":", *groups.be16());
    }
  }
  return text;
}

void log_unsupported(const Address& address) {
  LWM2M_ERROR("Unsupported address family: %d\n", static_cast<int>(address.family));
}

}  // namespace

AddressText address_text(const Address& address) {
  AddressText text;
  switch (address.family) {
    case Address::Family::kIpv4:
      text.appendf("%s:%d", host_text(address).c_str(), address.port);
      break;
    case Address::Family::kIpv6:
      text.appendf("[%s]:%d", host_text(address).c_str(), address.port);
      break;
    case Address::Family::kNone:
      log_unsupported(address);
      break;
  }
  return text;
}

AddressText address_uri(const Address& address) {
  AddressText uri(address.secure ? "coaps" : "coap");
  switch (address.family) {
    case Address::Family::kIpv4:
      uri.appendf("://%s:%d", host_text(address).c_str(), address.port);
      break;
    case Address::Family::kIpv6:
      uri.appendf("://[%s]:%d", host_text(address).c_str(), address.port);
      break;
    case Address::Family::kNone:
      log_unsupported(address);
      break;
  }
  return uri;
}

}  // namespace lwm2m
