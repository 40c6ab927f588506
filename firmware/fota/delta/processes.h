// Updates of single files handed to processes of the port, several at a time.
#pragma once

#include <array>

#include "fota/delta/file_tables.h"
#include "fota/delta/files.h"

namespace fota::delta {

// What a process is started with; its one argument is the name of the file, as the delta has it.
constexpr char kBuildFile[] = "build_file";

// Each process runs the engine for its one file, which verifies itself and resumes after a cut,
// so a run that is cut simply starts them again. Processes share the free space of the folder:
// one starts only when what the running ones may still claim leaves room for a second copy of its
// file, and a file that has to be updated in place is updated alone.
class Processes {
 public:
  static constexpr uint32_t kMaxProcesses = 32;

  Processes(Engine& engine, const char* folder, bool resumed)
      : engine_(engine), folder_(folder), resumed_(resumed) {}
  Processes(const Processes&) = delete;

  // Learns how many processes the port offers. With one or none the engine works alone.
  Status admit();
  bool several() const { return allowed_ > 1; }

  // A failure ends the processes already started before it is reported.
  Status start(const FileEntry& entry);
  // Gives the result of the first process that failed once none runs any more.
  Status wait_for_all();

 private:
  enum class State { kProgress, kDoneSuccess, kDoneFailure };
  struct Running {
    ProcessHandle handle = 0;
    const FileEntry* entry = nullptr;
    uint64_t claim = 0;  // the bytes that it may still take from the free space
    bool in_place = false;
  };

  Status start_one(const FileEntry& entry);
  bool one_in_place() const;

  Status make_room(uint64_t needed, bool& in_place);
  Status available_space(uint64_t& space) const;
  Status wait_for_one();
  void log_state(const Running& process, State state) const;

  Engine& engine_;
  const Files files_{engine_};
  const char* const folder_;
  const bool resumed_;
  uint32_t allowed_ = 1;
  uint32_t most_used_ = 0;
  uint32_t count_ = 0;
  std::array<Running, kMaxProcesses> running_{};
  Status failure_ = Status::kOk;
};

}  // namespace fota::delta
