#include "atp/commands/program_commands.h"

#include <optional>

#include "atp/commands/file_commands.h"
#include "atp/commands/upload.h"
#include "atp/parser/atptask.h"
#include "atp/util/atu.h"
#include "fota/upload/atp_otaupw.h"
#include "kvax/os/task.h"
#include "kvax/sys/sys.h"
#include "kvax/trace/trace.h"
#include "pondrix/apps/app_manager.h"

KVAX_TRACE_SOURCE("atp_apps", KVAX_TRACE_MODULE_GENERAL);

namespace pondrix {
namespace {

using atp::Command;
using atp::kError;
using atp::kOk;
using atp::Result;

constexpr uint16_t kCommandFlags = atp::kAlwaysAvailable;
constexpr uint32_t kPauseBeforeRebootMs = 1000;
constexpr uint32_t kStartDelayAfterSetting = 10;
constexpr size_t kReadLineMax = 255;

enum class RunMode : uint32_t {
  kNoStart = 0,
  kStart = 1,
  kOnlyThis = 2,
  kStop = 3,
  kStartNow = 4,
  kStopOthers = 5,
};

// A parameter of digits only; nothing for another form, or for a number too large to matter.
std::optional<uint32_t> digits(std::string_view text) {
  if (!at_param_is_numeric(text)) return std::nullopt;
  return util::parse_number<uint32_t>(text);
}

// A delay, when one is given, is in 0..60.
struct Delay {
  bool given = false;
  uint32_t seconds = 0;
  bool valid() const { return !given || seconds <= kMaxAppDelay; }
};

void atpPndzCallback_test(void*, uint32_t event, uint32_t, void*, void*) {
  KVAX_TRACE_DEBUG("atpPndzCallback_test: event [%d]", static_cast<int>(event));
}

// "OK" leaves first: the host learns that the setting is stored before the module goes down.
Result answer_and_reboot(Command command) {
  command.release(kOk);
  kvax::sleep_ms(kPauseBeforeRebootMs);
  kvax_sys_reboot();
  return atp::kPending;
}

// ---- +M2M

Result set_m2m(Command command) {
  if (command.item_count() == 1) {
    const auto mode = digits(command.item(0));
    if (!mode || (*mode != 0 && *mode != 1 && *mode != 4)) return kError;
    const uint32_t delay = *mode == 1 ? 0 : kStartDelayAfterSetting;
    if (!ini_app_mod_m2m_fields(delay, *mode) || !read_app_ini()) return kError;
    return answer_and_reboot(command);
  }
  if (command.item_count() == 2) {
    const auto delay = digits(command.item(1));
    if (command.item(0) != "4" || !delay || *delay > kMaxAppDelay) return kError;
    if (!ini_app_mod_m2m_fields(*delay, 4) || !read_app_ini()) return kError;
    return answer_and_reboot(command);
  }
  KVAX_TRACE_ERROR("set_M2M_AT itemNum = %d  ERROR", static_cast<int>(command.item_count()));
  return kError;
}

Result read_m2m(Command command) {
  const uint8_t run = m2m_run();
  if (!app_ini_exists() || !app_list_exists() || run == 0) {
    command.reply("+M2M: 0");
  } else if (run == 1) {
    command.reply("+M2M: 1,0");
  } else if (run == 4 && m2m_delay() <= kMaxAppDelay) {
    command.replyf("+M2M: 4,%d", m2m_delay());
  } else {
    return kError;
  }
  return kOk;
}

Result M2M_AT_Callback(Command command) {
  switch (command.type()) {
    case KVAX_ATP_CMD_SET:
      return set_m2m(command);
    case KVAX_ATP_CMD_READ:
      return read_m2m(command);
    case KVAX_ATP_CMD_TEST:
      command.reply("+M2M: (0,1,4),(0,1-60)");
      return kOk;
    default:
      return kError;
  }
}

// ---- #M2MRUN over all programs

void set_run_flags(int8_t run, const Delay& delay) {
  for_each_app([&](app_node& app) {
    app.run = run;
    if (delay.given) app.delay = static_cast<int32_t>(delay.seconds);
  });
}

Result written() { return write_app_ini_from_list() ? kOk : kError; }

Result set_M2MRUN_single_param(RunMode mode, const Delay& delay) {
  if (!delay.valid()) return kError;
  const bool has_ini = app_ini_exists();
  switch (mode) {
    case RunMode::kNoStart:
      if (!has_ini || app_list_size() == 0) return kOk;
      set_run_flags(0, delay);
      return written();
    case RunMode::kStart:
      if (!has_ini || app_list_size() == 0) return kError;
      set_run_flags(1, delay);
      return written();
    case RunMode::kStop:
      if (!has_ini) return kError;
      for_each_app([&](app_node& app) {
        if (delay.given) app.delay = static_cast<int32_t>(delay.seconds);
        if (app.is_running) send_msgdata_to_appOSThread(app, false);
      });
      return kOk;
    case RunMode::kStartNow:
      if (!has_ini || m2m_run() == 0) {
        KVAX_TRACE_ERROR("set_M2MRUN_single_param case 4: NO APP INI ");
        return kError;
      }
      if (app_dyn_task_state() != KVAX_APP_TASK_NONE) return kError;
      set_run_flags(1, delay);
      return kvax_start_apps_task() ? kOk : kError;
    default:
      return kError;
  }
}

// ---- #M2MRUN for one program

// Checks it, and starts it now or after its delay.
Result load_single_app(app_node& app, size_t index, const Delay& delay) {
  if (!delay.valid()) return kError;
  if (check_and_run_single_app(app, index == 0) != KVAX_APP_RUN_OK) return kError;
  if (delay.given) app.delay = static_cast<int32_t>(delay.seconds);
  if (app.delay <= 0) return send_msgdata_to_appOSThread(app, true) ? kOk : kError;
  return arm_delayed_start(app, static_cast<uint32_t>(app.delay)) ? kOk : kError;
}

// Checks before stopping anything, so that an answer ERROR has changed nothing.
Result unload_all_except_one_app(const AppPtr& chosen, size_t index, const Delay& delay) {
  if (!delay.valid()) return kError;
  const int32_t check = check_and_run_single_app(*chosen, index == 0);
  if (check != KVAX_APP_RUN_OK && check != KVAX_APP_RUN_ALREADY) return kError;
  for_each_app([&](app_node& app) {
    if (&app != chosen.get() && app.is_running) send_msgdata_to_appOSThread(app, false);
  });
  if (check == KVAX_APP_RUN_ALREADY) return kOk;
  return load_single_app(*chosen, index, delay);
}

Result set_to_run_single_app(app_node& app, int8_t run, const Delay& delay) {
  app.run = run;
  if (delay.given) {
    app.delay = static_cast<int32_t>(delay.seconds);
    sort_app_list();
  }
  return written();
}

Result unload_single_app(app_node& app, const Delay& delay) {
  if (delay.given) app.delay = static_cast<int32_t>(delay.seconds);
  if (!app.is_running) return kError;
  return send_msgdata_to_appOSThread(app, false) ? kOk : kError;
}

Result set_M2MRUN_double_param(RunMode mode, std::string_view name, const Delay& delay) {
  const int32_t index = app_list_index_of(name);
  const AppPtr app = app_named(name);
  if (index < 0 || !app || !delay.valid()) return kError;
  const bool acts_now =
      mode == RunMode::kStop || mode == RunMode::kStartNow || mode == RunMode::kStopOthers;
  if (acts_now && m2m_run() == 0) return kError;
  switch (mode) {
    case RunMode::kNoStart:
    case RunMode::kStart:
      return set_to_run_single_app(*app, mode == RunMode::kStart, delay);
    case RunMode::kOnlyThis:
      set_run_flags(0, {});
      return set_to_run_single_app(*app, 1, delay);
    case RunMode::kStop:
      return unload_single_app(*app, delay);
    case RunMode::kStartNow:
      return load_single_app(*app, static_cast<size_t>(index), delay);
    case RunMode::kStopOthers:
      return unload_all_except_one_app(app, static_cast<size_t>(index), delay);
  }
  return kError;
}

Result set_M2MRUN(Command command) {
  const size_t count = command.item_count();
  const auto mode = digits(command.item(0));
  Delay delay;
  if (count == 3) {
    const auto seconds = digits(command.item(2));
    if (!seconds) {
      KVAX_TRACE_ERROR("set_M2MRUN wrong  params ");
      return kError;
    }
    delay = {true, *seconds};
  }
  if (!mode || count == 0 || count > 3) {
    KVAX_TRACE_ERROR("set_M2MRUN wrong number of param  atpParam->itemNum: %d FALSE",
                     static_cast<int>(count));
    return kError;
  }
  const RunMode run_mode{*mode};
  if (count == 1 || (count == 3 && command.item(1).empty())) {
    return set_M2MRUN_single_param(run_mode, delay);
  }
  if (command.item(1).size() > 1) {
    return set_M2MRUN_double_param(run_mode, atp::delete_quote_from_file(command.item(1)), delay);
  }
  KVAX_TRACE_ERROR("set_M2MRUN wrong  params ");
  return kError;
}

Result read_M2MRUN(Command command) {
  util::FixedText<kReadLineMax> line("#M2MRUN: ");
  for (const AppPtr& app : app_list_snapshot()) {
    if (!app->is_running) continue;
    const auto entry =
        util::format<kReadLineMax>("<%s,%d> ", app->name.c_str(), static_cast<int>(app->delay));
    if (line.size() + entry.size() > kReadLineMax) {
      KVAX_TRACE_LOG("read_M2MRUN max len str REACHED");
      break;
    }
    line.append(entry);
  }
  command.reply(line.c_str());
  return kOk;
}

Result M2MRUN_AT_Callback(Command command) {
  switch (command.type()) {
    case KVAX_ATP_CMD_SET:
      return set_M2MRUN(command);
    case KVAX_ATP_CMD_READ:
      return read_M2MRUN(command);
    case KVAX_ATP_CMD_TEST:
      command.reply("#M2MRUN: (0-5)(...)(1-60)");
      return kOk;
    default:
      return kError;
  }
}

// What uploading and deleting a program do to the list.
bool add_uploaded_program(const char* name) { return ini_app_add(name, 0, {}, 0, 1); }
bool remove_deleted_program(const char* name) { return ini_app_del(name); }
bool stop_deleted_program(const char* name) { return stop_app_and_wait(name); }

}  // namespace

bool init_m2mapps_AT_cmd() {
  KVAX_ATP_HANDLE handle = nullptr;
  atp::Module* module = nullptr;
  atp::set_program_list({add_uploaded_program, remove_deleted_program, stop_deleted_program});
  return kvax_atp_init(&handle, atpPndzCallback_test, nullptr) == KVAX_SUCCESS &&
         atptask_init(&module, 0, 0) == KVAX_SUCCESS &&
         atptask_register_command(handle, "+M2M", kCommandFlags, M2M_AT_Callback, nullptr,
                                  module) == KVAX_SUCCESS &&
         atptask_register_command(handle, "#M2MRUN", kCommandFlags, M2MRUN_AT_Callback, nullptr,
                                  module) == KVAX_SUCCESS &&
         atp_write_register(handle, module, kCommandFlags) &&
         // The package upload is for the maker's tools, so the command list does not show it.
         atp_otaupw_register(handle, module, kCommandFlags | KVAX_ATP_HIDDEN);
}

}  // namespace pondrix
