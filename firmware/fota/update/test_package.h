// Packages laid out as the maker lays them, and the partitions they apply to, for the tests.
#pragma once

#include <gtest/gtest.h>
#include <lzo/lzo1x.h>
#include <mbedtls/sha256.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "fota/flash/kvax_fota_base.h"
#include "fota/update/kvax_fota.h"
#include "fota/update/package.h"
#include "platform/flash.h"
#include "platform/linux/storage.h"

namespace fota::update {

using Content = std::vector<uint8_t>;

inline constexpr uint32_t kPackage = KVAX_FOTA_PARTITION_PACKAGE;
inline constexpr uint32_t kPackageBlocks = 16;

// Small partitions keep backups and sweeps quick.
inline void use_small_partitions() {
  constexpr std::pair<const char*, uint32_t> kSizes[] = {
      {"0:APPS", 2}, {"0:APPS_BACKUP", 2}, {"0:TZ", 1},   {"0:TZ_BACKUP", 1},
      {"0:RPM", 1},  {"0:RPM_BACKUP", 1},  {"0:QDSP", 2}, {"0:Cache_QDSP", kPackageBlocks},
  };
  for (const auto& [name, blocks] : kSizes) platform::host::resize_partition(name, blocks);
}

inline Digest sha256(util::Bytes bytes) {
  Digest digest;
  EXPECT_EQ(mbedtls_sha256_ret(bytes.data(), bytes.size(), digest.data(), 0), 0);
  return digest;
}

inline void put(Content& bytes, size_t offset, util::Bytes field) {
  std::copy(field.begin(), field.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}
inline void put16(Content& bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}
inline void put32(Content& bytes, size_t offset, uint32_t value) {
  put16(bytes, offset, static_cast<uint16_t>(value));
  put16(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}

struct Phase {
  AgentType agent = AgentType::kRaw;
  uint16_t partition = KVAX_FOTA_PARTITION_APPS;
  Content data;
  Content source;  // What the partition holds before: checked when not empty.
  uint16_t cnv = 0xFFFF;
  uint16_t update = kFlagSet;
  Content destination;  // What it holds after: checked when not empty.
  uint16_t reboot = 0;
  uint16_t apps = 0;
  int16_t first_erased = 0;
};

// A package laid out as the maker lays it: headers, then each phase's data in turn.
inline Content make_package(const std::vector<Phase>& phases, size_t tail = 0) {
  Content package(image_header_offset(static_cast<uint32_t>(phases.size())), 0);
  put(package, 36, util::as_bytes("UPD_PKG"));
  put(package, 50, util::as_bytes("OLD"));
  put(package, 114, util::as_bytes("NEW"));
  put16(package, 450, static_cast<uint16_t>(phases.size()));
  for (size_t index = 0; index < phases.size(); ++index) {
    const Phase& phase = phases[index];
    const size_t at = image_header_offset(static_cast<uint32_t>(index));
    put16(package, at + 16, phase.partition);
    put32(package, at + 18, static_cast<uint32_t>(phase.source.size()));
    put(package, at + 26, sha256(phase.source));
    put32(package, at + 218, static_cast<uint32_t>(phase.data.size()));
    put32(package, at + 222, static_cast<uint32_t>(package.size()));
    put16(package, at + 226, static_cast<uint16_t>(phase.agent));
    put16(package, at + 228, phase.source.empty() ? 0 : kFlagSet);
    put16(package, at + 232, phase.update);
    put16(package, at + 236, phase.cnv);
    put32(package, at + 22, static_cast<uint32_t>(phase.destination.size()));
    put(package, at + 58, sha256(phase.destination));
    put16(package, at + 230, phase.destination.empty() ? 0 : kFlagSet);
    put16(package, at + 234, phase.reboot);
    put16(package, at + 238, phase.apps);
    put16(package, at + 240, static_cast<uint16_t>(phase.first_erased));
    package.insert(package.end(), phase.data.begin(), phase.data.end());
  }
  put32(package, kDigestedFrom, static_cast<uint32_t>(package.size() + tail - kDigestedFrom));
  package.resize(package.size() + tail, 0x5A);
  put(package, 190, sha256(util::Bytes(package).subspan(kDigestedFrom)));
  return package;
}

inline void store(const Content& package) {
  Content padded = package;
  padded.resize((package.size() + platform::flash::kBlockSize - 1) / platform::flash::kBlockSize *
                    platform::flash::kBlockSize,
                0xFF);
  for (uint32_t offset = 0; offset < padded.size(); offset += platform::flash::kBlockSize) {
    ASSERT_TRUE(kvax_fota_base_block_write(kPackage, offset, padded.data() + offset));
  }
}

// Stores the package and starts it, as a customer program does.
inline void store_and_start(const Content& package) {
  store(package);
  KVAX_FOTA_HANDLE handle = nullptr;
  ASSERT_TRUE(kvax_fota_init(&handle, nullptr, nullptr));
  ASSERT_TRUE(kvax_fota_update_package_check_setup(handle, KVAX_FOTA_CHECK_SOURCE));
  ASSERT_TRUE(kvax_fota_start(handle));
  ASSERT_TRUE(kvax_fota_deinit(handle));
}

inline void store_partition(uint32_t id, const Content& content) {
  Content padded = content;
  padded.resize(platform::flash::kBlockSize, 0xFF);
  ASSERT_TRUE(kvax_fota_base_block_write(id, 0, padded.data()));
}

// Content as the boot loader finds an image in flash: "RKIM", length, CRC-32, a zero word.
inline Content flash_image(const Content& content) {
  Content image(16, 0);
  put(image, 0, util::as_bytes("RKIM"));
  put32(image, 4, static_cast<uint32_t>(content.size()));
  put32(image, 8, static_cast<uint32_t>(crc32(0, content.data(), content.size())));
  image.insert(image.end(), content.begin(), content.end());
  return image;
}

inline Content pattern(size_t size, uint8_t seed) {
  Content content(size);
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<uint8_t>(seed + i * 7);
  return content;
}

inline Content delta_record(uint32_t backup_sectors) {
  Content record(kDeltaRecordSize, 0);
  put32(record, kDeltaRecordBackupCountOffset, backup_sectors);
  return record;
}

inline Content lzo_stream(const Content& image) {
  Content stream(16, 0);
  std::copy_n("CompressorX", 12, stream.begin());
  std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS);
  for (size_t offset = 0; offset < image.size(); offset += platform::flash::kBlockSize) {
    Content block(image.begin() + static_cast<std::ptrdiff_t>(offset),
                  image.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(
                                      offset + platform::flash::kBlockSize, image.size())));
    block.resize(platform::flash::kBlockSize, 0xFF);
    Content packed(platform::flash::kBlockSize + platform::flash::kBlockSize / 16 + 64 + 3);
    lzo_uint size = packed.size();
    EXPECT_EQ(lzo1x_1_compress(block.data(), block.size(), packed.data(), &size, work.data()),
              LZO_E_OK);
    Content head(8);
    put32(head, 0, platform::flash::kBlockSize);
    put32(head, 4, static_cast<uint32_t>(size));
    stream.insert(stream.end(), head.begin(), head.end());
    stream.insert(stream.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(size));
  }
  stream.insert(stream.end(), 8, 0);
  return stream;
}

struct FileEntry {
  std::string directory;
  std::string name;  // Empty: directories only.
  std::string content;
};

inline Content file_entries(const std::vector<FileEntry>& entries) {
  Content data(4);
  put32(data, 0, static_cast<uint32_t>(entries.size()));
  for (const FileEntry& entry : entries) {
    Content head(86, 0);
    const bool writes = !entry.name.empty();
    put16(head, 64, writes ? 1 : 0);
    put32(head, 74, static_cast<uint32_t>(entry.content.size()));
    put32(head, 78, static_cast<uint32_t>(entry.directory.size() + 1));
    put32(head, 82, writes ? static_cast<uint32_t>(entry.name.size() + 1) : 0);
    data.insert(data.end(), head.begin(), head.end());
    data.insert(data.end(), entry.directory.begin(), entry.directory.end());
    data.push_back(0);
    if (writes) {
      data.insert(data.end(), entry.name.begin(), entry.name.end());
      data.push_back(0);
    }
    data.insert(data.end(), entry.content.begin(), entry.content.end());
  }
  return data;
}

}  // namespace fota::update
