#include "services/agent_files.h"

#include <algorithm>

namespace services {
namespace {

namespace efs = platform::efs;

// Folders that belong to the agents whole: the operators' folder mode, each agent's own folder
// and the custom value store that they share.
constexpr std::string_view kAgentFolders[] = {"lwm2m", "VLQ", "VZW", "ATT", "TMO", "RK2", "custom"};
// Files of the root: each configuration is lwm2m_NAME.ini, beside the flag files.
constexpr std::string_view kRootFilePrefix = "lwm2m_";
constexpr std::string_view kRootFiles[] = {"att_ag_flag", "fwUpdated"};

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

bool has_second_name(const char* path) {
  efs::Stat status;
  return efs::stat(path, &status) == 0 && status.is_regular() && status.links > 1;
}

}  // namespace

std::optional<ResolvedPath> resolve_path(std::string_view path) {
  const ResolvedPath given(path);
  ResolvedPath resolved;
  char text[efs::kMaxPath + 1];
  if (given.size() != path.size() || efs::resolve(given.c_str(), text, sizeof text) != 0) {
    return std::nullopt;
  }
  resolved.assign(text);
  return resolved;
}

bool is_agent_file(std::string_view resolved) {
  std::string_view rest = resolved;
  const std::string_view first = util::take_until(rest, '/');
  if (is_one_of(first, kAgentFolders)) return true;
  return resolved.find('/') == std::string_view::npos && is_root_file(first);
}

bool modem_may_reach(std::string_view path) {
  const std::optional<ResolvedPath> resolved = resolve_path(path);
  if (!resolved || is_agent_file(resolved->view())) return false;
  return !has_second_name(resolved->c_str());
}

}  // namespace services
