// What the installer learns from its own file name and from firmware version texts. The name is
// MODEL_VERSION_FLAVOUR followed by "_WZK.exe" or "_WZK_V" and a number.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wzk {

enum class Flavor {
  kM2m,
  kGprs,
  kGprsMivano,
  kKesta,
  kGprsKesta,
  kGprsPluvo,
  kPluvo,
  kInvalid,
};

const char* flavor_name(Flavor flavor);

Flavor flavorFromExeName(std::string_view program_path);

// The model ends with the major version: "RK520C1_WW_30". Returns 0 or 0x400.
int modelFromExeName(std::string_view program_path, std::string& model);

// From "30." up to the next underscore; empty when the name holds no version.
std::string version_from_exe_name(std::string_view program_path);

// "30.00.701-B015" is 30, 0, 1, 15: of the third number only the last digit counts.
struct FirmwareVersion {
  int maj = 0;
  int min = 0;
  int sub = 0;
  int beta = 0;
};

std::optional<FirmwareVersion> parseCgmrVersion(std::string_view text);

}  // namespace wzk
