// The packets of the streaming download, as the flash programmer takes and answers them.
#pragma once

#include <string>

#include "installer/link/channel.h"

namespace wzk {

constexpr size_t SDLOAD_STREAM_WRITE_BUF = 1024;
constexpr char kModemFsPartition[] = "0:EFS2";

enum class Reply : uint8_t {
  kBlockWritten = 0x08,
  kResetAcknowledged = 0x0C,
  kError = 0x0D,
  kLog = 0x0E,
  kClosed = 0x16,
  kSecurityMode = 0x18,
  kPartitionTable = 0x1A,
  kOpened = 0x1C,
};

struct DownloadLimits {
  size_t max_partition_table_size = 1024;
};

// The programmer keeps the table in one flash page. 0 or kNoChannel.
int DiagSetMaxPartitionTableSize(Channel* channel, uint32_t size, DownloadLimits& limits);

// Senders return 0 or a small negative code, after logging why.
class Programmer {
 public:
  static constexpr int kTimeout = -7;
  static constexpr int kBadFrame = -8;

  explicit Programmer(Channel& channel) : channel_(channel) {}

  int sdload_tx_hello();
  int sdload_tx_security_mode(uint8_t mode);
  int sdload_tx_partition_table(bool override_flash, ByteSpan table, const DownloadLimits& limits);
  int sdload_tx_open_multi_image(const std::string& partition);
  int sdload_tx_stream_write(uint32_t address, ByteSpan block);
  int sdload_tx_close();
  int sdload_tx_reset();
  int sdload_tx_erase_flash();

  // 0 with the packet in reply(), kTimeout (at once when the port has gone) or kBadFrame.
  int sdload_rx_frame(uint32_t limit_ms);

  ByteSpan reply() const { return reply_; }
  Reply reply_code() const { return Reply{u8_at(reply_, 0)}; }

  // Dumping every block would slow the transfer, and bury the rest of the log.
  void setHexdumpOn() { dumping_ = true; }
  void setHexdumpOff() { dumping_ = false; }

 private:
  struct Sender {
    const char* tag;
    const char* title;
    const char* failure;
    int failure_code = -1;
  };

  int transmit(const Packet& packet, const Sender& sender);
  int refuse(int code, const char* tag, const std::string& text);
  void hexdump(const char* title, ByteSpan bytes);

  Channel& channel_;
  Bytes reply_;
  bool dumping_ = true;
};

}  // namespace wzk
