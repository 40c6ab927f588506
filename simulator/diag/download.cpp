// The boot ROM's Sahara server, and the flash programmer that it starts.
//
// Control commands: `fault download N [COUNT]` makes the next download refuse its n-th block and
// COUNT-1 more (resends count too), and send each answer in two pieces. `fault stall N` makes it
// fall silent at its n-th block, as a programmer that hung, until the power goes: a test can then
// cut an installation that cannot have run on past that block. Unlike other faults these outlive
// the reset into download mode, and last until that download has started.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "platform/flash.h"
#include "platform/linux/control.h"
#include "platform/linux/log.h"
#include "platform/linux/scheduling.h"
#include "simulator/diag/module_files.h"
#include "simulator/diag/port.h"
#include "simulator/diag/server.h"
#include "simulator/diag/state.h"

namespace simulator::diag {
namespace {

namespace host = platform::host;
namespace flash = platform::flash;
using platform::host::PowerEvent;

// ---- Sahara: raw little-endian packets, a command and a length first.

enum SaharaCommand : uint32_t {
  kHello = 0x01,
  kHelloResponse = 0x02,
  kReadData = 0x03,
  kEndImage = 0x04,
  kDone = 0x05,
  kDoneResponse = 0x06,
  kSaharaReset = 0x07,
  kResetResponse = 0x08,
  kSwitchMode = 0x0C,
};

enum SaharaStatus : uint32_t {
  kSuccess = 0,
  kProtocolMismatch = 2,
  kInvalidImageType = 9,
  kInvalidLength = 10,
  kHashFailure = 34,
};

constexpr uint32_t kSaharaVersion = 2;
constexpr uint32_t kOldestVersion = 1;
constexpr uint32_t kMaxCommandPacket = 1024;
constexpr uint32_t kImageTransfer = 0;
constexpr uint32_t kProgrammerId = 7;
constexpr size_t kHeaderSize = 8;
// The command and length words, then the ten that hello sends.
constexpr size_t kHelloWords = 12;
constexpr size_t kMaxPacket = 4096;
constexpr uint32_t kImageComplete = 1;
constexpr platform::Micros kPatience = 10 * platform::kMicrosPerSecond;

// The programmer is an image as flash holds one: "RKIM", its length and CRC-32, a zero word.
constexpr std::string_view kImageMagic = "RKIM";
constexpr uint32_t kImageHeaderSize = 16;
constexpr uint32_t kMaxProgrammer = 4 << 20;
// The programmer is asked for in pieces of at most this size.
constexpr uint32_t kReadPiece = 64 << 10;

// Counts in 32-bit words, not bytes. A word past the end reads as 0, which is none of the
// commands, so a short packet matches no case in run.
uint32_t word_at(ByteView bytes, size_t index) { return Fields(bytes).le32(index * 4).value_or(0); }

// Takes the programmer from the host. After hello, the host's response makes load_programmer pull
// the image by read requests and close it with end_image; the host's kDone then ends run. The
// host's bytes gather in input_, from which packets and raw image data are both cut, so each
// reader must remove exactly what it used.
class Sahara {
 public:
  explicit Sahara(Port& port) : port_(port) {}

  // True once the programmer has been taken and runs.
  bool run() {
    hello();
    for (;;) {
      const auto packet = next_packet();
      if (!packet) continue;
      switch (word_at(*packet, 0)) {
        case kHelloResponse:
          if (!load_programmer(*packet)) break;
          continue;
        case kSwitchMode:
          hello();
          continue;
        case kDone:
          // Without an accepted image there is nothing to start, so the request goes unanswered
          // and the loop waits on.
          if (!loaded_) break;
          send(kDoneResponse, {kImageComplete});
          return true;
        case kSaharaReset:
          send(kResetResponse, {});
          // serve_download answers false with a restart.
          return false;
      }
    }
  }

 private:
  void send(uint32_t command, std::initializer_list<uint32_t> words) {
    Packet packet;
    // The length counts the header too: the done response, with one word, says 12.
    packet.le32(command).le32(static_cast<uint32_t>(kHeaderSize + 4 * words.size()));
    for (const uint32_t word : words) packet.le32(word);
    port_.send(packet.bytes());
  }

  void hello() {
    send(kHello,
         {kSaharaVersion, kOldestVersion, kMaxCommandPacket, kImageTransfer, 0, 0, 0, 0, 0, 0});
  }

