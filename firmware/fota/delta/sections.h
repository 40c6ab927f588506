// A delta as a chain of sections, and the checks that all of them pass before anything is written.
#pragma once

#include "fota/delta/engine.h"

namespace fota::delta {

struct Section {
  uint64_t offset = 0;
  SectionHeader header{};

  // Goes to the first section, or on to the next.
  Status first(Port& port) { return read_record(port, offset = 0, header); }
  Status next(const Tracer& tracer);
};

// The partition names in the end section.
class NameTable {
 public:
  // `end` is any section; it is moved to the end section.
  Status open(const Tracer& tracer, Section end);
  uint32_t count() const { return count_; }
  // Reads the next name into `buffer`, with a terminator.
  Status next(const Tracer& tracer, std::span<char> buffer);

 private:
  uint32_t count_ = 0;
  uint64_t next_length_ = 0;  // offsets in the delta
  uint64_t next_name_ = 0;
  uint64_t end_ = 0;
};

// Checks every section and gives the largest need for RAM. For Operation::kPrint it also dumps the
// headers. The RAM test and the signatures are left out if `ram` is too small for them.
Status scan_sections(Engine& engine, Operation operation, MutableBytes ram, uint32_t& requirement);

}  // namespace fota::delta
