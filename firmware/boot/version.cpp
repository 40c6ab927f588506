#include "boot/version.h"

#include "atp/parser/atptask.h"

#ifndef RK_APPS_VERSION
#error "the build names the version of apps in RK_APPS_VERSION"
#endif

namespace boot {
namespace {

constexpr char kAppsVersion[] = RK_APPS_VERSION;

atp::Result atAPPSVERCallback(atp::Command command) {
  switch (command.type()) {
    case KVAX_ATP_CMD_EXEC:
    case KVAX_ATP_CMD_READ:
      return command.replyf("#APPSVER: %s", kAppsVersion) ? atp::kOk : atp::kError;
    case KVAX_ATP_CMD_TEST:
      return atp::kOk;
    default:
      return atp::kNotSupported;
  }
}

constexpr atp::AtCommand atversion[] = {
    {"#APPSVER", atAPPSVERCallback},
};

}  // namespace

const char* apps_version() { return kAppsVersion; }

void app_init_atversion() { atp::start_module(atversion); }

}  // namespace boot
