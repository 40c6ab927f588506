// A compressed image or file: its expanded contents, and how the engine can compress them again.
#pragma once

#include "delta/encoding.h"
#include "delta/schedule.h"

namespace delta_maker {

class Packed {
 public:
  Packed(View object, const Packing& packing);

  View contents() const { return contents_.bytes; }
  std::vector<Unit> units(uint32_t sector_size) const;

  // Throws if no setting of the compressor gives back one of the target's chunks.
  static void describe(Output& out, const Packed& source, const Packed& target);

  // What the engine needs for the tables, and to read or write chunks.
  uint32_t table_ram() const;
  uint32_t reading_ram(uint32_t cached_chunks) const;
  uint32_t writing_ram() const;

 private:
  struct Part {
    Packing::Kind kind;
    uint32_t packed_begin;
    uint32_t packed_end;
    uint32_t plain_begin;
    uint32_t plain_end;
  };

  void add(Packing::Kind kind, uint32_t packed_end, uint32_t least_plain_size = 0);
  Buffer expand(View stream) const;
  std::span<const Part> chunks() const { return std::span(parts_).subspan(1, parts_.size() - 2); }
  View packed(const Part& part) const;
  View plain(const Part& part) const;
  uint32_t buffer_size() const;

  void write_description(Output& out) const;
  void write_records(Output& out, bool to_compress) const;
  Buffer record_for(const Part& chunk) const;

  View object_;
  const Packing& packing_;
  std::vector<Part> parts_;  // the bytes in front, the chunks, the bytes behind
  Output contents_;
};

}  // namespace delta_maker
