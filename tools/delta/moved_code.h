// The relocation table, and a prediction of what the engine will do with it.
#pragma once

#include "delta/encoding.h"
#include "delta/matcher.h"

namespace delta_maker {

class MovedCode {
 public:
  MovedCode(Code code, uint32_t load_address, const std::vector<Copy>& copies);

  void write_table(Output& out, uint32_t target_size) const;
  uint32_t engine_ram() const;

  // `bytes` are the source's for a copy that lies within one target sector.
  void predict(const Copy& copy, std::span<uint8_t> bytes) const;

 private:
  std::optional<int64_t> new_offset(int64_t old_offset) const;
  // By how much the distance between two source offsets grows.
  std::optional<int64_t> stretch(int64_t from, int64_t to) const;

  // Each gives the length of what it found at the start of `bytes`, or 0.
  uint32_t predict_address(std::span<uint8_t> bytes) const;
  uint32_t predict_thumb(std::span<uint8_t> bytes, int64_t at) const;
  uint32_t predict_arm(std::span<uint8_t> bytes, int64_t at) const;
  uint32_t predict_x86(std::span<uint8_t> bytes, int64_t at) const;

  Code code_;
  uint32_t load_address_;
  std::map<int64_t, Copy> blocks_;  // by where they end in the source
};

}  // namespace delta_maker
