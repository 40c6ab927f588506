#include "simulator/factory_record.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <span>

#include "platform/linux/control.h"
#include "platform/linux/storage.h"
#include "platform/system.h"
#include "simulator/modem/nv_store.h"

namespace simulator {
namespace {

constexpr uint16_t kRecordMagic = 0xFEDC;
constexpr size_t kFactoryIdAt = 7;
constexpr size_t kCustomerCodeAt = 19;
constexpr size_t kHardwareVariantAt = 37;
constexpr size_t kTerminalIdAt = 99;
// The restore control follows the record; the customisation slots start at 1 KiB.
constexpr uint32_t kRestoreMagic = 0xDEADBEEF;
constexpr size_t kCustomisationOffset = 1024;
constexpr uint32_t kCustomisationMagic = 0xBACCBEEF;
constexpr uint32_t kLargeAreaMagic = 0xCEF5BEEF;
constexpr size_t kLargeAreaOffset = 0x40000;
constexpr uint32_t kStamp = 1;
constexpr std::string_view kCustomerCode = "CS0000-0001";

// The saved personalisation files: a header, then from kSavedFilesData on one entry per file
// (header length, data length, padding length, check value, the path with its zero, the data).
constexpr size_t kSavedFilesOffset = 0x100000;
constexpr size_t kSavedFilesData = 0x100200;
constexpr uint32_t kSavedFilesMagic = 0xA5A5BEEF;
constexpr uint32_t kEntryFieldsSize = 16;
constexpr const char* kPersonalisationFiles[] = {"/SDA/kq_perso_data.ini", "/SDA/TSD/1",
                                                 "/SDA/TSD/2", "/SDA/TSD/3"};

class Image {
 public:
  Image& at(size_t offset) {
    position_ = offset;
    return *this;
  }
  Image& number(uint32_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) put(static_cast<uint8_t>(value >> 8 * i));
    return *this;
  }
  template <typename Range>
  Image& bytes(const Range& range) {
    for (const auto byte : range) put(static_cast<uint8_t>(byte));
    return *this;
  }
  const std::string& content() const { return content_; }

 private:
  void put(uint8_t byte) {
    if (position_ >= content_.size()) content_.resize(position_ + 1, '\xFF');
    content_[position_++] = static_cast<char>(byte);
  }

  std::string content_ = std::string(kFactoryRecordSize, '\0');
  size_t position_ = 0;
};

// Fifteen bytes of mask, the IMEI under that mask, and two check bytes.
constexpr size_t kImeiDigits = 15;
constexpr std::array<uint8_t, 2> kScrambleCheck = {0xA5, 0x5A};
using ScrambledImei = std::array<uint8_t, 2 * kImeiDigits + kScrambleCheck.size()>;

ScrambledImei scramble(const std::string& imei) {
  ScrambledImei item = {};
  platform::random_bytes(std::span(item).first(kImeiDigits));
  for (size_t i = 0; i < std::min(kImeiDigits, imei.size()); ++i) {
    item[kImeiDigits + i] = item[i] ^ static_cast<uint8_t>(imei[i]);
  }
  std::copy(kScrambleCheck.begin(), kScrambleCheck.end(), item.begin() + 2 * kImeiDigits);
  return item;
}

void append_words(std::string& out, std::initializer_list<uint32_t> words) {
  for (const uint32_t word : words) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(word >> 8 * i);
  }
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<platform::host::Reply> save_command(platform::host::Arguments&) {
  if (save_personalisation_files()) return platform::host::Reply{};
  return platform::host::Reply{false, "a personalisation file is missing"};
}

const platform::host::ControlCommand kSaveCommand("factory save-personalisation", "", save_command);

}  // namespace

bool save_personalisation_files() {
  std::string data;
  for (const char* path : kPersonalisationFiles) {
    const auto content = read_file(platform::host::efs_root() / (path + 1));
    if (!content) return false;
    const std::string name = std::string(path) + '\0';
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(content->data()),
                           static_cast<uInt>(content->size()));
    append_words(data, {static_cast<uint32_t>(kEntryFieldsSize + name.size()),
                        static_cast<uint32_t>(content->size()), 0u, static_cast<uint32_t>(crc)});
    data += name + *content;
  }
  const std::filesystem::path file = platform::host::partition_file(kFactoryPartition);
  std::string image = read_file(file).value_or("");
  image.resize(std::max(image.size(), kSavedFilesData + data.size()), '\xFF');
  std::string header;
  append_words(header,
               {kSavedFilesMagic, kStamp, static_cast<uint32_t>(std::size(kPersonalisationFiles)),
                static_cast<uint32_t>(data.size()), 0u});
  image.replace(kSavedFilesOffset, header.size(), header);
  image.replace(kSavedFilesData, data.size(), data);
  std::ofstream(file, std::ios::binary) << image;
  return true;
}

void write_factory_record(const FactoryRecord& record) {
  Image image;
  image.at(0).number(kRecordMagic, 2).number(static_cast<uint8_t>(record.version), 1);
  image.at(kFactoryIdAt).bytes(record.factory_id);
  image.at(kCustomerCodeAt).bytes(kCustomerCode);
  image.at(kHardwareVariantAt).number(record.hardware_variant, 1);
  image.at(kTerminalIdAt).bytes(record.terminal_id).bytes(scramble(record.imei));
  // Restore control with nothing to restore, no customisation in the slots, an empty large area.
  image.at(kFactoryRecordSize).number(kRestoreMagic, 4).number(kStamp, 4).number(0, 3);
  image.at(kCustomisationOffset).number(kCustomisationMagic, 4).number(kStamp, 4);
  image.at(kLargeAreaOffset).number(kLargeAreaMagic, 4).number(0, 4).number(0, 4);

  const std::filesystem::path file = platform::host::partition_file(kFactoryPartition);
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << image.content();
}

void write_missing_factory_record() {
  if (std::filesystem::exists(platform::host::partition_file(kFactoryPartition))) return;
  modem::nv::provision();
  FactoryRecord record{.imei = modem::nv::imei().value_or("")};
  platform::random_bytes(record.factory_id);
  write_factory_record(record);
}

}  // namespace simulator
