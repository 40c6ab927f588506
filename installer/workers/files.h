// Single files on the module, and the cleaning of those that new firmware must not inherit.
#pragma once

#include <vector>

#include "installer/workers/operation.h"

namespace wzk {

constexpr char kCoredumpNotCleaned[] =
    "procedure won't start because WZK cannot clean coredump files!";

std::string unlink_failure(const std::string& path);

// Creates the folders on the way. Composite.
int writeFileToModule(Session& session, ByteSpan data, const std::string& path, Fs fs, Reset reset);

// 0, also when there is no such file; or -1 to -3.
int deleteModuleFile(Channel* channel, const std::string& path, Fs fs);

// Composite.
int cleanCoredump(Session& session);
int cleanLwm2m(Session& session);

// These take a command's own arguments and work on the application file system. The module is
// taken offline and reset only when the last argument is "reboot". Plain.
int qzInject(Session& session, const std::vector<std::string>& arguments);
int writeFileCommand(Session& session, const std::vector<std::string>& arguments);
int readFileCommand(Session& session, const std::vector<std::string>& arguments);

}  // namespace wzk
