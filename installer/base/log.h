// The console and the log. A line reaches the log file only while a port is open.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>

#include "installer/base/text.h"

namespace wzk {

// Where lines for the log file go: every open port is one.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void log(int level, const char* tag, const std::string& text) = 0;
  virtual void warning(const char* tag, const std::string& text) = 0;
  virtual void error(const char* tag, const std::string& text) = 0;
};

using ConsoleWriter = std::function<void(const std::string&)>;

// An empty writer stands for the standard output.
void set_console(ConsoleWriter writer);
// The highest level that logInfo shows on the console.
void set_console_level(int level);
void set_log_sink(LogSink* sink);

// To the console only, as it stands.
void print(const std::string& text);

void logInfo(const std::string& text, int level = 0);
void logError(const std::string& text);
void log_info_lines(std::initializer_list<const char*> lines);
void log_error_lines(std::initializer_list<const char*> lines);
void printDuration(const char* label, uint32_t milliseconds, int level = 0);

// Logs the error and hands the code back: `return fail(-2, "...");`
inline int fail(int code, const std::string& text) {
  logError(text);
  return code;
}

// A failing step's code carries the code of the call that failed, whatever that one's sign.
inline int with_cause(int step_code, int cause) { return step_code + std::abs(cause); }

}  // namespace wzk
