// Service 0xE5: the modem's access to our files.
#include <algorithm>
#include <utility>

#include "kvax/trace/trace.h"
#include "platform/efs.h"
#include "platform/qmi/files.h"
#include "services/agent_files.h"
#include "services/file_commands.h"
#include "services/file_hooks.h"
#include "services/lwm2m_channel.h"
#include "services/services.h"
#include "util/text.h"

KVAX_TRACE_SOURCE("qmi_fs_svc", KVAX_TRACE_MODULE_QMI);

namespace services {
namespace {

namespace efs = platform::efs;
namespace qmi = platform::qmi;
namespace files = qmi::files;
using files::Status;

using Path = util::FixedText<efs::kMaxPath>;

constexpr size_t kStackSize = 16384;
constexpr const char* kDirectories[] = {"./core", "./m2m_dir_utils", "./sys", "./sys/lwm2m"};

// Opening this file lists that directory.
constexpr char kListFile[] = "./m2m_dir_utils/m2m-list";
constexpr char kListedDirectory[] = "./core";
using Listing = util::FixedText<2047>;

bool directories_created = false;
int32_t list_descriptor = -1;

Status status_of(bool done) { return done ? Status::kOk : Status::kFailed; }

Status transfer_status(int32_t count, uint32_t wanted) {
  if (count == 0) return Status::kNothingTransferred;
  return status_of(count > 0 && static_cast<uint32_t>(count) == wanted);
}

// A length that the field cannot hold is never cut down to one that it can.
template <typename T, size_t N>
bool is_whole(const qmi::List<T, N>& field) {
  return field.size <= N;
}

bool is_lwm2m_handle(int32_t descriptor) {
  return descriptor >= 0 && descriptor == LWM2mGetFsHandle();
}

void create_directories() {
  if (std::exchange(directories_created, true)) return;
  for (const char* directory : kDirectories) {
    if (efs::mkdir(directory) != 0 && efs::last_error() != efs::Error::kExists) {
      KVAX_TRACE_ERROR("Unable to create %s", directory);
    }
  }
}

bool append_entry(Listing& listing, const char* name) {
  efs::Stat status = {};
  efs::stat(util::format<efs::kMaxPath>("%s/%s", kListedDirectory, name).c_str(), &status);
  if (status.is_directory()) return listing.appendf("M2MLIST:  <%s>\n", name);
  if (status.is_regular())
    return listing.appendf("M2MLIST:  \"%s\",%ld\n", name, static_cast<long>(status.size));
  return listing.appendf("M2MLIST:  \"%s\"\n", name);
}

void list_directory(Listing& listing) {
  efs::Directory* directory = efs::opendir(kListedDirectory);
  if (!directory) return;
  while (const efs::DirEntry* entry = efs::readdir(directory)) {
    const size_t whole_lines = listing.size();
    if (append_entry(listing, entry->name)) continue;
    listing.truncate(whole_lines);
    break;
  }
  efs::closedir(directory);
}

int32_t open_listing(int flags) {
  Listing listing;
  list_directory(listing);
  if (efs::put_item(kListFile, util::as_bytes(listing)) != 0) return -1;
  const int32_t descriptor = efs::open(kListFile, flags & ~efs::kExclusive);
  if (descriptor >= 0) list_descriptor = descriptor;
  return descriptor;
}

// The agents' files are not the modem's, however the path names them.
int32_t open_plain(const Path& path, int flags) {
  if (!modem_may_reach(path.view())) {
    KVAX_TRACE_WARNING("The modem may not open %s", path.c_str());
    return -1;
  }
  return efs::open(path.c_str(), flags);
}

files::Open::Response open_file(const files::Open::Request& request) {
  if (!is_whole(request.path)) return {.token = request.token};
  create_directories();
  const Path path(request.path.view());
  const int32_t descriptor =
      path == kListFile ? open_listing(request.flags) : open_plain(path, request.flags);
  if (descriptor >= 0 && path == lwm2m::kCommandFile) LWM2mSetFsHandle(descriptor);
  return {status_of(descriptor >= 0), descriptor, request.token};
}

files::Close::Response close_file(const files::Close::Request& request) {
  if (efs::close(request.descriptor) != 0) return {};
  if (is_lwm2m_handle(request.descriptor)) LWM2mResetFsHandle();
  if (request.descriptor == list_descriptor) {
    list_descriptor = -1;
    efs::unlink(kListFile);
  }
  return {Status::kOk};
}

files::Write::Response write_file(const files::Write::Request& request) {
  if (!is_whole(request.data)) return {};
  const util::Bytes data = request.data.items();
  if (is_lwm2m_handle(request.descriptor))
    return {status_of(lwm2m::write_value(util::field_text(data)))};
  return {
      transfer_status(efs::write(request.descriptor, data.data(), data.size()), request.data.size)};
}

files::Read::Response read_lwm2m_value() {
  files::Read::Response response;
  const auto size = lwm2m::read_value(response.data.storage);
  response.status = status_of(size.has_value());
  response.data.size = static_cast<uint32_t>(size.value_or(0));
  return response;
}

files::Read::Response read_file(const files::Read::Request& request) {
  if (is_lwm2m_handle(request.descriptor)) return read_lwm2m_value();
  efs::Stat status;
  if (efs::fstat(request.descriptor, &status) != 0) return {};
  const uint32_t wanted = request.length != 0 ? request.length : status.size;

  files::Read::Response response;
  const int32_t count = efs::read(request.descriptor, response.data.storage,
                                  std::min<size_t>(wanted, files::kMaxData));
  response.status = transfer_status(count, wanted);
  response.data.size = static_cast<uint32_t>(std::max(count, 0));
  return response;
}

files::Size::Response size_of_file(const files::Size::Request& request) {
  efs::Stat status;
  if (!is_whole(request.path)) return {};
  const Path path(request.path.view());
  if (!modem_may_reach(path.view()) || efs::stat(path.c_str(), &status) != 0) return {};
  return {Status::kOk, status.size};
}

void run_command(const qmi::Request& request) {
  const auto* command = request.as<files::Command>();
  const CommandOutcome outcome = command && is_whole(command->text)
                                     ? run_file_command(command->text.view())
                                     : CommandOutcome::kFailed;
  if (outcome == CommandOutcome::kNoAnswer) return;
  request.respond<files::Command>({status_of(outcome == CommandOutcome::kDone)});
}

void handle(const qmi::Request& request) {
  switch (request.id()) {
    case files::Open::kId:
      return answer<files::Open>(request, open_file);
    case files::Close::kId:
      return answer<files::Close>(request, close_file);
    case files::Write::kId:
      return answer<files::Write>(request, write_file);
    case files::Read::kId:
      return answer<files::Read>(request, read_file);
    case files::Command::kId:
      return run_command(request);
    case files::Size::kId:
      return answer<files::Size>(request, size_of_file);
    default:
      return request.reject();
  }
}

void serve(void*) {
  qmi::Server server(qmi::Service::kFiles);
  for (;;) handle(server.receive());
}

}  // namespace
}  // namespace services

void qmi_fs_service_start() {
  static uint8_t stack[services::kStackSize];
  services::start_thread("QMI_FS_SVC", stack, services::serve);
}
