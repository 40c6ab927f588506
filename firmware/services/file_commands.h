// The text commands that the modem sends through the file service.
#pragma once

#include <string_view>

namespace services {

enum class CommandOutcome { kDone, kFailed, kNoAnswer };

CommandOutcome run_file_command(std::string_view text);

}  // namespace services
