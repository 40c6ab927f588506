// Collects the errors and warnings of one run, and writes them as an XML file when it is destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "devkit/tcustomlist.h"

namespace devkit {

// The text with its markup characters as entities, cut at the last whole one that fits a field.
std::string ConvertToXml(std::string_view text);

class TXML {
 public:
  explicit TXML(std::string_view file_name);
  ~TXML();

  int SetTestItem(std::string_view text);

  // 0, or 1 when the incident cannot be kept, as after Write(). An error that is not `counted`
  // still counts if it is the first: a run with an error never reads as clean.
  int AddError(std::string_view message, bool counted);
  int AddWarning(std::string_view message);

  // 0, or 1 when the file could not be written. Ends the report: it is written only once.
  int Write();

 private:
  struct Incident {
    std::string Severity;
    std::string Message;
    std::string Time;
  };

  int add_incident(const char* severity, std::string_view message);
  std::unique_ptr<Incident> take_oldest();

  int32_t ErrorCount = 0;
  int32_t WarningCount = 0;
  std::string FileName;
  std::string StartTime;
  std::string EndTime;
  std::string TestItem = "Varlo test";
  std::unique_ptr<TCustomList> Incidents = std::make_unique<TCustomList>();
};

}  // namespace devkit
