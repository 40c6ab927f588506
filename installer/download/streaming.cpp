#include "installer/download/streaming.h"

namespace wzk {
namespace {

constexpr char kTag[] = "DoStreamDownload";
constexpr uint32_t kReplyMs = 6000;
constexpr uint32_t kAfterLogMs = 100;
constexpr int kMaxBlockAttempts = 16;
constexpr size_t kStatusField = 1;

struct Failure {
  int code;
  const char* text;
};

int report(const Failure& failure, int cause = 0) {
  return fail(with_cause(failure.code, cause), failure.text);
}

// How each request and its reply can fail.
struct Step {
  Failure not_sent;
  Failure no_reply;
  Failure wrong_reply = {};
};

constexpr Failure kNoToc{0x100, "missing table of contents!"};
constexpr Step kHello{{0x300, "error sending sdload hello!"},
                      {0x400, "error receiving sdload hello!"}};
constexpr int kBlocksTooSmall = 0x500;
constexpr Step kSecurity{{0x600, "error sending sdload security mode!"},
                         {0x700, "error receiving security mode response!"},
                         {0x800, "error receiving security mode response - command doesn't match"}};
constexpr Step kErase{{0x900, "error sending erase flash!"},
                      {0xA00, "error receiving erased flash response!"}};
constexpr Failure kNoTable{0xB00, "cannot find the partition table into the wzk bundle!"};
constexpr Step kTable{{0xC00, "error sending sdload partition table!"},
                      {0xD00, "error receiving sdload hello!"},
                      {0xE00, "error receiving partition table response - command doesn't match"}};
constexpr Failure kTablesDiffer{
    0xF00, "ERROR in emergendy mode the partition table of WZK and modem must match!"};
constexpr int kTableRefused = 0x1000;
constexpr Step kOpen{
    {0x1100, "error sending open multi image!"},
    {0x1200, "error receiving open multi image response!"},
    {0x1300, "error receiving open multi image response - unexpected command in response!"}};
constexpr int kOpenRefused = 0x1400;
constexpr Step kBlock{{0x1500, "erro sending tx stream write!"},
                      {0x1600, "error receiving block written!"},
                      {0x1800, "error receiving block written - unexpected command in response!"}};
constexpr Failure kResendFailed{0x1700, "error handling retransmission!"};
constexpr Step kClose{{0x1900, "error sending close!"},
                      {0x1A00, "error receiving closed response!"},
                      {0x1B00, "error receiving closed - unexpected command in response!"}};
constexpr Step kReset{{0x1C00, "error sending reset!"},
                      {0x1D00, "error receiving closed response!"}};

// Writing an empty image erases its partition.
WzkElement empty_image(const char* partition, const char* path) {
  return {.type = ElementType::kPartitionImage, .name = partition, .path = path};
}

std::vector<WzkElement> images_to_write(const Toc& toc, const Settings& settings) {
  if (!settings.eraseAppsFs && !settings.eraseModemFs) {
    return toc.of_type(ElementType::kPartitionImage);
  }
  std::vector<WzkElement> images;
  if (settings.eraseAppsFs) {
    logInfo(
        "erase_apps_fs option has been set, then fw download will be skipped and erase of apps "
        "file system will be performed instead");
    images.push_back(empty_image("0:EFS2APPS", "fake_alternative_fs"));
  } else {
    logInfo("erase_efs2apps is false then set efs2appsHasBeenErased to TRUE", 1);
  }
  if (settings.eraseModemFs) {
    logInfo(
        "erase_efs2 option has been set, then fw download will be skipped and erase of modem file "
        "system will be performed instead");
    images.push_back(empty_image(kModemFsPartition, "fake_modem_fs"));
  } else {
    logInfo("erase_efs2 is false then set efs2HasBeenErased to TRUE", 1);
  }
  return images;
}

class Download {
 public:
  Download(Channel& channel, const Settings& settings, const DownloadLimits& limits)
      : channel_(channel), programmer_(channel), settings_(settings), limits_(limits) {}

  int run(const Toc& toc) {
    constexpr uint8_t kTrustedMode = 1;
    if (const int result = greet()) return result;
    if (const int result = expect(programmer_.sdload_tx_security_mode(kTrustedMode), kSecurity,
                                  Reply::kSecurityMode)) {
      return result;
    }
    const int result = settings_.eraseFlash ? erase_flash() : write_flash(toc);
    if (result == 0) return reset();
    // Nothing has been written then, and the module may as well start what it has.
    if (result == kTablesDiffer.code) reset();
    return result;
  }