  // Waits until input_ holds at least count bytes. More may have come, and they stay for the next
  // reader; on failure, what did come stays as well.
  bool fill(size_t count) {
    while (input_.size() < count) {
      if (!port_.receive(input_, kPatience)) return false;
    }
    return true;
  }

  // Nothing when the host is silent or sends a length that no packet has; its bytes are dropped.
  std::optional<Bytes> next_packet() {
    if (!fill(kHeaderSize)) return std::nullopt;
    const uint32_t length = word_at(input_, 1);
    // The length is checked before fill, so a senseless one is not waited for. Packets carry no
    // start mark, so after a bad length the only way back in step is to drop everything buffered.
    if (length < kHeaderSize || length > kMaxPacket || !fill(length)) {
      input_.clear();
      return std::nullopt;
    }
    Bytes packet = input_.substr(0, length);
    input_.erase(0, length);
    return packet;
  }

  std::optional<Bytes> read(uint32_t offset, uint32_t length) {
    // The host answers with bare data, without a header, so the count asked for is all that marks
    // its end.
    send(kReadData, {kProgrammerId, offset, length});
    if (!fill(length)) return std::nullopt;
    Bytes data = input_.substr(0, length);
    input_.erase(0, length);
    return data;
  }

  bool end_image(SaharaStatus status) {
    send(kEndImage, {kProgrammerId, status});
    // Set by each verdict, so a refused image also cancels one accepted before it.
    loaded_ = status == kSuccess;
    if (!loaded_) host::log("sahara: programmer refused (%u)", static_cast<unsigned>(status));
    return loaded_;
  }

  // Checks the image in the order in which it arrives: header, magic, length, then CRC-32. A fault
  // in the image is told to the host through end_image, but when the host falls silent the load
  // just ends, and run goes back to waiting for packets.
  bool load_programmer(ByteView hello_response) {
    if (hello_response.size() < kHelloWords * 4 || word_at(hello_response, 2) < kOldestVersion) {
      return end_image(kProtocolMismatch);
    }
    const auto header = read(0, kImageHeaderSize);
    if (!header) return false;
    if (!header->starts_with(kImageMagic)) return end_image(kInvalidImageType);
    const uint32_t length = word_at(*header, 1);
    if (length == 0 || length > kMaxProgrammer) return end_image(kInvalidLength);
    uint32_t check = crc32(0, nullptr, 0);
    for (uint32_t done = 0; done < length;) {
      // A length of 150000 is read as 65536, 65536 and 18928 bytes, at offsets 16, 65552 and
      // 131088, since the offsets count from the start of the header.
      const uint32_t piece = std::min(kReadPiece, length - done);
      const auto data = read(kImageHeaderSize + done, piece);
      if (!data) return false;
      // The data is checked and then dropped: what runs afterwards is the Programmer class below,
      // not the image received.
      check = crc32(check, reinterpret_cast<const Bytef*>(data->data()), piece);
      done += piece;
    }
    return end_image(check == word_at(*header, 2) ? kSuccess : kHashFailure);
  }

