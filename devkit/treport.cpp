#include "devkit/treport.h"

#include "devkit/text.h"
#include "devkit/treporter.h"

namespace devkit {
namespace {

constexpr int32_t kVerboseWithTags = 2;

int line_result() { return GlobalReporter ? 0 : 1; }

}  // namespace

TReport::TReport(const TConfig& config)
    : DeviceName(config.DeviceName),
      DebugLevel(config.DebugLevel),
      ReportVerboseLevel(config.ReportVerboseLevel) {
  if (!GlobalReporter) return;
  const auto show = [this](const char* label, std::string_view value) {
    Debug(kLevelSettings, "TReport::TReport", label, value);
  };

  show("WorkingPath: ", config.WorkingPath);
  show("ServerPath: ", config.ServerPath);
  show("DeviceName: ", DeviceName);
  show("DebugLevel: ", std::to_string(DebugLevel));
  show("ReportVerboseLevel: ", std::to_string(ReportVerboseLevel));
  if (!config.ExternalLogFileName.empty()) {
    show("ExternalLogFileName: ", config.ExternalLogFileName);
    GlobalReporter->SetExternalLog(config.ExternalLogFileName);
  }
  if (!config.MonitorServerAddress.empty() && !config.MonitorServerPort.empty()) {
    show("MonitorServerAddress: ", config.MonitorServerAddress);
    show("MonitorServerPort: ", config.MonitorServerPort);
    show("MonitorClientName: ", config.MonitorClientName);
    show("MonitorClientPort: ", config.MonitorClientPort);
    GlobalReporter->SetMonitor(config.MonitorServerAddress, config.MonitorServerPort,
                               config.MonitorClientName, config.MonitorClientPort);
  }
  if (!config.TestItem.empty()) GlobalReporter->SetTestItem(config.TestItem);
  show("ExternalLogFileName: ", config.ExternalLogFileName);
}

int TReport::Warning(int32_t, std::string_view tag, std::string_view message, std::string_view text,
                     std::string_view suffix) const {
  if (GlobalReporter) GlobalReporter->Warning(DeviceName, Compose(tag, message, text, suffix));
  return line_result();
}

int TReport::Error(int32_t, std::string_view tag, std::string_view message, std::string_view text,
                   std::string_view suffix) const {
  if (GlobalReporter) GlobalReporter->Error(DeviceName, Compose(tag, message, text, suffix));
  return line_result();
}

int TReport::Log(int32_t level, std::string_view tag, std::string_view message,
                 std::string_view text, std::string_view suffix) const {
  if (writes(level)) GlobalReporter->Log(DeviceName, Compose(tag, message, text, suffix));
  return line_result();
}

int TReport::Debug(int32_t level, std::string_view tag, std::string_view message,
                   std::string_view text, std::string_view suffix) const {
  if (writes(level)) GlobalReporter->Debug(DeviceName, Compose(tag, message, text, suffix));
  return line_result();
}

int TReport::DumpTx(int32_t level, const void* bytes, int32_t count) const {
  if (dumping_ && writes(level)) GlobalReporter->DumpTx(DeviceName, bytes, count);
  return line_result();
}

int TReport::DumpRx(int32_t level, const void* bytes, int32_t count) const {
  if (dumping_ && writes(level)) GlobalReporter->DumpRx(DeviceName, bytes, count);
  return line_result();
}

std::string TReport::Compose(std::string_view tag, std::string_view message, std::string_view text,
                             std::string_view suffix) const {
  const bool tagged = ReportVerboseLevel >= kVerboseWithTags && !tag.empty();
  std::string line = tagged ? std::string(tag) + " - " : " ";
  return cut(line.append(message).append(text).append(suffix));
}

bool TReport::writes(int32_t level) const { return GlobalReporter && DebugLevel >= level; }

}  // namespace devkit
