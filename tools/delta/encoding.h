// The delta's numbers, section headers and compressed streams.
#pragma once

#include "delta/maker.h"

namespace delta_maker {

inline uint32_t size_of(const auto& container) { return static_cast<uint32_t>(container.size()); }
inline uint32_t units_in(uint32_t size, uint32_t unit) { return size / unit + (size % unit != 0); }
void require(bool condition, const char* complaint);

class Output {
 public:
  Output& u8(uint32_t value) { return put(value, 1); }
  Output& u16(uint32_t value) { return put(value, 2); }
  Output& u32(uint32_t value) { return put(value, 4); }
  Output& u16x(uint32_t value);
  Output& uvar(uint32_t value);
  Output& svar(int64_t value);
  Output& raw(View more);
  Output& text(const std::string& characters);  // with a terminator

  Buffer bytes;

 private:
  Output& put(uint32_t value, int width);
};

uint32_t word_at(View bytes, size_t offset);
void set_word(std::span<uint8_t> bytes, size_t offset, uint32_t value);

// The first twelve words of a section; seal() fills in its size and signature at the end.
struct SectionStart {
  uint32_t flags = 0;
  uint32_t runtype = 0;
  uint32_t backup_sectors = 0;
  uint32_t sector_size = 0;
  uint32_t ram_size = 0;
};
Output begin_section(const SectionStart& start);
void seal(Buffer& section);

uint32_t crc32_of(View bytes, uint32_t seed = 0);
uint32_t crc32c_of(View bytes);

// What the engine takes for an LZMA decoder besides its dictionary, and for an inflater.
constexpr uint32_t kLzmaDecoderRam = 24 * 1024;
constexpr uint32_t kInflaterRam = 48 * 1024;

Buffer lzma_with_header(View plain, uint32_t dictionary_size);
Buffer lzma_with_end_mark(View plain, uint32_t dictionary_size);
Buffer deflated(View plain, int level, bool wrapped);
Buffer blocked_deflate(View plain);

struct Inflated {
  Buffer plain;
  uint32_t consumed;
};
// Nothing unless `packed` begins with a whole stream.
std::optional<Inflated> inflated(View packed, bool wrapped);

}  // namespace delta_maker
