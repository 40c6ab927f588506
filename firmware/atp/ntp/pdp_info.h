// Copies of the parameters that the host gives the modem for its contexts, by cid: PDP type and
// APN from +CGDCONT, user name and password from #SGACT. Firmware features bring the same
// context up with them. The commands themselves go on to the modem unchanged.
#pragma once

#include <cstdint>

inline constexpr uint8_t kPdpInfoCids = 6;

enum PdpInfoIpType : uint8_t { kPdpInfoIp = 0, kPdpInfoIpv6 = 1, kPdpInfoIpv4v6 = 2 };

struct PdpInfoSlot {
  uint8_t ip_type;
  char apn[64];
  char user_name[32];
  char password[32];  // Held in memory only, and never traced.
};

struct PdpInfoTable {
  PdpInfoSlot* slots[kPdpInfoCids];
};

// The first call loads the type and APN of each cid from its file and registers the commands.
// 1 and the table; 0 on a failure.
int32_t pdp_info_init(PdpInfoTable** table);

// 1, or -1 for a null table or a cid outside 1 to 6. The texts live as long as the table.
int32_t pdp_info_get_ip_type(const PdpInfoTable* table, uint8_t cid, uint8_t* ip_type);
int32_t pdp_info_get_apn(const PdpInfoTable* table, uint8_t cid, const char** apn);
int32_t pdp_info_get_user_name(const PdpInfoTable* table, uint8_t cid, const char** user_name);
int32_t pdp_info_get_password(const PdpInfoTable* table, uint8_t cid, const char** password);
