// The status file, and what it and the Security files say about the need to bootstrap.
#include "kvax/fs/file.h"
#include "lwm2m/client/core.h"
#include "lwm2m/client/value_format.h"

namespace lwm2m {
namespace {

using enum WorkingDirectory;
using Outcome = RestoredState::Outcome;

constexpr std::string_view kFlagSeparator = "XXXXX";
// The management server's account as the bootstrap server left it.
constexpr std::string_view kSavedAccountFile = "BST/0_1";

FilePath status_path(const Lwm2mCoreContext& core) {
  FilePath path(core.files.working_path);
  path.append("0_0_STS");
  return path;
}

std::optional<AccountSummary> read_summary(const FilePath& path) {
  Value file;
  if (!read_whole_file(path, file)) return std::nullopt;
  const auto uri_text = find_entry(file.text(), security::kServerUri);
  const auto flag = util::parse_number<int32_t>(
      util::trim(find_entry(file.text(), security::kBootstrapServer).value_or("0")));
  Value uri;
  AccountSummary summary{.is_bootstrap_server = flag != 0};
  if (uri_text && flag && parse_value(ResourceType::kString, *uri_text, uri) &&
      summary.uri.assign(util::trim(uri.text()))) {
    return summary;
  }
  CORE_ERROR("## Matches (%d) not correct; file possibly malformed!", uri_text.has_value());
  return std::nullopt;
}

// ---- Before the start

void read_saved_key(Lwm2mCoreContext& core, RestoredState& state) {
  Value file;
  FilePath path(core.files.working_path);
  if (!path.append(kSavedAccountFile) || !read_whole_file(path, file)) return;
  const auto text = find_entry(file.text(), security::kSecretKey);
  Value key;
  Value hex;
  if (text && parse_secret(core, security::kSecretKey, *text, key) &&
      append_hex(hex, key.bytes())) {
    state.saved_key.emplace(hex.text());
  }
}

void adopt(RestoredState& state, const AccountSummary& account) {
  state.server_uri = account.uri;
  state.found = account.is_bootstrap_server;
  if (state.found) state.outcome = Outcome::kBootstrapNeeded;
}

void find_bootstrap_server(Lwm2mCoreContext& core, RestoredState& state) {
  Value list;
  if (!read_whole_file(list_path(core, kDefaults), list)) return;
  int count = 0;
  for (ListReader reader(list.text()); const auto instance = reader.next();) {
    if (instance->object != kSecurityObject) continue;
    const auto account = read_summary(instance_path(core, kDefaults, *instance));
    if (!account || !account->is_bootstrap_server) continue;
    if (++count > 1) CORE_ERROR("-ERROR: more than one bstrap server. Fail");
    CORE_DEBUG("-Incrementing bootstrap servers: %d", count);
    adopt(state, *account);
  }
  if (count == 1) CORE_INFO("found bootstrap to be done and setting values...");
  if (count > 1) {
    CORE_ERROR("ERROR: More than one Bootstrap server is present. Client Shutdown");
    state = {Outcome::kSeveralBootstrapServers};
  }
}

// ---- Updating

std::optional<int32_t> first_account_in(kvax::fs::Directory& listing) {
  std::optional<int32_t> first;
  while (const char* name = listing.next()) {
    const auto ids = parse_id_pair(name);
    if (ids && ids->first == kSecurityObject) first = std::min(ids->second, first.value_or(kMaxId));
  }
  return first;
}

bool append_copy(Lwm2mCoreContext& core, Value& status, const FileEntry& entry) {
  const Path path = {kSecurityObject, 0, entry.resource, entry.resource_instance};
  if (!is_secret(path) || entry.text.empty()) return append_entry(status, entry);
  Value secret;
  return parse_secret(core, entry.resource, entry.text, secret) &&
         append_secret_entry(core, status, path, secret.bytes());
}

// The installed account, from its security mode on.
StatusUpdate append_default_account(Lwm2mCoreContext& core, Value& status) {
  const FilePath directory = directory_path(core, kDefaults);
  if (!kvax::fs::is_directory(directory.c_str())) {
    CORE_ERROR("**** Impossible case were directory selected does not exist");
    return StatusUpdate::kNoDirectory;
  }
  kvax::fs::Directory listing(directory.c_str());
  if (!listing) {
    CORE_ERROR("*** directory selected does not exist");
    return StatusUpdate::kFailed;
  }
  const auto instance = first_account_in(listing);
  Value account;
  if (!instance ||
      !read_whole_file(instance_path(core, kDefaults, {kSecurityObject, *instance}), account)) {
    CORE_ERROR("*** the file 0_X does not exist");
    return StatusUpdate::kFailed;
  }
  bool copying = false;
  for (EntryReader reader(account.text()); const auto entry = reader.next();) {
    copying = copying || entry->resource == security::kSecurityMode;
    if (copying && !append_copy(core, status, *entry)) return StatusUpdate::kFailed;
  }
  return StatusUpdate::kDone;
}

}  // namespace

std::optional<AccountSummary> read_status_file(Lwm2mCoreContext& core) {
  return read_summary(status_path(core));
}

RestoredState read_restored_state(Lwm2mCoreContext& core) {
  discard_unfinished_bootstrap(core);
  const WorkingDirectory directory = working_directory(core);
  CORE_INFO("-working dir found is %d\n", static_cast<int>(directory));
  RestoredState state;
  if (directory == kBootstrap || directory == kCurrent) {
    CORE_INFO("Bootstrap not necessary.");
    if (core.settings.profile == Profile::kVzw) read_saved_key(core, state);
    return state;
  }
  if (directory == kNone && core.settings.operator_directory_mode) {
    return {Outcome::kNoWorkingDirectory};
  }
  if (const auto status = read_status_file(core)) {
    state.from_status_file = directory == kNone || status->is_bootstrap_server;
    if (state.from_status_file) adopt(state, *status);
  } else if (directory == kDefaults) {
    CORE_DEBUG("lRet is (%d) and bootstrapDet.fromSTS is (%d)", -1, 0);
    find_bootstrap_server(core, state);
  }
  if (directory == kDefaults && state.found) core.bootstrap.factory_account = true;
  return state;
}

// What the servers have written is thrown away only once the new status is ready to be saved.
StatusUpdate update_status_file(Lwm2mCoreContext& core, std::string_view text) {
  const size_t separator = text.rfind(kFlagSeparator);
  const std::string_view flag =
      separator == std::string_view::npos ? "" : text.substr(separator + kFlagSeparator.size(), 1);
  if (!parse_id(flag) || separator > Uri::capacity()) {
    CORE_ERROR("Malformed!!");
    return StatusUpdate::kFailed;
  }
  Value status;
  if (!append_value_entry(status, {kSecurityObject, 0, security::kServerUri, 0},
                          ResourceType::kString, text.substr(0, separator)) ||
      !append_entry(status, {security::kBootstrapServer, 0, flag})) {
    CORE_ERROR("not enough space for file stream alloc");
    return StatusUpdate::kFailed;
  }
  if (core.settings.operator_directory_mode) {
    const StatusUpdate result = append_default_account(core, status);
    if (result != StatusUpdate::kDone) return result;
    remove_directory(core, kCurrent);
    remove_directory(core, kBootstrap);
  }
  if (!kvax::fs::write_file(status_path(core).c_str(), status.text())) return StatusUpdate::kFailed;
  const int copied = static_cast<int>(status.size());
  if (core.settings.operator_directory_mode) {
    CORE_DEBUG("...copied %d bytes into destination file", copied);
  } else {
    CORE_DEBUG("....copied %d bytes into destination file", copied);
  }
  return StatusUpdate::kDone;
}

}  // namespace lwm2m
