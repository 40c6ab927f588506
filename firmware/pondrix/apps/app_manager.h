// The customer-application manager: checks each program's file before it starts, starts the
// listed programs after boot with their delays, starts and stops them on request, and keeps a
// backup of the first.
//
// Only TskAppStart loads, starts and stops modules; everybody else posts it a message. TskAppDyn
// walks the list once after boot, or again on request.
#pragma once

#include <cstdint>

#include "pondrix/apps/app_list.h"

namespace pondrix {

enum KVAX_APP_CHECK_E : int32_t {
  KVAX_APP_OK = 0,
  KVAX_APP_NOT_RUN = 1,
  KVAX_APP_NO_FILE = 3,
  KVAX_APP_SHORT_HEADER = 4,
  KVAX_APP_NO_MEMORY = 5,
  KVAX_APP_NO_NAME = 7,
  KVAX_APP_HEADER_CRC = 8,
  KVAX_APP_DATA_CRC = 9,
};

// What check_and_run_single_app() folds the checks into.
enum KVAX_APP_RUN_CHECK_E : int32_t {
  KVAX_APP_RUN_OK = 0,
  KVAX_APP_RUN_ALREADY = 1,
  KVAX_APP_RUN_BAD_CRC = 2,
  KVAX_APP_RUN_MISSING = 3,
  KVAX_APP_RUN_UNREADABLE = 4,
};

enum KVAX_APP_TASK_STATE_E : uint8_t {
  KVAX_APP_TASK_RUN = 0,
  KVAX_APP_TASK_STOP = 1,
  KVAX_APP_TASK_NONE = 2,
};

enum APP_PRIMITIVE_E : uint32_t { APP_LOAD = 0, APP_UNLOAD = 1 };

inline constexpr int32_t kMaxAppDelay = 60;

// The boot's entry. False when the start machinery could not be set up.
bool kvax_apps_start_manager();

// `first` is the entry at index 0, whose path and check values the backup uses.
KVAX_APP_CHECK_E check_crc_single_app(const app_node& app, bool first);
// Mode 1 marks the entry to run and checks it; any other mode tells whether it runs.
int32_t check_and_run_single_app(size_t index, int mode);
// Mode 1 for an entry in hand, which stays the same whatever happens to the list meanwhile.
int32_t check_and_run_single_app(app_node& app, bool first);
bool is_single_app_already_started(size_t index);

// Without waiting. False when the queue is missing or full.
bool send_msgdata_to_appOSThread(const app_node& app, bool load);

// Posts APP_LOAD for the entry once `seconds` have passed. A start that was armed before is
// cancelled.
bool arm_delayed_start(app_node& app, uint32_t seconds);

// Asks the start task to stop the program unless it is stopped, and waits until it is, at most
// kStopPatienceMs. False when it still runs then.
inline constexpr uint32_t kStopPatienceMs = 10000;
bool stop_app_and_wait(std::string_view name);

bool app_mng_start(app_node& app);
bool app_mng_stop(app_node& app);

bool kvax_start_apps_task();
bool terminate_dynamic_app_task();
KVAX_APP_TASK_STATE_E app_dyn_task_state();
bool app_ini_exists();

void verifyAndStoreBackupApp(size_t index);
void verifyAndRestoreBackupApp(size_t index);

}  // namespace pondrix
