/*
 * Splits a CoAP URI into views of the caller's text, which must outlive the result. The port is
 * set to the scheme's default before parse_authority() runs, as that replaces it only when the
 * text names one.
 */
#include "lwm2m/coap/uri.h"

#include <algorithm>

#include "util/text.h"

namespace lwm2m {
namespace {

struct Scheme {
  std::string_view prefix;
  uint16_t default_port;
  bool secure;
};

constexpr Scheme kSchemes[] = {{"coap://", 5683, false}, {"coaps://", 5684, true}};

bool parse_authority(std::string_view authority, CoapUri& uri) {
  uri.bracketed = authority.starts_with('[');
  if (uri.bracketed) {
    if (authority.find(']') == authority.npos) return false;
    uri.host = util::take_until(authority, ']').substr(1);
  } else {
    // An IPv6 address needs brackets: "2001:db8::1" would give the host "2001" and fail on its
    // port.
    uri.host = authority.substr(0, authority.find(':'));
    authority.remove_prefix(uri.host.size());
  }
  if (!authority.empty()) {
    if (!authority.starts_with(':')) return false;
    // A bad number becomes 0 and is refused below, rather than falling back to the default port.
    uri.port = util::parse_number<uint16_t>(authority.substr(1)).value_or(0);
  }
  return !uri.host.empty() && uri.port != 0;
}

}  // namespace

std::optional<CoapUri> parse_coap_uri(std::string_view text) {
  const Scheme* scheme = std::ranges::find_if(
      kSchemes, [&](const Scheme& known) { return text.starts_with(known.prefix); });
  if (scheme == std::end(kSchemes)) return std::nullopt;

  CoapUri uri;
  // The search starts after the prefix, whose own slashes would end the origin too early.
  uri.origin = text.substr(0, text.find_first_of("/?", scheme->prefix.size()));
  uri.reference = text.substr(uri.origin.size());
  uri.port = scheme->default_port;
  uri.secure = scheme->secure;
  if (!parse_authority(uri.origin.substr(scheme->prefix.size()), uri)) return std::nullopt;
  return uri;
}

}  // namespace lwm2m