  Port& port_;
  Bytes input_;
  bool loaded_ = false;
};

// ---- The flash programmer: framed requests, a command byte first.

enum Request : uint8_t {
  // Each request is answered with its own code plus 1, so a stream write, 0x07, gets 0x08.
  // Failures get kError instead.
  kProgrammerHello = 0x01,
  kStreamWrite = 0x07,
  kReset = 0x0B,
  kError = 0x0D,
  kClose = 0x15,
  kSecurityMode = 0x17,
  kPartitionTable = 0x19,
  kOpenMultiImage = 0x1B,
  kEraseFlash = 0x1D,
};

enum TableStatus : uint8_t { kTableAccepted = 0, kTableDiffers = 1, kTableRefused = 2 };

constexpr char kHostMagic[] = "QCOM fast download protocol host";
constexpr char kTargetMagic[] = "QCOM fast download protocol targ";
constexpr uint8_t kProtocolVersion = 3;
constexpr uint8_t kOldestProtocol = 2;
constexpr uint32_t kMaxBlock = 1024;
// Stream writes address an image from here, whatever its partition: 0x4400 is byte 1024 of the
// open image.
constexpr uint32_t kBaseAddress = 0x4000;
constexpr uint16_t kWindow = 1;
constexpr char kFlashId[] = "RK520NAND";
constexpr uint8_t kModemFsImage = 9;
constexpr uint8_t kNamedImage = 14;
// A shorter name is closed by a zero; one of 16 bytes fills the field and has none.
constexpr size_t kNameField = 16;
constexpr char kTableFile[] = "partition_table.bin";
constexpr char kAppsFsPartition[] = "0:EFS2APPS";
constexpr size_t kMaxTable = 8192;

// The partitions that erasing the whole flash clears, besides both file systems.
constexpr const char* kFirmwarePartitions[] = {"0:SBL", "0:TZ",   "0:RPM",  "0:APPS",
                                               "0:MBA", "0:ACDB", "0:QDSP", "0:DEVCFG"};

constexpr char kFaultFile[] = "download_faults";
constexpr char kStallFile[] = "download_stall";

// With first_refused 3 and refusals 2, blocks 3 and 4 are refused. Any refusals above 0 also split
// every answer in two.
struct Faults {
  uint32_t first_refused = 0;  // Counted from 1; 0 refuses none.
  uint32_t refusals = 0;
  uint32_t stalling_block = 0;  // Counted from 1; 0 never stalls.
};

// Taken once, by the download that it is for.
std::string take_setting(const char* name) {
  std::string stored = load_state(name).value_or("");
  erase_state(name);
  return stored;
}

// Both settings are taken whether or not they parse, so neither carries over to a later download.
Faults take_faults() {
  const std::string refusals = take_setting(kFaultFile);
  host::Arguments words(refusals);
  const auto first = words.number<uint32_t>();
  const auto count = words.number<uint32_t>();
  Faults faults = first && count ? Faults{*first, *count} : Faults{};
  const std::string stall = take_setting(kStallFile);
  faults.stalling_block = host::Arguments(stall).number<uint32_t>().value_or(0);
  return faults;
}

std::optional<host::Reply> arm_faults(host::Arguments& arguments) {
  // The count is optional and defaults to 1; words left over make the command invalid. An N of 0
  // is accepted: it refuses no block, but answers are still split if the count is not 0.
  const auto first = arguments.number<uint32_t>();
  const auto count = arguments.empty() ? std::optional<uint32_t>(1) : arguments.number<uint32_t>();
  if (!first || !count || !arguments.empty()) return std::nullopt;
  const std::string setting = std::to_string(*first) + ' ' + std::to_string(*count);
  return host::Reply{store_state(kFaultFile, setting)};
}

const host::ControlCommand kFaultCommand("fault download", "N [COUNT]", arm_faults);

std::optional<host::Reply> arm_stall(host::Arguments& arguments) {
  const auto block = arguments.number<uint32_t>();
  // Zero is turned down here because in Faults it stands for no stall.
  if (!block || *block == 0 || !arguments.empty()) return std::nullopt;
  return host::Reply{store_state(kStallFile, std::to_string(*block))};
}

const host::ControlCommand kStallCommand("fault stall", "N", arm_stall);

// Serves the framed requests that write flash. An open erases the target and starts an image,
// stream writes fill it in order through page_, and close programs what is left. At most one image
// is open at a time, and partition_ is null when none is.
class Programmer {
 public:
  // The armed faults are used up here, after Sahara has succeeded; a download that fails before
  // that leaves them armed.
  explicit Programmer(Port& port) : port_(port), faults_(take_faults()) {}

  [[noreturn]] void run() {
    host::log("programmer: running");
    for (Bytes input;;) {
      port_.receive(input, host::kForever);
      // A stalled programmer still takes what the host sends, so that the host never blocks.
      if (!stalled_) frames_.add(input);
      input.clear();
      // The stall is tested again before each frame, because serving one may set it while further
      // frames are waiting.
      while (const auto request = stalled_ ? std::nullopt : frames_.next()) {
        serve(Fields(*request));
      }
    }
  }

 private:
  void answer(const Packet& reply) {
    const Bytes frame = encode_frame(reply.bytes());
    // An armed refusal fault also tests that the host can join a frame from pieces: 9 bytes go out
    // as 4 and 5.
    if (faults_.refusals == 0) return port_.send(frame);
    port_.send(ByteView(frame).substr(0, frame.size() / 2));
    port_.send(ByteView(frame).substr(frame.size() / 2));
  }

  void error(uint32_t code, std::string_view text) {
    answer(Packet().u8(kError).le32(code).terminated(text));
  }

