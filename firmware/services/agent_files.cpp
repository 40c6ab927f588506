#include "services/agent_files.h"

#include <algorithm>

#include "kvax/fs/file.h"
#include "util/text.h"

namespace services {
namespace {

// Folders that belong to the agents whole: the operators' folder mode, each agent's own folder,
// the custom value store that they share and the descriptions of the objects that they serve.
constexpr std::string_view kAgentFolders[] = {"lwm2m", "VLQ", "VZW",    "ATT",
                                              "TMO",   "RK2", "custom", "XML"};
// Files of the root: each configuration is lwm2m_NAME.ini, beside the flag files. The update's
// flags decide the result that the firmware objects report to their servers.
constexpr std::string_view kRootFilePrefix = "lwm2m_";
constexpr std::string_view kRootFiles[] = {"att_ag_flag", "fwUpdated",      "FOTA_SUCCESS",
                                           "FOTA_FAILED", "FOTA_LWM2M_VLQ", "FOTA_LWM2M_CAR"};

bool starts_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         util::equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

template <size_t N>
bool is_one_of(std::string_view name, const std::string_view (&names)[N]) {
  return std::any_of(std::begin(names), std::end(names),
                     [name](std::string_view one) { return util::equal_ignoring_case(one, name); });
}

// One name and nothing more.
bool is_root_file(std::string_view name) {
  return starts_ignoring_case(name, kRootFilePrefix) || is_one_of(name, kRootFiles);
}

}  // namespace

bool is_agent_file(std::string_view normal) {
  std::string_view rest = normal;
  const std::string_view first = util::take_until(rest, '/');
  if (is_one_of(first, kAgentFolders)) return true;
  return normal.find('/') == std::string_view::npos && is_root_file(first);
}

bool modem_may_reach(std::string_view path) {
  const std::optional<kvax::fs::Path> normal = kvax::fs::normal_path(path);
  return normal && !is_agent_file(normal->view()) && !kvax::fs::has_alias(*normal);
}

}  // namespace services
