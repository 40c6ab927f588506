#include "fota/delta/processes.h"

#include <algorithm>
#include <cstring>

#include "fota/delta/update.h"

namespace fota::delta {
namespace {

using flag::kLogRun;

constexpr const char* kStateNames[] = {"PROGRESS", "DONE_SUCCESS", "DONE_FAILURE"};

}  // namespace

Status Processes::admit() {
  const uint32_t offered = engine_.port.QX_GetMaxProcesses();
  if (offered > kMaxProcesses) {
    return engine_.fail(
        Status::kBadParameter,
        "Tolvane: Error: Maximum number of processes must be between %d and %d for this run\n", 0,
        kMaxProcesses);
  }
  allowed_ = std::max(offered, 1u);
  if (!several()) {
    engine_.log(kLogRun,
                "Tolvane: Cannot run in multiprocess mode, changing to single process mode\n");
  }
  engine_.log(kLogRun, "Tolvane: Run info: Maximum number of simultaneous processes - %d\n",
              allowed_);
  return Status::kOk;
}

Status Processes::start(const FileEntry& entry) {
  const Status status = start_one(entry);
  if (ok(status)) return Status::kOk;
  // Those already started must end before the run may report anything.
  if (ok(failure_)) failure_ = status;
  return wait_for_all();
}

Status Processes::start_one(const FileEntry& entry) {
  const uint64_t needed = std::max(entry.source.size, entry.target.size);
  bool in_place = false;
  QX_TRY(make_room(needed, in_place));
  engine_.log(kLogRun, "Update of file %s. InPlace: %x\n", entry.path, in_place);

  const char* const arguments[] = {entry.path};
  ProcessHandle handle = 0;
  const Status started = engine_.port.QX_RunProcess(kBuildFile, arguments, handle);
  if (!ok(started)) {
    engine_.trace("QX_RunProcess failed for file %s\n", entry.path);
    return started;
  }
  engine_.log(kLogRun, "QX_RunProcess for file %s returned handle=0x%x\n", entry.path, handle);
  running_[count_++] = {handle, &entry, in_place ? 0 : needed, in_place};
  most_used_ = std::max(most_used_, count_);
  log_state(running_[count_ - 1], State::kProgress);
  engine_.log(kLogRun, "\nNow run %d processes\n", count_);
  return Status::kOk;
}

Status Processes::make_room(uint64_t needed, bool& in_place) {
  for (;;) {
    uint64_t space = 0;
    QX_TRY(available_space(space));
    in_place = space < needed;
    if (count_ == 0 || (count_ < allowed_ && !in_place && !one_in_place())) return Status::kOk;
    QX_TRY(wait_for_one());
  }
}

bool Processes::one_in_place() const {
  return std::any_of(running_.begin(), running_.begin() + count_,
                     [](const Running& running) { return running.in_place; });
}

Status Processes::available_space(uint64_t& space) const {
  QX_TRY(files_.free_space(folder_, space));
  uint64_t claimed = 0;
  for (uint32_t index = 0; index < count_; ++index) claimed += running_[index].claim;
  if (claimed <= space) {
    space -= claimed;
    return Status::kOk;
  }
  // The port reports what the running processes have taken already; what is left is none.
  engine_.trace("overflow calculating free disk space, proc %d mem_size %lu cur_free_space %llu\n",
                count_, static_cast<unsigned long>(claimed), llu(space));
  space = 0;
  return Status::kOk;
}

Status Processes::wait_for_all() {
  if (count_) engine_.log(kLogRun, "Waiting for all processes to exit...\n");
  while (count_) QX_TRY(wait_for_one());
  engine_.log(kLogRun, "Tolvane: Run info - maximum number of simultaneous processes used - %d\n",
              most_used_);
  return failure_;
}

Status Processes::wait_for_one() {
  ProcessHandle ended = 0;
  Status result = Status::kFailed;
  QX_TRY(engine_.port.QX_WaitProcess(ended, result));
  Running* const last = running_.data() + count_;
  Running* const process = std::find_if(
      running_.data(), last, [&](const Running& running) { return running.handle == ended; });
  // A port that names a process it did not start cannot be trusted with the others.
  if (process == last) return Status::kFailed;
  log_state(*process, ok(result) ? State::kDoneSuccess : State::kDoneFailure);
  if (!ok(result) && ok(failure_)) failure_ = result;
  *process = running_[--count_];
  return Status::kOk;
}

void Processes::log_state(const Running& process, State state) const {
  engine_.log(kLogRun, "Tolvane: Retrieve caller=%-10s type=%-6s state=%-12s %s %s\n", "engine",
              "update", kStateNames[static_cast<int>(state)], process.entry->path,
              resumed_ ? "(RECOVERY)" : "");
}

Status qx_handle_process_request(const UpdateDeviceData& device, const char* request,
                                 std::span<const char* const> arguments) {
  if (!request || std::strcmp(request, kBuildFile) != 0 || arguments.size() != 1 || !arguments[0]) {
    return Engine(device.port)
        .fail(Status::kBadParameter, "Tolvane: Error: Illegal call for handle process request\n");
  }
  UpdateDeviceData one_file = device;
  one_file.only_file = arguments[0];
  return qx_update_run(one_file);
}

}  // namespace fota::delta