  // True at the block where the armed fault stalls the download: nothing is answered after it.
  bool stall_at_block() {
    // An equality is enough: blocks_ grows by one at a time, and once stalled_ is set no further
    // request is served.
    if (faults_.stalling_block == 0 || blocks_ != faults_.stalling_block) return false;
    host::log("programmer: stalled in %s", image_.c_str());
    stalled_ = true;
    return true;
  }

  // True for a block that the armed fault refuses.
  bool refuse_block() {
    // The first comparison must come before the subtraction, which is unsigned and would wrap for
    // earlier blocks.
    const bool refused = faults_.first_refused != 0 && blocks_ >= faults_.first_refused &&
                         blocks_ - faults_.first_refused < faults_.refusals;
    if (refused) host::log("programmer: block %u refused", static_cast<unsigned>(blocks_));
    return refused;
  }

  void serve(const Fields& request) {
    switch (*request.u8(0)) {
      case kProgrammerHello:
        return hello(request);
      case kSecurityMode:
        return answer(Packet().u8(kSecurityMode + 1));
      case kPartitionTable:
        return answer(Packet().u8(kPartitionTable + 1).u8(take_table(request)));
      case kOpenMultiImage:
        // On the wire 0 means success, the reverse of the bool.
        return answer(Packet().u8(kOpenMultiImage + 1).u8(open(request) ? 0 : 1));
      case kStreamWrite:
        return write(request);
      case kClose:
        // Closing may still have to program a partly filled page, so it can fail where all writes
        // were acknowledged.
        if (!close()) return error(5, "cannot write the last page");
        return answer(Packet().u8(kClose + 1));
      case kEraseFlash:
        erase_everything();
        return answer(Packet().u8(kEraseFlash + 1));
      case kReset:
        close();
        // The answer must go out before the port is left, or the host would not learn that the
        // reset was taken.
        answer(Packet().u8(kReset + 1));
        host::log("programmer: reset");
        port_.leave(PowerEvent::kRestart);
    }
    error(1, "unknown command");
  }

  void hello(const Fields& request) {
    // Compares without the terminating zero, and ignores what follows the magic in the request.
    if (request.from(1).substr(0, sizeof kHostMagic - 1) != kHostMagic) {
      return error(2, "not a download host");
    }
    Packet reply;
    reply.u8(kProgrammerHello + 1).raw(kTargetMagic).u8(kProtocolVersion).u8(kOldestProtocol);
    // The flash name is preceded by its length, 9, and has no terminator.
    reply.le32(kMaxBlock).le32(kBaseAddress).u8(sizeof kFlashId - 1).raw(kFlashId);
    answer(reply.le16(kWindow).le16(static_cast<uint32_t>(std::size(kFirmwarePartitions))));
  }

  static TableStatus take_table(const Fields& request) {
    const bool override = request.u8(1).value_or(0) != 0;
    const ByteView table = request.from(2);
    if (table.empty() || table.size() > kMaxTable) return kTableRefused;
    const auto present = load_state(kTableFile);
    // Sending the stored table again succeeds without an override, so an installation can be
    // repeated. A different table needs the override flag, and a module with none stored takes the
    // first it gets.
    if (present && *present == table) return kTableAccepted;
    if (present && !override) return kTableDiffers;
    return store_state(kTableFile, table) ? kTableAccepted : kTableRefused;
  }

  // Opening an image erases its partition, or the file system it stands for.
  bool open(const Fields& request) {
    // Finishes an image still open before its state is reused. It also leaves partition_ null, so
    // after a file system was erased or an open has failed, stream writes are refused as invalid.
    close();
    const auto type = request.u8(1);
    // A request too short to hold a type equals neither constant and is refused.
    if (type == kModemFsImage) {
      host::log("programmer: erasing the modem file system");
      erase_modem_fs();
      return true;
    }
    if (type != kNamedImage) return false;
    const ByteView field = request.from(2).substr(0, kNameField);
    const std::string name(field.substr(0, field.find('\0')));
    if (name == kAppsFsPartition) {
      apps_files().erase();
      return true;
    }
    auto partition = std::make_unique<flash::Partition>(name);
    // Flash must be erased before it is programmed, and the partition becomes the open one only
    // after every block has been.
    if (!partition->is_open() || !erase(*partition)) return false;
    host::log("programmer: writing %s", name.c_str());
    image_ = name;
    partition_ = std::move(partition);
    written_ = 0;
    // A failed program leaves its bytes in page_; they must not lead the next image.
    page_.clear();
    return true;
  }

