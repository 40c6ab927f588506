#include "installer/download/programmer.h"

#include "installer/link/hdlc.h"

namespace wzk {
namespace {

enum Request : uint8_t {
  kHello = 0x01,
  kStreamWrite = 0x07,
  kReset = 0x0B,
  kClose = 0x15,
  kSecurityMode = 0x17,
  kPartitionTable = 0x19,
  kOpenMultiImage = 0x1B,
  kEraseFlash = 0x1D,
};

constexpr size_t kMaxEscapedReply = 1 << 20;
constexpr char kSecurityModeTitle[] = "TX security mode packet";

}  // namespace

int DiagSetMaxPartitionTableSize(Channel* channel, uint32_t size, DownloadLimits& limits) {
  if (!channel) return kNoChannel;
  limits = {};
  if (size >= limits.max_partition_table_size) {
    limits.max_partition_table_size = size;
  } else {
    channel->port().warning(
        __func__, "new partition table size is less than 512, so it has been resized to 512!");
  }
  return 0;
}

int Programmer::sdload_tx_hello() {
  constexpr uint8_t kVersion = 3;
  constexpr uint8_t kFeatures = 9;
  const Packet packet = Packet()
                            .u8(kHello)
                            .text("QCOM fast download protocol host")
                            .u8(kVersion)
                            .u8(kVersion)
                            .u8(kFeatures);
  return transmit(packet, {__func__, "TX hello packet", "cannot send sdload_tx_hello"});
}

int Programmer::sdload_tx_security_mode(uint8_t mode) {
  return transmit(Packet().u8(kSecurityMode).u8(mode),
                  {__func__, kSecurityModeTitle, "cannot send sdload_tx_security_mode"});
}

int Programmer::sdload_tx_partition_table(bool override_flash, ByteSpan table,
                                          const DownloadLimits& limits) {
  if (table.empty() || table.size() > limits.max_partition_table_size) {
    return refuse(-2, __func__, "bad partition table size");
  }
  return transmit(Packet().u8(kPartitionTable).u8(override_flash).raw(table),
                  {__func__, kSecurityModeTitle, "cannot send partition table", -3});
}

int Programmer::sdload_tx_open_multi_image(const std::string& partition) {
  constexpr uint8_t kModemFsImage = 9;
  constexpr uint8_t kNamedImage = 14;
  constexpr size_t kNameField = 16;
  if (partition.size() >= kNameField) {
    return refuse(-1, __func__, "Partition name too big (> OPEN_MULTI_IMAGE_MAX_DATA_SIZE)");
  }
  Packet packet;
  packet.u8(kOpenMultiImage);
  if (partition == kModemFsPartition) {
    packet.u8(kModemFsImage);
  } else {
    packet.u8(kNamedImage).padded(bytes_of(partition), kNameField);
  }
  return transmit(
      packet, {__func__, "TX open multi image packet", "cannot send open multi image packet", -2});
}

int Programmer::sdload_tx_stream_write(uint32_t address, ByteSpan block) {
  return transmit(Packet().u8(kStreamWrite).le32(address).raw(block),
                  {__func__, "TX tx stream write packet", "cannot send stream writee packet", -2});
}

int Programmer::sdload_tx_close() {
  return transmit(Packet().u8(kClose),
                  {__func__, "TX tx close packet", "cannot send close packet"});
}

int Programmer::sdload_tx_reset() {
  return transmit(Packet().u8(kReset),
                  {__func__, "TX tx reset packet", "cannot send reset packet"});
}

int Programmer::sdload_tx_erase_flash() {
  return transmit(Packet().u8(kEraseFlash),
                  {__func__, "TX erase flash packet", "cannot send erase flash packet"});
}

int Programmer::sdload_rx_frame(uint32_t limit_ms) {
  constexpr char kReadFailed[] = "Something went wrong with Chnl->Rx - line:  %d - Ret: %d";
  // These tell the two cases from each other, and from DIAG's, in a log.
  constexpr int kReadErrorSite = 289;
  constexpr int kPortGoneSite = 294;

  reply_.clear();
  auto frame = channel_.receive_frame(kMaxEscapedReply, limit_ms);
  if (!frame) {
    const int error = channel_.read_error();
    if (error < -1) channel_.port().error(__func__, format(kReadFailed, kReadErrorSite, error));
    if (error == -1) channel_.port().log(2, __func__, format(kReadFailed, kPortGoneSite, error));
    return kTimeout;
  }
  hexdump("RX packet", *frame);
  if (!checkFrameCrc(*frame)) return refuse(kBadFrame, __func__, "hdlc frame checksum error!");
  reply_ = std::move(*frame);
  reply_.resize(reply_.size() - kFrameCheckSize);
  return 0;
}

int Programmer::transmit(const Packet& packet, const Sender& sender) {
  Bytes frame = encode_frame(packet.bytes());
  frame.insert(frame.begin(), kFlag);
  hexdump(sender.title, frame);
  if (channel_.send(frame) == frame.size()) return 0;
  return refuse(sender.failure_code, sender.tag, sender.failure);
}

int Programmer::refuse(int code, const char* tag, const std::string& text) {
  channel_.port().error(tag, text);
  return code;
}

void Programmer::hexdump(const char* title, ByteSpan bytes) {
  constexpr int kLevel = 3;
  constexpr size_t kBytesPerLine = 16;
  if (!dumping_) return;
  channel_.port().log(kLevel, __func__, title);
  for (size_t offset = 0; offset < bytes.size(); offset += kBytesPerLine) {
    channel_.port().log(kLevel, __func__, hex_bytes(slice(bytes, offset, kBytesPerLine)));
  }
}

}  // namespace wzk
