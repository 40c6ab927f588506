// The levelled log sink that every channel carries. It composes a message and hands it to
// GlobalReporter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "devkit/tconfig.h"

namespace devkit {

// The levels in use. A line is written when DebugLevel is at least its level.
constexpr int32_t kLevelAlways = 0;
constexpr int32_t kLevelDump = 1;
constexpr int32_t kLevelQuietDump = 2;
constexpr int32_t kLevelSettings = 4;
constexpr int32_t kLevelTrace = 5;

// Every operation answers 1 when there is no reporter, and otherwise 0. The tag names the caller,
// as "TChannel::Rx", and is shown from ReportVerboseLevel 2.
class TReport {
 public:
  // Also passes the external log, the monitor and the test item on to the reporter.
  explicit TReport(const TConfig& config);

  // These two are written whatever their level.
  int Warning(int32_t level, std::string_view tag, std::string_view message,
              std::string_view text = {}, std::string_view suffix = {}) const;
  int Error(int32_t level, std::string_view tag, std::string_view message,
            std::string_view text = {}, std::string_view suffix = {}) const;

  int Log(int32_t level, std::string_view tag, std::string_view message, std::string_view text = {},
          std::string_view suffix = {}) const;
  int Debug(int32_t level, std::string_view tag, std::string_view message,
            std::string_view text = {}, std::string_view suffix = {}) const;
  int DumpTx(int32_t level, const void* bytes, int32_t count) const;
  int DumpRx(int32_t level, const void* bytes, int32_t count) const;

  // Off, the two dumps write nothing at any level: for secrets and for bulk data.
  void set_dumping(bool on) { dumping_ = on; }

 private:
  std::string Compose(std::string_view tag, std::string_view message, std::string_view text,
                      std::string_view suffix) const;
  bool writes(int32_t level) const;

  std::string DeviceName;
  int32_t DebugLevel;
  int32_t ReportVerboseLevel;
  bool dumping_ = true;
};

}  // namespace devkit
