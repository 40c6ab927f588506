// Position fixes. A handle is enabled, then started; each fix then comes to its callback.
#pragma once

#include "kvax/types.h"

KVAX_BEGIN_DECLS

typedef void* KVAX_GNSS_HANDLE;

// The only service there is, and its event, which comes with a KVAX_GNSS_FIX.
enum { KVAX_GNSS_POSITION_SERVICE = 0, KVAX_GNSS_POSITION_EVENT = 0 };

// Each `valid` byte speaks for the values up to the next one. Degrees, metres and seconds.
typedef struct {
  uint8_t latitude_valid;
  double latitude;
  uint8_t longitude_valid;
  double longitude;
  uint8_t altitude_valid;
  double altitude;  // Above mean sea level.
  uint8_t uncertainty_valid;
  double uncertainty;
  uint8_t velocity_valid;
  struct {
    uint8_t type;  // Always 0.
    double speed;
    double heading;
  } velocity;
  uint8_t timestamp_valid;
  uint64_t timestamp;  // UTC, in milliseconds since 1970.
  uint8_t velocity_3d_valid;
  struct {
    double horizontal;
    double vertical;
    double reserved;
  } velocity_3d;
} KVAX_GNSS_FIX;

KVAX_RESULT_E kvax_gnss_init(KVAX_GNSS_HANDLE* handle, KVAX_IND_CALLBACK callback, void* context);
KVAX_RESULT_E kvax_gnss_enable(KVAX_GNSS_HANDLE handle, uint8_t service);
// Asks for a fix every three seconds.
KVAX_RESULT_E kvax_gnss_start(KVAX_GNSS_HANDLE handle);
KVAX_RESULT_E kvax_gnss_stop(KVAX_GNSS_HANDLE handle);

// Both also stop the fixes. They fail while one is being handed over: try again later.
KVAX_RESULT_E kvax_gnss_disable(KVAX_GNSS_HANDLE handle, uint8_t service);
KVAX_RESULT_E kvax_gnss_deinit(KVAX_GNSS_HANDLE handle);

KVAX_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(KVAX_GNSS_FIX) == 144 && offsetof(KVAX_GNSS_FIX, velocity) == 72 &&
              offsetof(KVAX_GNSS_FIX, timestamp) == 104);
#endif
