#include "installer/base/log.h"

#include <cstdio>
#include <utility>

namespace wzk {
namespace {

ConsoleWriter console;
int console_level = 0;
LogSink* log_sink = nullptr;

}  // namespace

void set_console(ConsoleWriter writer) { console = std::move(writer); }

void set_console_level(int level) { console_level = level; }

void set_log_sink(LogSink* sink) { log_sink = sink; }

void print(const std::string& text) {
  if (console) return console(text);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);  // Progress lines end in a carriage return, which flushes nothing.
}

void logInfo(const std::string& text, int level) {
  if (log_sink) log_sink->log(level, "", text);
  if (level <= console_level) print(text + "\n");
}

void logError(const std::string& text) {
  if (log_sink) log_sink->error("", text);
  print(text + "\n");
}

void log_info_lines(std::initializer_list<const char*> lines) {
  for (const char* line : lines) logInfo(line);
}

void log_error_lines(std::initializer_list<const char*> lines) {
  for (const char* line : lines) logError(line);
}

void printDuration(const char* label, uint32_t milliseconds, int level) {
  const int seconds = static_cast<int>(milliseconds / 1000);
  logInfo(format("%s %02d:%02d:%02d.%03d\n", label, seconds / 3600, seconds / 60 % 60, seconds % 60,
                 static_cast<int>(milliseconds % 1000)),
          level);
}

}  // namespace wzk
