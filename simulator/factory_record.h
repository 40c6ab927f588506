// What the factory writes into "0:ICO".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace simulator {

inline constexpr char kFactoryPartition[] = "0:ICO";
// The record at the start of the partition; customisation sections and the saved files follow.
inline constexpr size_t kFactoryRecordSize = 992;

struct FactoryRecord {
  int8_t version = 4;
  std::array<uint8_t, 8> factory_id = {};
  std::array<uint8_t, 8> terminal_id = {};  // Zeros in a module that was not personalised.
  uint8_t hardware_variant = 0;
  std::string imei;
};

// Replaces all of the partition with the record and empty customisation sections.
void write_factory_record(const FactoryRecord& record);

// For a partition that has no file yet: the modem's IMEI and an identifier of the module's own.
// An erased partition stays erased.
void write_missing_factory_record();

// The factory's last step for a personalised module: copies of its four personalisation files in
// the partition, from which the firmware puts back a lost or damaged one. False when one of them is
// missing. Control command: `factory save-personalisation`.
bool save_personalisation_files();

}  // namespace simulator
