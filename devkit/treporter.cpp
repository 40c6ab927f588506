#include "devkit/treporter.h"

#include <algorithm>

#include "devkit/os/clock.h"
#include "devkit/os/file.h"
#include "devkit/tchannel.h"
#include "devkit/text.h"
#include "devkit/txml.h"

namespace devkit {

TReporter* GlobalReporter = nullptr;

namespace {

constexpr char kWarningTag[] = "** WARNING:";
constexpr char kErrorTag[] = "!-";
constexpr char kLogTag[] = "--";
constexpr char kDebugTag[] = "++";
constexpr char kSentTag[] = "->";
constexpr char kReceivedTag[] = "<-";

constexpr size_t kNameColumns = 16;
constexpr size_t kLineReserve = 22;  // for the name's padding, the blanks and the line end

constexpr int kWriteTries = 10;
constexpr uint32_t kRetryPauseMs = 50;
constexpr uint32_t kMonitorDrainMs = 5000;

void append_escaped(std::string& text, uint8_t byte) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  if (byte >= ' ' && byte <= '}' && byte != '%') {
    text += static_cast<char>(byte);
  } else if (byte == '\n') {
    text += "<LF>";
  } else if (byte == '\r') {
    text += "<CR>";
  } else {
    text += {'<', kDigits[byte >> 4], kDigits[byte & 0xF], '>'};
  }
}

std::string time_stamp() {
  const os::LocalTime now = os::local_time();
  return format("[%2d:%02d:%02d] ", now.hour, now.minute, now.second);
}

// A message without a tag starts with a blank, which an incident does without.
std::string_view incident_text(std::string_view text) {
  return text.substr(text.starts_with(' ') ? 1 : 0);
}

bool write_through(std::FILE* file, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
}

// Another program may hold a log open for a moment, so a write is worth repeating.
template <typename Attempt>
bool persist(bool& fault, Attempt attempt) {
  for (int tries = 0; tries < kWriteTries; ++tries) {
    if (attempt()) return true;
    fault = true;
    os::sleep_ms(kRetryPauseMs);
  }
  return false;
}

}  // namespace

std::string EscapeForLog(std::span<const uint8_t> bytes) {
  std::string text;
  for (const uint8_t byte : bytes) {
    const size_t whole = text.size();
    append_escaped(text, byte);
    if (text.size() > kMaxText) return cut(text, whole);
  }
  return text;
}

TReporter::TReporter(std::string_view log_file_name, bool xml_enabled)
    : LogFileName(cut(log_file_name)),
      ToFile(!LogFileName.empty()),
      Xml(xml_enabled ? std::make_unique<TXML>("output.xml") : nullptr) {}

TReporter::~TReporter() {
  if (GlobalReporter == this) GlobalReporter = nullptr;
  if (MonitorChannel) close_monitor();
}

int TReporter::RaiseVerboseLevel(int32_t level) {
  VerboseLevel = std::max(VerboseLevel, level);
  return 0;
}

int TReporter::SetExternalLog(std::string_view file_name) {
  if (!ExternalLogFileName.empty()) return 1;
  ExternalLogFileName = cut(file_name);
  return 0;
}

int TReporter::SetMonitor(std::string_view server_address, std::string_view server_port,
                          std::string_view client_name, std::string_view client_port) {
  if (MonitorChannel) return 0;

  // At the default debug level the channel does not dump what it sends, which would never end.
  TConfig config;
  config.ChnlType = ChannelType::kTcp;
  config.ChnlHost = server_address;
  config.ChnlPort = server_port;
  config.MonitorClientBind = true;
  config.MonitorClientName = client_name;
  config.MonitorClientPort = client_port;
  auto channel = std::make_unique<TChannel>(config);
  if (!channel->IsInited() && !channel->IsDeviceInited()) return 1;
  MonitorChannel = std::move(channel);
  return 0;
}

int TReporter::SetTestItem(std::string_view text) { return Xml ? Xml->SetTestItem(text) : 1; }

