// This runs before OsHeap exists, so it goes to the platform's file system directly.
#include "atp/serial/port_config.h"

#include <algorithm>
#include <array>

#include "fota/factory/factory_record.h"
#include "platform/efs.h"
#include "platform/sio.h"
#include "util/bytes.h"

namespace {

namespace efs = platform::efs;
namespace sio = platform::sio;

// Outermost first, because rewrite() makes them in this order and a folder needs its parent.
constexpr const char* kFolders[] = {"/nv", "/nv/item_files", "/nv/item_files/varlo"};
constexpr char kPortcfgFile[] = "/nv/item_files/varlo/portcfg";
constexpr char kIprcfgFile[] = "/nv/item_files/varlo/iprcfg";

constexpr uint8_t kVariants[] = {0, 3, 8, 13};

// By the bit-rate field of the hardware variant.
constexpr uint16_t kDefaultRateCodes[] = {17, 11, 13, 14, 15};

constinit uint8_t variant = kPortcfgUnread;

// A file shorter than `content` counts as a failure, though part of `content` may have changed by
// then. A longer one passes and its tail is ignored.
bool read_whole(const char* path, util::MutableBytes content) {
  const int file = efs::open(path, efs::kReadOnly);
  if (file < 0) return false;
  const bool whole = efs::read(file, content.data(), content.size()) == std::ssize(content);
  efs::close(file);
  return whole;
}

// After a failure the same values are worked out again at the next start.
void rewrite(const char* path, util::Bytes content) {
  for (const char* folder : kFolders) efs::mkdir(folder);
  const int file = efs::open(path, efs::kWriteOnly | efs::kCreate);
  if (file < 0) return;
  efs::write(file, content.data(), content.size());
  efs::close(file);
}

// A flag byte for each UART, then two sets of a rate code for each.
class IprFile {
 public:
  bool read() { return read_whole(kIprcfgFile, bytes_); }
  void write() const { rewrite(kIprcfgFile, bytes_); }

  // Zero flags select the first set and agree with each other, so repair_flags() leaves them
  // alone. The 8 bytes after them take the code four times, for both sets of both UARTs.
  void reset(uint16_t code) {
    util::ByteWriter out(bytes_);
    out.fill(0, kUartCount);
    while (out.remaining() != 0) out.le16(code);
  }

  // True when the flags had to be changed.
  bool repair_flags(size_t uart) {
    // Bit 0 has to repeat bit 1, which alone selects the set: 0x2 becomes 0x3, 0x1 becomes 0x0,
    // and 0x3 stays.
    const bool differ = ((bytes_[uart] & kCopyFlag) != 0) != uses_second_set(uart);
    if (differ) bytes_[uart] ^= kCopyFlag;
    return differ;
  }

  uint16_t code(size_t uart) const {
    util::ByteReader in(bytes_);
    // For UART 1 in the second set this skips 2 + 2 * (1 + 2) = 8 bytes and leaves the last two of
    // the 10.
    in.skip(kUartCount + sizeof(uint16_t) * (uart + (uses_second_set(uart) ? kUartCount : 0)));
    return in.le16().value_or(0);
  }

 private:
  static constexpr size_t kUartCount = 2;
  static constexpr uint8_t kCopyFlag = 0x1;
  static constexpr uint8_t kSecondSetFlag = 0x2;

  bool uses_second_set(size_t uart) const { return (bytes_[uart] & kSecondSetFlag) != 0; }

  std::array<uint8_t, 10> bytes_{};
};

// All but 14400, 76800, 230400 and 460800 bit/s.
bool is_storable_rate(uint16_t code) {
  constexpr uint16_t kLowest = 6;
  constexpr uint16_t kHighest = 39;
  static constexpr uint16_t kRefused[] = {12, 16, 18, 19};
  return code >= kLowest && code <= kHighest && std::count(kRefused, std::end(kRefused), code) == 0;
}

}  // namespace

// Until something is stored it gives kPortcfgUnread.
uint8_t rdm_portcfg(bool set, uint8_t value) {
  if (set) variant = value;
  return variant;
}

void rdm_portcfg_read() {
  std::array<uint8_t, 2> file{};
  auto& [requested, applied] = file;
  const bool valid =
      read_whole(kPortcfgFile, file) && std::count(kVariants, std::end(kVariants), requested) != 0;
  if (!valid || applied != requested) {
    // {8, 3} becomes {8, 8} and is written back, so a later start that reads it finds nothing to
    // change.
    if (valid) applied = requested;
    rewrite(kPortcfgFile, file);
  }
  rdm_portcfg(true, requested);
}

uint16_t kvax_uart_get_ipr(uint16_t port) {
  if (!sio::is_uart(port)) return sio::kDefaultRateCode;
  const size_t uart = port - sio::kUart1;
  IprFile file;
  const bool whole = file.read();
  const bool repaired = whole && file.repair_flags(uart);
  if (whole && is_storable_rate(file.code(uart))) {
    // A file whose flags already agree is not written again.
    if (repaired) file.write();
    return file.code(uart);
  }

  const uint8_t hardware = ico_hw_variant_get(ICO_VARIANT_BIT_RATE);
  if (hardware >= std::size(kDefaultRateCodes)) return sio::kDefaultRateCode;
  // The default replaces the whole file, the other UART's code and flags included: hardware value
  // 2 puts 13 in all four places. A value beyond the table has returned before this, with the file
  // untouched.
  file.reset(kDefaultRateCodes[hardware]);
  file.write();
  return kDefaultRateCodes[hardware];
}