 private:
  // `sent` is the result of sending the step's request.
  int await(int sent, const Step& step) {
    if (sent != 0) return report(step.not_sent, sent);
    const int received = programmer_.sdload_rx_frame(kReplyMs);
    return received == 0 ? 0 : report(step.no_reply, received);
  }

  int expect(int sent, const Step& step, Reply reply, size_t size = 1) {
    if (const int result = await(sent, step)) return result;
    if (programmer_.reply_code() == reply && programmer_.reply().size() >= size) return 0;
    log_if_error();
    return report(step.wrong_reply);
  }

  int expect_status(int sent, const Step& step, Reply reply, uint8_t& status) {
    const int result = expect(sent, step, reply, kStatusField + 1);
    status = u8_at(programmer_.reply(), kStatusField);
    return result;
  }

  bool log_if_error() {
    constexpr size_t kCodeField = 1;
    constexpr size_t kTextField = 5;
    if (programmer_.reply_code() != Reply::kError) return false;
    const ByteSpan reply = programmer_.reply();
    logError(format("Got SDLOAD_ERROR - code: %d - %s", signed32_at(reply, kCodeField),
                    text_at(reply, kTextField).c_str()));
    return true;
  }

  int greet() {
    constexpr size_t kVersionField = 33;
    constexpr size_t kMinVersionField = 34;
    constexpr size_t kMaxWriteField = 35;
    constexpr size_t kBaseField = 39;
    constexpr size_t kIdLengthField = 43;
    constexpr size_t kIdField = 44;

    if (const int result = await(programmer_.sdload_tx_hello(), kHello)) return result;
    const ByteSpan hello = programmer_.reply();
    const uint8_t id_length = u8_at(hello, kIdLengthField);
    const size_t window_field = kIdField + id_length;
    const size_t sectors_field = window_field + 2;
    if (log_if_error() || hello.size() < sectors_field + 2) return report(kHello.no_reply);

    const uint32_t max_write = le32_at(hello, kMaxWriteField);
    base_address_ = le32_at(hello, kBaseField);
    logInfo(format("protocol version: %d", hello[kVersionField]), 2);
    logInfo(format("minimum protocol version: %d", hello[kMinVersionField]), 2);
    logInfo(format("maximum write data length: %d", max_write), 2);
    logInfo(format("base address of flash: %08X", base_address_), 2);
    logInfo(format("flash ID length: %d", id_length), 2);
    logInfo("flash id: " + text_at(hello, kIdField, id_length), 2);
    logInfo(format("window size: %d", le16_at(hello, window_field)), 2);
    logInfo(format("sectors: %d", le16_at(hello, sectors_field)), 2);
    return check_block_size(max_write);
  }

  static int check_block_size(uint32_t max_write) {
    constexpr uint32_t kOurs = SDLOAD_STREAM_WRITE_BUF;
    if (max_write < kOurs) {
      return fail(kBlocksTooSmall,
                  format("ERROR SDLOAD_STREAM_WRITE_BUF (%d) > max block data length (%d)", kOurs,
                         max_write));
    }
    if (max_write > kOurs) {
      logInfo(
          format("SDLOAD_STREAM_WRITE_BUF (%d) < max block data length (%d): OK", kOurs, max_write),
          1);
    }
    return 0;
  }

  int erase_flash() {
    logInfo("erase flash start");
    if (const int result = await(programmer_.sdload_tx_erase_flash(), kErase)) return result;
    if (log_if_error()) return report(kErase.no_reply);
    logInfo("erase flash end");
    return 0;
  }

  int write_flash(const Toc& toc) {
    constexpr int kNoSuchElement = -3;
    const WzkElement* const table = findElement(toc, ElementType::kPartitionTable);
    if (!table) return report(kNoTable, kNoSuchElement);
    if (const int result = send_table(table->data, false)) return result;
    for (const WzkElement& image : images_to_write(toc, settings_)) {
      if (const int result = write_image(image)) return result;
    }
    return 0;
  }

  int send_table(ByteSpan table, bool override_flash) {
    constexpr uint8_t kDiffers = 1;
    uint8_t status = 0;
    if (const int result =
            expect_status(programmer_.sdload_tx_partition_table(override_flash, table, limits_),
                          kTable, Reply::kPartitionTable, status)) {
      return result;
    }
    if (status == 0) {
      logInfo("partition table accepted");
      return 0;
    }
    if (status != kDiffers || override_flash) {
      return fail(kTableRefused, format("ERROR partition table not accepted (errno %d)", status));
    }
    // A new layout loses the module's data, and in an emergency none has been saved.
    if (settings_.emergencyMode != Emergency::kOff) return report(kTablesDiffer);
    logInfo("partition table differs, but accepted");
    return send_table(table, true);
  }

