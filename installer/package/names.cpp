#include "installer/package/names.h"

#include <iterator>

#include "installer/base/log.h"

namespace wzk {
namespace {

constexpr const char* kFlavorNames[] = {
    "RK520-M2M",       "RK520-M2M-GPRS",       "RK520-M2M-GPRS-MIVANO",
    "RK520-M2M-KESTA", "RK520-M2M-GPRS-KESTA", "RK520-M2M-GPRS-PLUVO",
    "RK520-M2M-PLUVO", "RK520-INVALID-FLAVOR",
};
static_assert(std::size(kFlavorNames) == static_cast<size_t>(Flavor::kInvalid) + 1);

constexpr char kVersionStart[] = "30.";
constexpr char kBadEnding[] = "bad wzk name (ending part)!";
constexpr size_t kAbsent = std::string::npos;

Flavor invalid_flavor(const char* reason) {
  logError(reason);
  return Flavor::kInvalid;
}

int number_at(std::string_view text, size_t position, size_t digits) {
  return position < text.size() ? to_number(text.substr(position, digits)) : 0;
}

}  // namespace

const char* flavor_name(Flavor flavor) { return kFlavorNames[static_cast<size_t>(flavor)]; }

Flavor flavorFromExeName(std::string_view program_path) {
  constexpr char kFlavorStart[] = "_RK520-";
  const std::string name = file_name_of(program_path);
  if (name.starts_with("WZK.exe")) {
    logInfo(
        "for debug purpose WZK.exe has RK520_M2M flavor, if you want to change it look at this "
        "comment into the code");
    return Flavor::kM2m;
  }
  const size_t underscore = name.find(kFlavorStart);
  if (underscore == kAbsent) {
    const bool only_in_folder = contains(program_path, kFlavorStart);
    return invalid_flavor(only_in_folder ? "bad wzk name (first part) - 2!"
                                         : "bad wzk name (first part)!");
  }
  const size_t start = underscore + 1;
  size_t end = name.find("_WZK.exe", start);
  if (end == kAbsent) end = name.find("_WZK_V", start);
  if (end == kAbsent) return invalid_flavor(kBadEnding);

  const std::string text = name.substr(start, end - start);
  logInfo(format("flavorGot: [%s]\n", text.c_str()), 2);
  for (int row = 0; row < static_cast<int>(Flavor::kInvalid); ++row) {
    if (text == kFlavorNames[row]) return Flavor{row};
  }
  return invalid_flavor("Unsupported flavor (under development)\n");
}

int modelFromExeName(std::string_view program_path, std::string& model) {
  constexpr int kNoVersionInName = 0x400;
  constexpr size_t kMajorDigits = 2;
  std::string name = file_name_of(program_path);
  if (const size_t start = name.find("RK520C1_"); start != kAbsent) name.erase(0, start);
  const size_t version = name.find(kVersionStart);
  if (version == kAbsent) return fail(kNoVersionInName, kBadEnding);
  model = name.substr(0, version + kMajorDigits);
  return 0;
}

std::string version_from_exe_name(std::string_view program_path) {
  const std::string name = file_name_of(program_path);
  const size_t start = name.find(kVersionStart);
  return start == kAbsent ? "" : name.substr(start, name.find('_', start) - start);
}

std::optional<FirmwareVersion> parseCgmrVersion(std::string_view text) {
  const size_t start = text.find(kVersionStart);
  if (start == kAbsent) return std::nullopt;
  const size_t hyphen = text.find('-');
  return FirmwareVersion{
      .maj = number_at(text, start, 2),
      .min = number_at(text, start + 3, 2),
      .sub = number_at(text, start + 8, 1),
      .beta = hyphen == kAbsent ? 0 : number_at(text, hyphen + 2, 3),
  };
}

}  // namespace wzk
