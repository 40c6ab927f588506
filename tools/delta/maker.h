// Makes the deltas that the module's delta engine applies (docs/delta-format.md).
//
// It is written from the format and shares no code with the engine, so that each checks the other.
// What cannot be made throws std::runtime_error.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace delta_maker {

using Buffer = std::vector<uint8_t>;
using View = std::span<const uint8_t>;

enum class StreamKind { kAutomatic, kStored, kLzma, kLzmaWhole, kBlockedDeflate };

// What the engine looks for in moved bytes, to adjust it.
enum class Code : uint8_t { kNone = 0, kAddresses = 1, kThumb = 4, kArm = 5, kX86 = 6 };

// How an image or a file is made up of deflate streams.
struct Packing {
  enum class Kind { kDeflated, kStored, kMember };
  struct Chunk {
    uint32_t end;
    Kind kind = Kind::kDeflated;
  };

  uint32_t first_offset = 0;
  uint32_t chunk_size = 0;  // expanded; 0 for an object that is one stream and nothing else
  bool wrapped = false;     // in zlib's header and checksum
  std::vector<Chunk> chunks;
};

// Finds the streams that follow one another from `first_offset` on.
Packing find_packing(View object, uint32_t first_offset, bool wrapped);

struct ImageOptions {
  uint32_t sector_size = 128 * 1024;
  uint32_t offset = 0;  // of both images in their partition: a whole number of sectors
  StreamKind streams = StreamKind::kAutomatic;
  Code code = Code::kNone;
  uint32_t load_address = 0;  // of the images' first byte, for Code::kAddresses

  // Rewrites the sectors in a random order, not in the one that keeps the delta small.
  std::optional<uint32_t> shuffle_seed;
  // Ascending offsets within both images at which a new inner delta begins.
  std::vector<uint32_t> splits;

  uint8_t compression_type = 0;  // not 0: the images are packed as follows
  Packing source_packing;
  Packing target_packing;

  uint32_t extra_flags = 0;  // log switches and the like
  uint32_t extra_runtype = 0;
};

struct Tree {
  struct File {
    Buffer contents;
    std::string attributes;
    bool optional = false;
    std::optional<Packing> packing;  // used when both versions have one
  };

  std::map<std::string, File> files;
  std::map<std::string, std::string> links;
  std::set<std::string> folders;
};

struct TreeOptions {
  uint32_t block_size = 4096;
  bool stored = false;  // leaves the files' deltas uncompressed
  bool crc32c = false;
  uint32_t extra_flags = 0;
};

struct Section {
  Buffer bytes;
  uint32_t ram_size = 0;
  uint32_t backup_size = 0;  // in bytes
};

struct Delta {
  Buffer bytes;
  uint32_t ram_size = 0;
  uint32_t backup_size = 0;

  // What an update package holds for the delta agent: the agent's record, then the delta.
  Buffer for_agent(uint32_t block_size) const;
};

Section image_section(View source, View target, const ImageOptions& options = {});
Section tree_section(const Tree& source, const Tree& target, const TreeOptions& options = {});

// `names` are those of the partitions of the tree sections, which follow the image sections.
Delta join(std::vector<Section> sections, const std::vector<std::string>& names = {});

inline Delta make_delta(View source, View target, const ImageOptions& options = {}) {
  return join({image_section(source, target, options)});
}

}  // namespace delta_maker
