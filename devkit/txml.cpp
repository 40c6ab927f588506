#include "devkit/txml.h"

#include "devkit/os/clock.h"
#include "devkit/os/file.h"
#include "devkit/text.h"

namespace devkit {
namespace {

std::string date_and_time() {
  const os::LocalTime now = os::local_time();
  return format("%02d/%02d/%04d - %02d:%02d:%02d", now.day, now.month, now.year, now.hour,
                now.minute, now.second);
}

std::string time_of_day() {
  const os::LocalTime now = os::local_time();
  return format("%2d:%02d:%02d", now.hour, now.minute, now.second);
}

std::string xml_piece(unsigned char character) {
  switch (character) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '\'':
      return "&apos;";
    case '"':
      return "&quot;";
  }
  // XML has no place for control characters, and other bytes need not be the declared UTF-8.
  if (character < ' ') return " ";
  if (character > '~') return format("&#%d;", character);
  return std::string(1, static_cast<char>(character));
}

}  // namespace

std::string ConvertToXml(std::string_view text) {
  std::string converted;
  for (const unsigned char character : text) {
    const std::string piece = xml_piece(character);
    if (converted.size() + piece.size() > kMaxText) break;
    converted += piece;
  }
  return converted;
}

TXML::TXML(std::string_view file_name) : FileName(cut(file_name)), StartTime(date_and_time()) {}

TXML::~TXML() {
  Write();
  while (take_oldest()) {
  }
}

int TXML::SetTestItem(std::string_view text) {
  TestItem = cut(text);
  return 0;
}

int TXML::AddError(std::string_view message, bool counted) {
  if (counted || ErrorCount == 0) ++ErrorCount;
  return add_incident("Error", message);
}

int TXML::AddWarning(std::string_view message) {
  ++WarningCount;
  return add_incident("Warning", message);
}

int TXML::Write() {
  if (!Incidents) return 0;
  const os::File file = os::open_file(FileName, "w");
  if (!file) return 1;

  EndTime = date_and_time();
  std::FILE* out = file.get();
  std::fprintf(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  std::fprintf(out, "<ResultElement TestItem=\"%s\">\n", ConvertToXml(TestItem).c_str());
  std::fprintf(out, "\t<ErrorCount>%d</ErrorCount>\n", ErrorCount);
  std::fprintf(out, "\t<WarningCount>%d</WarningCount>\n", WarningCount);
  std::fprintf(out, "\t<Start>%s</Start>\n", StartTime.c_str());
  std::fprintf(out, "\t<End>%s</End>\n", EndTime.c_str());
  while (const auto incident = take_oldest()) {
    std::fprintf(out, "\t<Incident>\n");
    std::fprintf(out, "\t\t<Timestamp>%s</Timestamp>\n", incident->Time.c_str());
    std::fprintf(out, "\t\t<Severity>%s</Severity>\n", incident->Severity.c_str());
    std::fprintf(out, "\t\t<Message>%s</Message>\n", ConvertToXml(incident->Message).c_str());
    std::fprintf(out, "\t</Incident>\n");
  }
  std::fprintf(out, "</ResultElement>\n");
  Incidents.reset();
  return std::fflush(out) == 0 && !std::ferror(out) ? 0 : 1;
}

int TXML::add_incident(const char* severity, std::string_view message) {
  auto incident = std::make_unique<Incident>(Incident{severity, cut(message), time_of_day()});
  if (!Incidents || Incidents->Add(incident.get()) != 0) return 1;
  incident.release();  // until take_oldest()
  return 0;
}

std::unique_ptr<TXML::Incident> TXML::take_oldest() {
  if (!Incidents) return nullptr;
  std::unique_ptr<Incident> incident(static_cast<Incident*>(Incidents->Get(0)));
  Incidents->Remove(0);
  return incident;
}

}  // namespace devkit