int TReporter::Warning(std::string_view device_name, std::string_view message) {
  const std::string text = EscapeForLog(bytes_of(message));
  if (Xml && Xml->AddWarning(incident_text(text)) != 0) {
    WriteLine(device_name, kWarningTag, "Can not add Warning Incident in output.xml");
  }
  WriteLine(device_name, kWarningTag, text);
  return 0;
}

int TReporter::Error(std::string_view device_name, std::string_view message) {
  const std::string text = EscapeForLog(bytes_of(message));
  if (Xml && Xml->AddError(incident_text(text), /*counted=*/true) != 0) {
    WriteLine(device_name, kWarningTag, "Can not add Error Incident in output.xml");
  }
  WriteLine(device_name, kErrorTag, text);
  return 0;
}

int TReporter::Log(std::string_view device_name, std::string_view message) {
  WriteLine(device_name, kLogTag, EscapeForLog(bytes_of(message)));
  return 0;
}

int TReporter::Debug(std::string_view device_name, std::string_view message) {
  WriteLine(device_name, kDebugTag, EscapeForLog(bytes_of(message)));
  return 0;
}

int TReporter::DumpTx(std::string_view device_name, const void* bytes, int32_t count) {
  return dump(device_name, kSentTag, bytes, count);
}

int TReporter::DumpRx(std::string_view device_name, const void* bytes, int32_t count) {
  return dump(device_name, kReceivedTag, bytes, count);
}

int TReporter::dump(std::string_view device_name, const char* tag, const void* bytes,
                    int32_t count) {
  if (count <= 0) return count < 0 ? 1 : 0;
  WriteLine(device_name, tag,
            EscapeForLog({static_cast<const uint8_t*>(bytes), static_cast<size_t>(count)}));
  return 0;
}

void TReporter::WriteLine(std::string_view device_name, const char* tag, std::string_view text) {
  const std::string line = compose_line(device_name, tag, text);
  if (ToFile) {
    append(LogFileName, line);
  } else {
    persist(PrintFault, [&] { return write_through(stdout, line); });
  }
  if (!ExternalLogFileName.empty()) {
    const char* note = PrintFault ? "There was an exception in printf\r\n" : "";
    if (append(ExternalLogFileName, line + note)) PrintFault = false;
  }
  if (MonitorChannel) MonitorChannel->Tx(line.data(), static_cast<int32_t>(line.size()), false);
}

std::string TReporter::compose_line(std::string_view device_name, const char* tag,
                                    std::string_view text) const {
  const std::string stamp = VerboseLevel != 0 ? time_stamp() : "";
  const std::string name = cut(device_name, kNameColumns);
  if (text.empty()) return format("%s%-16s %s\r\n", stamp.c_str(), name.c_str(), tag);

  const size_t taken = stamp.size() + name.size() + std::string_view(tag).size() + kLineReserve;
  return format("%s%-16s %s %s\r\n", stamp.c_str(), name.c_str(), tag,
                cut(text, kMaxText - taken).c_str());
}

// The file is opened for each line, so that it is whole whenever the program ends.
bool TReporter::append(const std::string& file_name, const std::string& text) {
  return persist(WriteFault, [&] {
    const os::File file = os::open_file(file_name, "ab");
    if (!file) return false;
    const std::string note =
        WriteFault ? format("There was an exception in write on %s\r\n", file_name.c_str()) : "";
    if (!write_through(file.get(), text + note)) return false;
    WriteFault = false;
    return true;
  });
}

// The last lines of a run are the ones that matter, and they are still in the channel's ring.
void TReporter::close_monitor() {
  const auto sending = [this] {
    uint32_t lines = 0;  // all drop when the monitor hangs up
    MonitorChannel->device()->GetLines(lines);
    return lines != 0 && MonitorChannel->TxFree() < static_cast<int32_t>(Ring::kCapacity);
  };
  const uint32_t start = os::tick_ms();
  while (sending() && os::ms_since(start) < kMonitorDrainMs) os::sleep_ms(1);
  MonitorChannel.reset();
}

}  // namespace devkit
