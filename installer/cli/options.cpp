#include "installer/cli/options.h"

#include <algorithm>
#include <cctype>

namespace wzk {
namespace {

constexpr int kMaxDebugLevel = 4;
constexpr size_t kImeiDigits = 15;
constexpr size_t kMaxLogPath = 1023;

enum class Match { kExact, kPrefix, kAnywhere };

struct Option {
  std::string_view key;
  Match match;
  // Gets what follows the key; false refuses the command line.
  bool (*apply)(Settings& settings, const std::string& value);
  const char* value_help;
  const char* help;
};

template <bool Settings::*flag>
bool set_flag(Settings& settings, const std::string&) {
  settings.*flag = true;
  return true;
}

bool set_debug_level(Settings& settings, const std::string& value) {
  const auto level = whole_number(value, kMaxDebugLevel);
  if (level && value.size() == 1) settings.debugLevel = static_cast<int>(*level);
  return true;
}

// Any other value would install as if there were no emergency, which is not what was asked for.
bool set_emergency(Settings& settings, const std::string& value) {
  if (value.starts_with('1')) {
    settings.emergencyMode = Emergency::kDownloadMode;
  } else if (value.starts_with('2')) {
    settings.emergencyMode = Emergency::kForcedBoot;
  } else {
    logError(format("emergency=%s: the value is 1 or 2", value.c_str()));
    return false;
  }
  return true;
}

// Named, or searched for when the option is left out. An empty name is neither: searching would
// take whichever module shows up first, where a port was meant to be named.
bool set_port_name(const char* key, std::string& name, const std::string& value) {
  if (value.empty()) {
    logError(format("%s: the value is the port's name", key));
    return false;
  }
  name = value;
  return true;
}

bool set_diag_port(Settings& settings, const std::string& value) {
  return set_port_name("port=", settings.diagPortName, value);
}

bool set_at_port(Settings& settings, const std::string& value) {
  return set_port_name("AT_Port=", settings.atPortName, value);
}

bool set_imei(Settings& settings, const std::string& value) {
  settings.imei = value.substr(0, kImeiDigits);
  logInfo(format("IMEI from command line: [%s]", settings.imei.c_str()));
  return true;
}

bool set_log_file(Settings& settings, const std::string& value) {
  if (value.size() > kMaxLogPath) {
    logError("Custom log complete path is too long!!!");
    return false;
  }
  settings.logFileName = value;
  logInfo("Custom log file has been set: " + value);
  return true;
}

bool force_regeneration(Settings& settings, const std::string&) {
  settings.forceCefsRegen = true;
  logInfo("The regeneration of CEFS backup has been forced");
  return true;
}

// Milliseconds, digits only: "30s" must not pass for 30 ms.
bool set_timeout(Settings& settings, const std::string& value) {
  constexpr uint32_t kMaxTimeoutMs = INT32_MAX;
  const int milliseconds = static_cast<int>(whole_number(value, kMaxTimeoutMs).value_or(0));
  if (milliseconds <= 0) {
    logError(format("Invalid timeout value has been set: (%s)!", value.c_str()));
    return false;
  }
  settings.timeoutMs = static_cast<uint32_t>(milliseconds);
  logInfo(format("Custom timeout has been set: %d", milliseconds));
  return true;
}

constexpr Option kOptions[] = {
    {"debug=", Match::kPrefix, set_debug_level, "0..4", "how much the console shows"},
    {"emergency=", Match::kPrefix, set_emergency, "1|2",
     "the module is in download mode (2: by jumper)"},
    {"port=", Match::kPrefix, set_diag_port, "NAME", "the diagnostic port"},
    {"erase_apps_fs", Match::kExact, set_flag<&Settings::eraseAppsFs>, "",
     "only erase the application file system"},
    {"erase_modem_fs", Match::kExact, set_flag<&Settings::eraseModemFs>, "",
     "only erase the modem file system"},
    {"IMEI=", Match::kAnywhere, set_imei, "DIGITS", "whose backups to restore in an emergency"},
    {"AT_Port=", Match::kPrefix, set_at_port, "NAME", "the AT port"},
    {"erase_flash", Match::kPrefix, set_flag<&Settings::eraseFlash>, "",
     "only erase the whole flash"},
    {"log_file=", Match::kPrefix, set_log_file, "FILE", "the log, in place of dbgLog.txt"},
    {"force_cefs_regen", Match::kPrefix, force_regeneration, "",
     "rebuild the modem's data and CEFS backup"},
    {"timeout=", Match::kPrefix, set_timeout, "MS", "how long to search for the port"},
    {"preserve_log", Match::kExact, set_flag<&Settings::preserveLog>, "",
     "keep the log after an installation"},
};

std::optional<std::string> value_of(const std::string& word, const Option& option) {
  const size_t position = word.find(option.key);
  const bool matches = option.match == Match::kExact    ? word == option.key
                       : option.match == Match::kPrefix ? position == 0
                                                        : position != std::string::npos;
  if (!matches) return std::nullopt;
  return word.substr(position + option.key.size());
}

// Stricter than the matching, so that a file named "erase_flash.bin" stays an argument.
bool is_option(const std::string& word) {
  return std::any_of(std::begin(kOptions), std::end(kOptions), [&](const Option& option) {
    return option.key.ends_with('=') ? word.starts_with(option.key) : word == option.key;
  });
}

// A word shaped as an option whose key is none of ours, such as "prot=COM5". File arguments
// have a folder, a dot or no "=" in them.
bool is_unknown_option(const std::string& word) {
  const size_t equals = word.find('=');
  if (equals == 0 || equals == std::string::npos || is_option(word)) return false;
  return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(equals), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

}  // namespace

int parseOptions(std::span<const std::string> words, Settings& settings, Arguments& arguments) {
  for (const std::string& word : words) {
    for (const Option& option : kOptions) {
      const auto value = value_of(word, option);
      if (value && !option.apply(settings, *value)) return -1;
    }
    if (is_unknown_option(word)) return fail(-1, format("unknown option %s", word.c_str()));
    if (!is_option(word)) arguments.push_back(word);
  }
  logInfo(format("debug level: %d", settings.debugLevel));
  return 0;
}

int read_service_programming_code(Host& host, Settings& settings) {
  constexpr size_t kDigits = 6;
  const auto code = host.environment(kSpcVariable);
  if (!code) return 0;
  if (code->size() != kDigits || !whole_number(*code, UINT32_MAX)) {
    return fail(-1, format("%s must be six decimal digits!", kSpcVariable));
  }
  settings.serviceProgrammingCode = *code;
  return 0;
}

void print_options() {
  for (const Option& option : kOptions) {
    print(
        format("  %-20s %s\n", (std::string(option.key) + option.value_help).c_str(), option.help));
  }
}

}  // namespace wzk
