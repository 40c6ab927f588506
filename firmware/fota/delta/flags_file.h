// The file in which a file-system update keeps how far it has come.
#pragma once

#include "fota/delta/file_tables.h"
#include "fota/delta/files.h"

namespace fota::delta {

class FlagsFile {
 public:
  struct State {
    uint32_t verify_source = 0;  // 0: the sources are still to be verified
    uint32_t bgu_state = 0;
    uint32_t num_updated = 0;  // entries done, counted through all the phases
  };

  FlagsFile(Engine& engine, const char* temp_path, uint32_t delta_sig, const FileTables& tables)
      : engine_(engine), path_(temp_path, "/backup"), delta_sig_(delta_sig), tables_(tables) {}

  // Gives nothing unless the file is whole and this delta's. Marks the optional files to skip.
  Status load(std::optional<State>& state) const;
  Status store(const State& state) const;
  Status remove() const { return Files(engine_).remove(path_); }

 private:
  Status allocate_record(MutableBytes& record) const;
  std::optional<State> parse(MutableBytes record) const;

  Engine& engine_;
  const Path path_;
  const uint32_t delta_sig_;
  const FileTables& tables_;
};

}  // namespace fota::delta
