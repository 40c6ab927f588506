// CNV files: a module's NV items and EFS item files in one buffer, closed by a check record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "installer/base/bytes.h"

namespace wzk {

constexpr size_t kCnvHeaderSize = 8;
constexpr uint16_t kCnvEndId = 0xFFFF;
constexpr uint16_t kCnvCheckSize = 2;
constexpr uint16_t kFirstReservedId = 50000;  // From here on a number is no NV item.
constexpr uint16_t kImeiItem = 550;
constexpr int kCnvCorrupt = -10;

using ItemList = std::vector<uint16_t>;
using PathList = std::vector<std::string>;

struct CnvRecord {
  uint16_t id = 0;
  std::string_view path;  // Of an item file.
  ByteSpan data;
  size_t pad = 0;
  ByteSpan whole;  // From the id through the padding.

  bool is_file() const;
  bool is_end() const { return id == kCnvEndId; }
};

// The records of a buffer, as far as they can be trusted. They point into it.
struct CnvContent {
  enum class Ending {
    kEndRecord,  // The last of `records`.
    kMissing,    // The buffer ends between two records.
    kOverrun,    // A record is longer than the buffer, or its path longer than any can be.
  };

  std::vector<CnvRecord> records;
  Ending ending = Ending::kMissing;
};

bool has_cnv_tag(ByteSpan buffer);
CnvContent parse_cnv(ByteSpan buffer);

// False, after saying why, for an overrun or a wrong check. A missing end record passes.
bool verify_cnv(ByteSpan buffer, const CnvContent& content);

// CRC-16/GENIBUS. Start from 0; pass a result back in to continue over further bytes.
uint16_t cnvCrc16(uint16_t previous, ByteSpan bytes);

// True when the check of the first `size` bytes is stored right behind them.
bool checkCnvCrc(ByteSpan buffer, size_t size);

// 0 for a whole file; -1 empty, -2 no tag, -4 wrong check, -5 no end record.
int cnv_buffer_check(ByteSpan buffer);

// These three append the items and files that hold data, the end record among the items, and
// return 0 or kCnvCorrupt. The two that collect refuse an empty buffer with -2.
int dumpCnv(ByteSpan buffer, ItemList& items, PathList& files);
int collectCnvItemsFromBuffer(ByteSpan buffer, ItemList& items);
int collectCnvFilesFromBuffer(ByteSpan buffer, PathList& files);

void printCnvBytes(ByteSpan bytes);

// Narrows `common` to what the other list holds too. An empty `common` is filled from it.
void lookForCommonItems(ItemList& common, const ItemList& items);
void lookForCommonFiles(PathList& common, const PathList& files);

template <typename List, typename Entry>
bool holds(const List& list, const Entry& entry) {
  return std::find(std::begin(list), std::end(list), entry) != std::end(list);
}

}  // namespace wzk
