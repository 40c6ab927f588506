// Any text as a command of the file service, and as a write to the LWM2M command file.
#include <cstdlib>
#include <cstring>

#include "services/file_commands.h"
#include "services/file_hooks.h"
#include "services/lwm2m_channel.h"
#include "support/module.h"

namespace {

// The agent has room for no more than this.
int take_text(const QmiFsLwm2mRequest*, const char* text, QmiFsConfigMode mode) {
  if (std::strlen(text) > (mode == QmiFsConfigMode::kWrite ? 99 : 255)) std::abort();
  return 0;
}

int take_profile(bool, int instance, int profile, bool) {
  if (instance < 0 || instance > 9 || profile < 0 || profile > 9) std::abort();
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qmi_fs_set_lwm2m_hooks(nullptr, take_text, nullptr);
  qmi_fs_set_profile_hook(take_profile);
  const std::string_view text = util::as_text({data, size});
  support::run_in_module([text] {
    services::run_file_command(text);
    services::lwm2m::write_value(text);
  });
  return 0;
}
