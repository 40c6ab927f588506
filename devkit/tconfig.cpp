#include "devkit/tconfig.h"

#include "devkit/os/file.h"
#include "devkit/treporter.h"

namespace devkit {
namespace {

std::string path_setting(const char* name) {
  return os::registry_string("Software\\Varlo\\VarloActiveObj", name)
      .value_or(os::current_folder());
}

}  // namespace

TConfig::TConfig()
    : WorkingPath(path_setting("WorkingPath")), ServerPath(path_setting("ServerPath")) {
  if (GlobalReporter) GlobalReporter->RaiseVerboseLevel(ReportVerboseLevel);
}

}  // namespace devkit
