// For unit tests that need the parser with its ports.
#pragma once

#include "atp/hooks/hooks.h"
#include "atp/parser/parser.h"
#include "atp/serial/port_config.h"

namespace atp::testing {

// Starts it as the boot would, without any command. Null when it fails.
inline KVAX_ATP_HANDLE start_parser(uint8_t variant = 0) {
  qti_bridge_init();
  rdm_portcfg(true, variant);
  KVAX_ATP_HANDLE handle = nullptr;
  kvax_atp_init(
      &handle, [](void*, uint32_t, uint32_t, void*, void*) {}, nullptr);
  kvax_atp_start_ports(handle);
  return handle;
}

}  // namespace atp::testing