  static bool erase(flash::Partition& partition) {
    // Stops at the first block that cannot be erased.
    for (uint32_t block = 0; block < partition.geometry().block_count; ++block) {
      if (partition.erase_block(block) != flash::Status::kOk) return false;
    }
    return true;
  }

  static void erase_modem_fs() {
    modem_files().erase();
    // An empty set clears the NV store, which is kept apart from the files.
    replace_nv_items({});
  }

  void erase_everything() {
    // An image left open would go on being written into the erased partition.
    close();
    for (const char* name : kFirmwarePartitions) {
      flash::Partition partition(name);
      erase(partition);
    }
    erase_modem_fs();
    apps_files().erase();
  }

  // Blocks come in order. One that was written already is acknowledged again, since its first
  // acknowledgement may have been lost; a gap is refused.
  void write(const Fields& request) {
    const auto address = request.le32(1);
    const ByteView data = request.from(5);
    if (!address || !partition_ || *address < kBaseAddress || data.size() > kMaxBlock) {
      return error(3, "invalid write");
    }
    // Counts each well-formed block, resends included, before the faults look at it, so that the
    // first block is number 1. The stall is tested before the refusal and wins when both name the
    // same block.
    ++blocks_;
    if (stall_at_block()) return;
    if (refuse_block()) return error(7, "block lost");
    const uint32_t offset = *address - kBaseAddress;
    // With 2048 bytes written, a resend of 1024 bytes at 0x4400 ends at 2048 and is only
    // acknowledged. Programming it again would spoil the image.
    if (offset + data.size() <= written_) return acknowledge(*address);
    // Besides a gap, this refuses a block that begins in written data but ends past it.
    if (offset != written_) return error(4, "block out of order");
    if (offset + data.size() > partition_->geometry().size()) return error(6, "partition full");
    page_.append(data);
    // Advanced before programming, because program_full_pages works out the page number from
    // written_ and the bytes still in page_.
    written_ += static_cast<uint32_t>(data.size());
    if (!program_full_pages()) return error(5, "flash program failed");
    acknowledge(*address);
  }

  void acknowledge(uint32_t address) { answer(Packet().u8(kStreamWrite + 1).le32(address)); }

  // Programs whole pages and keeps the rest in page_ for later blocks. With last set, the rest
  // goes out too, as a short page, after which nothing more can be appended to the image.
  bool program_full_pages(bool last = false) {
    while (page_.size() >= flash::kPageSize || (last && !page_.empty())) {
      std::array<uint8_t, flash::kPageSize> page;
      // Fills up a short last page, so that the bytes after the image read as erased.
      page.fill(flash::kErased);
      const size_t size = std::min(page_.size(), page.size());
      std::copy_n(page_.begin(), size, page.begin());
      // This difference is where page_ begins in the image: with three pages and 100 bytes
      // written, and those 100 still buffered, the index is 3.
      const auto index = static_cast<uint32_t>((written_ - page_.size()) / flash::kPageSize);
      if (partition_->program_page(index, page) != flash::Status::kOk) return false;
      // Dropped only after the page was programmed.
      page_.erase(0, size);
    }
    return true;
  }

  bool close() {
    // Closing with nothing open counts as success, so open, reset and the full erase can call this
    // at any time.
    if (!partition_) return true;
    const bool done = program_full_pages(true);
    // The partition is let go even when its last page failed, so the next open starts afresh.
    partition_.reset();
    return done;
  }

  Port& port_;
  const Faults faults_;
  // Runs on across images: an armed fault counts the blocks of the whole download, not of one
  // partition.
  uint32_t blocks_ = 0;
  bool stalled_ = false;
  FrameReader frames_;
  std::string image_;
  std::unique_ptr<flash::Partition> partition_;
  // Bytes taken for the open image, those still waiting in page_ included.
  uint32_t written_ = 0;
  Bytes page_;
};

}  // namespace

void serve_download() {
  host::log("download mode");
  Port port;
  // Sahara and the programmer share one port, so the host keeps its connection when the programmer
  // takes over.
  if (!Sahara(port).run()) port.leave(PowerEvent::kRestart);
  Programmer(port).run();
}

}  // namespace simulator::diag