  int write_image(const WzkElement& image) {
    logInfo(format("%s - %s\n", image.summary().c_str(), image.name.c_str()), 1);
    uint8_t status = 0;
    if (const int result = expect_status(programmer_.sdload_tx_open_multi_image(image.name), kOpen,
                                         Reply::kOpened, status)) {
      return result;
    }
    if (status != 0) {
      return fail(kOpenRefused, format("ERROR open multi-image failed, error %d", status));
    }
    programmer_.setHexdumpOff();
    if (const int result = stream(image)) return result;
    programmer_.setHexdumpOn();
    return expect(programmer_.sdload_tx_close(), kClose, Reply::kClosed);
  }

  int stream(const WzkElement& image) {
    const UnloggedTraffic quiet(channel_);
    const Timer timer(channel_.clock());
    const std::string label(text_of(slice(bytes_of(image.name), std::string_view("0:").size())));
    int shown = -1;
    for (size_t done = 0; done < image.size; done += SDLOAD_STREAM_WRITE_BUF) {
      const auto offset = static_cast<uint32_t>(done);
      const int percent = static_cast<int>(uint64_t{offset} * 100 / image.size);
      if (std::exchange(shown, percent) != percent) {
        channel_.port().log(0, kTag,
                            format("%s fileLen: 0x%08X - offset: 0x%08X - %3d%%",
                                   image.name.c_str(), image.size, offset, percent));
        print(format("Downloading %s %3d%%\r", label.c_str(), percent));
      }
      const ByteSpan block = slice(image.data, offset, SDLOAD_STREAM_WRITE_BUF);
      if (const int result = write_block(base_address_ + offset, block)) return result;
    }
    channel_.port().log(
        0, kTag, format("fileLen: 0x%08X - offset: 0x%08X - %3d%%", image.size, image.size, 100));
    print(format("Downloading %s %3d%%\n", label.c_str(), 100));
    printDuration("Partition download duration:", timer.timerElapsed(), 1);
    return 0;
  }

  int write_block(uint32_t address, ByteSpan block) {
    for (int attempt = 0; attempt < kMaxBlockAttempts; ++attempt) {
      if (const int result = await(programmer_.sdload_tx_stream_write(address, block), kBlock)) {
        return result;
      }
      if (programmer_.reply_code() == Reply::kBlockWritten) return 0;
      if (const int result = prepare_resend()) return result;
    }
    return report(kResendFailed);
  }

  // The programmer asks for a block again with a log packet, an error packet, or both in turn.
  int prepare_resend() {
    const bool after_log = programmer_.reply_code() == Reply::kLog;
    if (after_log) {
      const int received = programmer_.sdload_rx_frame(kAfterLogMs);
      if (received == Programmer::kTimeout) return 0;
      if (received != 0) return report(kResendFailed, received);
    }
    if (!log_if_error()) return report(after_log ? kResendFailed : kBlock.wrong_reply);
    channel_.discard_input();
    return 0;
  }

  // The module may be gone before its acknowledgement is out.
  int reset() {
    if (const int cause = programmer_.sdload_tx_reset()) return report(kReset.not_sent, cause);
    const int received = programmer_.sdload_rx_frame(kReplyMs);
    if (received == Programmer::kTimeout) {
      logInfo("warning receiving reset ACK - timeout!", 1);
    } else if (received != 0) {
      return report(kReset.no_reply, received);
    } else if (programmer_.reply_code() != Reply::kResetAcknowledged) {
      logInfo("warning receiving reset ACK - unexpected command in response!");
    }
    return 0;
  }

  Channel& channel_;
  Programmer programmer_;
  const Settings& settings_;
  const DownloadLimits& limits_;
  uint32_t base_address_ = 0;
};

int download(Session& session, const Toc& toc, const DownloadLimits& limits) {
  const PortCloser closer(session);
  if (toc.elements.empty()) return report(kNoToc);
  if (!session.channel()) return report(kHello.not_sent, kNoChannel);
  return Download(*session.channel(), session.settings, limits).run(toc);
}

}  // namespace

int DoStreamDownload(Session& session, const Toc& toc, const DownloadLimits& limits) {
  constexpr uint32_t kRebootMs = 5000;
  const int result = download(session, toc, limits);
  session.host.pause(kRebootMs);
  return result;
}

}  // namespace wzk
