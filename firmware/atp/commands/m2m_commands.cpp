// Commands about the module itself.

#include "atp/commands/basic_commands.h"
#include "atp/parser/atptask.h"
#include "kvax/info/info.h"

namespace {

atp::Result atm2mTIDCallback(atp::Command command) {
  if (command.type() == KVAX_ATP_CMD_TEST) return atp::kOk;
  if (command.type() != KVAX_ATP_CMD_EXEC) return atp::kNotSupported;
  const auto tid = kvax::info_text(KVAX_INFO_TID_AND_TYPE);
  return tid && command.replyf("#TID: %s", tid->c_str()) ? atp::kOk : atp::kNotSupported;
}

constexpr atp::AtCommand kCommands[] = {
    {"#TID", atm2mTIDCallback},
};

}  // namespace

void app_init_atm2m() { atp::start_module(kCommands); }
