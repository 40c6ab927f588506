#include "lwm2m/common/address.h"

#include "lwm2m/common/log.h"

namespace lwm2m {

AddressText address_text(const Address& address) {
  const auto& host = address.host;
  AddressText text;
  switch (address.family) {
    case Address::Family::kIpv4:
      text.appendf("%d.%d.%d.%d:%d", host[0], host[1], host[2], host[3], address.port);
      break;
    case Address::Family::kIpv6:
      for (util::ByteReader groups(host); !groups.empty();) {
        text.appendf("%c%x", text.empty() ? '[' : ':', *groups.be16());
      }
      text.appendf("]:%d", address.port);
      break;
    case Address::Family::kNone:
      LWM2M_ERROR("Unsupported address family: %d\n", static_cast<int>(address.family));
      break;
  }
  return text;
}

AddressText address_uri(const Address& address) {
  AddressText uri(address.secure ? "coaps://" : "coap://");
  uri.append(address_text(address));
  return uri;
}

}  // namespace lwm2m
