// The stored settings that decide which host ports exist and how fast the UARTs run.
#pragma once

#include <cstdint>

inline constexpr uint8_t kPortcfgUnread = 255;

// Gives the port-configuration variant, after storing `value` if `set`.
uint8_t rdm_portcfg(bool set, uint8_t value);

// The rate code that +IPR stored for a UART, by its SIO port id.
uint16_t kvax_uart_get_ipr(uint16_t port);

// Reads the port-configuration file, repairs it if need be, and stores its variant.
void rdm_portcfg_read();
