// The process's one log writer. It makes a line of each message and writes it to the log file or
// the console, to an external log and to a monitor over TCP. For the main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace devkit {

class TChannel;
class TXML;

// Printable text of any bytes, cut at the last whole piece that fits a message.
std::string EscapeForLog(std::span<const uint8_t> bytes);

class TReporter {
 public:
  // Without a file name the lines go to the console. With `xml_enabled`, errors and warnings are
  // also written to "output.xml" when the reporter is destroyed.
  TReporter(std::string_view log_file_name, bool xml_enabled);
  ~TReporter();

  int RaiseVerboseLevel(int32_t level);
  // The first name wins; nonzero for the later ones.
  int SetExternalLog(std::string_view file_name);
  // 0 when a monitor is connected, now or from before.
  int SetMonitor(std::string_view server_address, std::string_view server_port,
                 std::string_view client_name, std::string_view client_port);
  // 1 without an XML report.
  int SetTestItem(std::string_view text);

  int Warning(std::string_view device_name, std::string_view message);
  int Error(std::string_view device_name, std::string_view message);
  int Log(std::string_view device_name, std::string_view message);
  int Debug(std::string_view device_name, std::string_view message);
  // 1 for a negative count.
  int DumpTx(std::string_view device_name, const void* bytes, int32_t count);
  int DumpRx(std::string_view device_name, const void* bytes, int32_t count);

 private:
  int dump(std::string_view device_name, const char* tag, const void* bytes, int32_t count);
  void WriteLine(std::string_view device_name, const char* tag, std::string_view text);
  std::string compose_line(std::string_view device_name, const char* tag,
                           std::string_view text) const;
  bool append(const std::string& file_name, const std::string& text);
  void close_monitor();

  std::string LogFileName;
  std::string ExternalLogFileName;
  bool WriteFault = false;  // a later line's file gets a note of it
  bool PrintFault = false;
  int32_t VerboseLevel = 0;
  bool ToFile;
  std::unique_ptr<TXML> Xml;
  std::unique_ptr<TChannel> MonitorChannel;
};

// Set by the kit's user, who owns the reporter. Null again once that reporter is destroyed.
extern TReporter* GlobalReporter;

}  // namespace devkit
