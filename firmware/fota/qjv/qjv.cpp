#include "fota/qjv/qjv.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "fota/qjv/frames.h"
#include "kvax/os/sync.h"
#include "kvax/os/task.h"
#include "kvax/trace/trace.h"
#include "platform/diag.h"
#include "platform/diag_hooks.h"
#include "platform/system.h"

KVAX_TRACE_SOURCE("diag_qjv", KVAX_TRACE_MODULE_FOTA);

namespace fota::qjv {
namespace {

using util::Bytes;
using util::ByteWriter;

enum class ModemState : uint8_t {
  kIdle = 0,
  kCefsAsked = 1,
  kSwitchAsked = 2,
  kOfflineAsked = 3,
  kReady = 4,  // The modem is offline.
  kOpening = 5,
  kWriting = 6,
  kClosing = 7,  // Without saving.
  kClosingToSave = 8,
  kSaving = 9,
  kDeleting = 10,
  kRebuilding = 11,
  kFailed = 12,
};

// Reply codes, one byte to the host.
enum Reply : uint8_t {
  kAppsFailed = 183,
  kNoCefs = 185,  // Also: the parser was called with an unknown request.
  kUnknownCommand = 186,
  kUnknownTa = 187,
  kBadTaLength = 188,
  kCnvChecksumWrong = 189,
  kBadSlot = 190,
  kPathTooLong = 191,
  kModemNotReady = 193,
  kOpenFailed = 194,
  kWriteFailed = 195,
  kCloseFailed = 196,
  kSaveFailed = 197,
  kSaveNotReady = 198,
  kDeleteFailed = 199,
  kRebuildFailed = 200,
  kSwitchUnreadable = 204,
};

constexpr size_t kReceiveBytes = 2048;
constexpr size_t kRequestHeadBytes = 12;
constexpr size_t kRequestBytes = kRequestHeadBytes + kMaxDataBytes;
constexpr size_t kMaxPath = 254;
constexpr size_t kDescriptorBytes = 4;
constexpr uint32_t kFirstCnvSlot = 16;
constexpr uint32_t kCnvSlots = 5;
constexpr uint32_t kSettleMs = 2000;
constexpr uint8_t kModemBadCommand = 0x13;
constexpr uint8_t kModeChange = 0x29;
constexpr uint8_t kNoSuchFile = 2;
constexpr uint32_t kTreeAbsent = 2;
constexpr uint32_t kFolderExists = 6;
constexpr char kStagingFile[] = "GIAX";
constexpr const char* kSlotTexts[kCnvSlots] = {"CNV_IDX0", "CNV_IDX1", "CNV_IDX2", "CNV_IDX3",
                                               "CNV_IDX4"};

// Replies are told by the head of the request that they answer.
constexpr uint8_t kCefsStateHead[] = {0x80, 0x37, 0x06};
constexpr uint8_t kSwitchGetHead[] = {0x80, 0x37, 0x04};
constexpr uint8_t kSaveHead[] = {0x80, 0x37, 0x0B};
constexpr uint8_t kRebuildHead[] = {0x80, 0x37, 0x0C};
constexpr uint8_t kModemOpenHead[] = {0x4B, 0x13, 0x02, 0x00};
constexpr uint8_t kModemCloseHead[] = {0x4B, 0x13, 0x03, 0x00};
constexpr uint8_t kModemWriteHead[] = {0x4B, 0x13, 0x05, 0x00};
constexpr uint8_t kModemUnlinkHead[] = {0x4B, 0x13, 0x08, 0x00};
constexpr uint8_t kModemSyncHead[] = {0x4B, 0x13, 0x30, 0x00};
constexpr uint8_t kOfflineRequest[] = {kModeChange, 0x01, 0x00};
constexpr uint8_t kAppsHead[] = {0x4B, 0x3E};
constexpr uint8_t kMakerHeadZeros = 8;
// Where the file system's replies, the modem's and the local dispatcher's alike, carry their
// results.
constexpr size_t kOpenDescriptorOffset = 4;
constexpr size_t kOpenErrorOffset = 8;
constexpr size_t kWriteErrorOffset = 16;
constexpr size_t kCloseErrorOffset = 4;
constexpr size_t kUnlinkErrorOffset = 4;
constexpr size_t kSyncErrorOffset = 10;
constexpr size_t kMakeFolderErrorOffset = 4;
constexpr size_t kDeleteTreeErrorOffset = 6;
constexpr size_t kAppsCommandOffset = 2;
// The maker commands' replies: a status byte after the head, then what was asked for.
constexpr size_t kMakerStatusOffset = 12;
constexpr size_t kSwitchValuesOffset = kMakerStatusOffset + 1;
constexpr size_t kSwitchReplyBytes = kSwitchValuesOffset + 2;

enum AppsCommand : uint8_t {
  kAppsOpen = 0x02,
  kAppsClose = 0x03,
  kAppsWrite = 0x05,
  kAppsMakeFolder = 0x09,
  kAppsDeleteTree = 0x25,
};
constexpr uint32_t kStagingOpenFlags = 0x241;
constexpr uint32_t kStagingOpenMode = 0x1B6;
constexpr uint32_t kAppsCreateFlags = 0x265;
constexpr uint32_t kAppsCreateMode = 0x124;
constexpr uint16_t kAppsFolderMode = 0x3E4B;

struct Engine {
  bool qjv_mode = false;
  bool uart = false;
  ReplyFunction reply_function = nullptr;
  TextSink sink = nullptr;
  std::array<uint8_t, kReceiveBytes> received{};
  int32_t count = 0;
  uint8_t status[kStatusRecordBytes] = {};
  ParserState parser = ParserState::kNotStarted;
  uint16_t command = 0;
  // The transfer under way, CNV or apps file.
  uint32_t slot = 0;
  Transfer transfer;
  uint32_t sum = 0;
  bool odd_length = false;
  // The modem's side.
  ModemState modem = ModemState::kIdle;
  bool cefs_present = false;
  uint8_t switch_values[2] = {};
  bool keep_switch = false;
  bool customisation_test = false;
  std::array<uint8_t, kRequestBytes> modem_write{};
  uint16_t modem_write_length = 0;
  bool write_pending = false;
  // The application processor's file system.
  std::array<char, kMaxPath> path{};
  size_t path_length = 0;
  std::array<uint8_t, kDescriptorBytes> descriptor{};
  std::array<uint8_t, kRequestBytes> apps_request{};
};

Engine engine;
kvax::Mutex modem_mutex;

bool begins(Bytes packet, Bytes head) {
  return packet.size() >= head.size() && std::equal(head.begin(), head.end(), packet.begin());
}

// A field that the packet does not hold reads as an error number.
constexpr uint32_t kAbsentField = UINT32_MAX;

uint8_t byte_at(Bytes packet, size_t offset) {
  return offset < packet.size() ? packet[offset] : UINT8_MAX;
}

void status(std::string_view text) { qjv_status_text(text.data(), text.size(), true); }

// The text, then each of four bytes as a digit ('0' + byte).
void status_with_digits(std::string_view text, Bytes packet, size_t offset) {
  char line[kStatusChars + 1] = {};
  size_t length = std::min(text.size(), kStatusChars);
  std::copy_n(text.begin(), length, line);
  for (size_t index = 0; index < kDescriptorBytes && length < kStatusChars; ++index)
    line[length++] = static_cast<char>('0' + byte_at(packet, offset + index));
  qjv_status_text(line, length, true);
}

// One of the reply texts with the four bytes as hexadecimal numbers.
void status_with_hex(const char* format, Bytes packet, size_t offset) {
  char line[32];
  const int length =
      std::snprintf(line, sizeof line, format, byte_at(packet, offset), byte_at(packet, offset + 1),
                    byte_at(packet, offset + 2), byte_at(packet, offset + 3));
  qjv_status_text(line, std::min<size_t>(std::max(length, 0), kStatusChars), true);
}

// ---- Requests to the modem and to the local dispatcher

void send_modem(Bytes request) {
  if (!platform::diag::send_to_modem(request)) status("QJV_SEND_ERR");
}

void send_maker(Bytes head, std::initializer_list<uint8_t> tail, std::string_view name = {}) {
  std::array<uint8_t, kRequestHeadBytes + sizeof kStagingFile + 2> request{};
  ByteWriter out(request);
  out.bytes(head).u8(0).fill(0, kMakerHeadZeros);
  for (const uint8_t byte : tail) out.u8(byte);
  if (!name.empty()) out.bytes(util::as_bytes(name)).u8(0);
  send_modem(out.written());
}

void send_staging(Bytes head, Bytes between) {
  std::array<uint8_t, kRequestHeadBytes + sizeof kStagingFile> request{};
  ByteWriter out(request);
  out.bytes(head).bytes(between).bytes(util::as_bytes(kStagingFile)).u8(0);
  send_modem(out.written());
}

void send_open_staging() {
  std::array<uint8_t, 8> fields{};
  ByteWriter(fields).le(kStagingOpenFlags, 4).le(kStagingOpenMode, 4);
  send_staging(kModemOpenHead, fields);
}

void send_close_staging() {
  std::array<uint8_t, 8> request{};
  ByteWriter(request).bytes(kModemCloseHead).le(0, kDescriptorBytes);
  send_modem(request);
}

void send_pending_write() {
  send_modem(Bytes(engine.modem_write).first(engine.modem_write_length));
}

void submit_apps(ByteWriter& out) {
  if (!out.ok() || !platform::diag::submit_local(out.written())) {
    status("QJV_SEND_ERR");
    qjv_reply(kAppsFailed);
  }
}

// Paths come from the host: they name a place inside the module's file system or nothing.
bool path_is_inside(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  while (!path.empty()) {
    const size_t end = std::min(path.find('/'), path.size());
    if (path.substr(0, end) == "..") return false;
    path.remove_prefix(std::min(end + 1, path.size()));
  }
  return true;
}

// The collected path, which is emptied; nothing when it may not be used.
std::optional<std::string_view> take_path() {
  const std::string_view path(engine.path.data(), std::exchange(engine.path_length, 0));
  if (path_is_inside(path)) return path;
  KVAX_TRACE_ERROR("path refused: %.*s", static_cast<int>(path.size()), path.data());
  qjv_reply(kAppsFailed);
  return std::nullopt;
}

void submit_path_request(uint8_t command, Bytes fields, std::string_view path) {
  ByteWriter out(engine.apps_request);
  out.bytes(kAppsHead).u8(command).u8(0).bytes(fields).bytes(util::as_bytes(path)).u8(0);
  submit_apps(out);
}

void delete_tree() {
  const auto path = take_path();
  if (!path) return;
  constexpr uint8_t kSequence[] = {0, 0};
  submit_path_request(kAppsDeleteTree, kSequence, *path);
}

void create_folder() {
  status("CMD_CREAT_DIR");
  const auto path = take_path();
  if (!path) return;
  std::array<uint8_t, 2> mode{};
  ByteWriter(mode).le(kAppsFolderMode, 2);
  submit_path_request(kAppsMakeFolder, mode, *path);
}

void create_file() {
  status("CMD_CRT_FILE");
  const auto path = take_path();
  if (!path) return;
  engine.transfer = {};
  engine.sum = 0;
  engine.odd_length = false;
  engine.parser = ParserState::kFileFirst;
  std::array<uint8_t, 8> fields{};
  ByteWriter(fields).le(kAppsCreateFlags, 4).le(kAppsCreateMode, 4);
  submit_path_request(kAppsOpen, fields, *path);
}

void submit_apps_write(Bytes data, uint32_t offset) {
  ByteWriter out(engine.apps_request);
  out.bytes(kAppsHead).u8(kAppsWrite).u8(0).bytes(engine.descriptor).le(offset, 4).bytes(data);
  submit_apps(out);
}

void submit_apps_close() {
  ByteWriter out(engine.apps_request);
  out.bytes(kAppsHead).u8(kAppsClose).u8(0).bytes(engine.descriptor);
  submit_apps(out);
}

// ---- TA commands

void keep_no_switch() {
  engine.keep_switch = false;
  qjv_event(ModemEvent::kStart);
}
void keep_switch() {
  engine.keep_switch = true;
  qjv_event(ModemEvent::kStart);
}
void start_customisation_test() {
  engine.customisation_test = true;
  qjv_reply(kReplyOk);
}
void delete_staging_file() { qjv_event(ModemEvent::kDelete); }
void enter_file_mode() {
  engine.parser = ParserState::kFileMode;
  qjv_reply(kReplyOk);
}
void leave_file_mode() {
  qjv_reply(kReplyOk);
  engine.parser = ParserState::kCommand;
}

struct TaCommand {
  uint16_t code;
  const char* text;  // Null: none.
  ParserState state;
  void (*run)();
};

constexpr TaCommand kTaCommands[] = {
    {0x4130, "NO_SKU_FW", ParserState::kCommand, keep_no_switch},
    {0x4131, "SKU_FW", ParserState::kCommand, keep_switch},
    {0x4132, "CMD_CST_TEST", ParserState::kCommand, start_customisation_test},
    {0x4133, "CMD_CST_DEL", ParserState::kCommand, delete_staging_file},
    {0x4330, "AFS_MODE_ON", ParserState::kCommand, enter_file_mode},
    {0x4331, nullptr, ParserState::kFileMode, delete_tree},
    {0x4332, nullptr, ParserState::kFileMode, create_folder},
    {0x4333, nullptr, ParserState::kFileMode, create_file},
    {0x4334, "AFS_MODE_END", ParserState::kFileMode, leave_file_mode},
};

void run_ta(const Frame& frame) {
  if (frame.kind == FrameKind::kTaBadLength) {
    status("BD_CMD_CST_LN");
    return qjv_reply(kBadTaLength);
  }
  for (const TaCommand& command : kTaCommands) {
    if (command.code != frame.sub_command || command.state != engine.parser) continue;
    if (command.text != nullptr) status(command.text);
    return command.run();
  }
  if (engine.parser == ParserState::kCommand) status("BAD_CMD_CST");
  qjv_reply(kUnknownTa);
}

// ---- Host frames, by parser state

}  // namespace

uint32_t qjv_build_data_packet(Bytes data, uint32_t offset) {
  ByteWriter out(engine.modem_write);
  out.bytes(kModemWriteHead).le(0, kDescriptorBytes).le(offset, 4).bytes(data);
  engine.modem_write_length = static_cast<uint16_t>(out.size());
  engine.write_pending = true;
  return word_sum(data);
}

namespace {

void on_command(const Frame& frame) {
  switch (frame.kind) {
    case FrameKind::kFirstData:
      status("CMD_PROG");
      engine.slot = frame.first.target;
      engine.sum = qjv_build_data_packet(frame.data, 0);
      engine.transfer = {.total = frame.first.total_bytes,
                         .per_frame = frame.first.frame_bytes,
                         .received = static_cast<uint32_t>(frame.data.size())};
      engine.parser = frame.first.whole ? ParserState::kCnvChecksum : ParserState::kCnvData;
      return qjv_event(ModemEvent::kOpen);
    case FrameKind::kBadTarget:
      status("CMD_PROG");
      return qjv_reply(kBadSlot);
    case FrameKind::kReset:
      status("CMD_RESET");
      return qjv_event(ModemEvent::kRebuild);
    case FrameKind::kTa:
    case FrameKind::kTaBadLength:
      return run_ta(frame);
    default:
      // Unknown, or too big for the modem's write request.
      return qjv_reply(kUnknownCommand);
  }
}

void on_cnv_data(const Frame& frame) {
  engine.sum += qjv_build_data_packet(frame.data, engine.transfer.received);
  engine.transfer.received += static_cast<uint32_t>(frame.data.size());
  if (engine.transfer.received == engine.transfer.total) engine.parser = ParserState::kCnvChecksum;
  qjv_event(ModemEvent::kNextData);
}

void on_cnv_checksum(const Frame& frame) {
  const bool whole = frame.checksum == engine.sum;
  engine.parser = whole ? ParserState::kCommand : ParserState::kFailed;
  qjv_event(whole ? ModemEvent::kCloseAndSave : ModemEvent::kClose);
}

void on_file_mode(const Frame& frame) {
  if (frame.kind != FrameKind::kPathText) return run_ta(frame);
  if (engine.path_length + frame.data.size() > kMaxPath) {
    status("TOO_LONG_ERR");
    engine.parser = ParserState::kFailed;
    return qjv_reply(kPathTooLong);
  }
  std::copy(frame.data.begin(), frame.data.end(), engine.path.begin() + engine.path_length);
  engine.path_length += frame.data.size();
  KVAX_TRACE_LOG("path now %u bytes", static_cast<unsigned>(engine.path_length));
}

// The last write of an odd-length file leaves out the host's pad byte.
Bytes unpadded(Bytes data, bool last) {
  if (!last || !engine.odd_length || data.empty()) return data;
  status("UNPADDING");
  return data.first(data.size() - 1);
}

void on_file_first(const Frame& frame) {
  if (frame.kind != FrameKind::kFirstData) return qjv_reply(kAppsFailed);
  engine.odd_length = (frame.first.target & 1) != 0;
  status(frame.first.whole ? "CMD_WRT_ALL" : "CMD_WRT_FIRST");
  engine.parser = frame.first.whole ? ParserState::kFileChecksum : ParserState::kFileData;
  engine.transfer = {.total = frame.first.total_bytes,
                     .per_frame = frame.first.frame_bytes,
                     .received = static_cast<uint32_t>(frame.data.size())};
  engine.sum = word_sum(frame.data);
  submit_apps_write(unpadded(frame.data, frame.first.whole), 0);
}

void on_file_data(const Frame& frame) {
  const uint32_t offset = engine.transfer.received;
  engine.sum += word_sum(frame.data);
  engine.transfer.received += static_cast<uint32_t>(frame.data.size());
  const bool last = engine.transfer.received == engine.transfer.total;
  if (last) {
    status("LAST CHUNK");
    engine.parser = ParserState::kFileChecksum;
  }
  submit_apps_write(unpadded(frame.data, last), offset);
}

void on_file_checksum(const Frame& frame) {
  if (frame.checksum == engine.sum) {
    status("AFS_CRC_OK");
    return submit_apps_close();
  }
  engine.parser = ParserState::kFailed;
  status("AFS_CRC_ERR");
  qjv_reply(kAppsFailed);
}

void on_frame(const Frame& frame) {
  switch (engine.parser) {
    case ParserState::kCommand:
      return on_command(frame);
    case ParserState::kCnvData:
      return on_cnv_data(frame);
    case ParserState::kCnvChecksum:
      return on_cnv_checksum(frame);
    case ParserState::kFileMode:
      return on_file_mode(frame);
    case ParserState::kFileFirst:
      return on_file_first(frame);
    case ParserState::kFileData:
      return on_file_data(frame);
    case ParserState::kFileChecksum:
      return on_file_checksum(frame);
    case ParserState::kNotStarted:
    case ParserState::kFailed:
      return;
  }
}

void start() {
  if (engine.parser != ParserState::kNotStarted) return qjv_reply(kAppsFailed);
  engine.count = 0;
  engine.command = 0;
  engine.slot = 0;
  engine.transfer = {};
  engine.sum = 0;
  engine.odd_length = false;
  engine.path_length = 0;
  engine.descriptor = {};
  engine.write_pending = false;
  engine.parser = ParserState::kCommand;
  // In UART service mode the ready byte has gone out already.
  if (!engine.uart) qjv_reply(kReplyOk);
}

// ---- Modem replies, by modem state

void reply_cefs_state(Bytes packet) {
  if (begins(packet, kCefsStateHead) && byte_at(packet, kMakerStatusOffset) == 1) {
    engine.cefs_present = true;
    status("CEFS_OK");
    send_maker(kSwitchGetHead, {0});
    engine.modem = ModemState::kSwitchAsked;
    return;
  }
  status(packet[0] == kModemBadCommand ? "GET_CEFS_ERR" : "NO_CEFS_ERR");
  qjv_reply(kNoCefs);
}

void reply_switch(Bytes packet) {
  if (packet[0] == kModemBadCommand) status("G_FWSWTCH_ERR");
  if (!begins(packet, kSwitchGetHead) || byte_at(packet, kMakerStatusOffset) != 0 ||
      packet.size() < kSwitchReplyBytes) {
    return qjv_reply(kSwitchUnreadable);
  }
  engine.switch_values[0] = packet[kSwitchValuesOffset];
  engine.switch_values[1] = packet[kSwitchValuesOffset + 1];
  char text[kStatusChars + 1];
  std::snprintf(text, sizeof text, "G_FWSWTCH: %c_%c", '0' + engine.switch_values[0],
                '0' + engine.switch_values[1]);
  status(text);
  send_modem(kOfflineRequest);
  engine.modem = ModemState::kOfflineAsked;
}

void reply_offline(Bytes packet) {
  if (packet.size() > 2 && packet[0] == kModeChange && packet[1] == 1 && packet[2] == 0) {
    status("MDM_OFFLINE");
    engine.modem = ModemState::kReady;
    return qjv_reply(kReplyOk);
  }
  status("CHNG_MODE_ERR");
  engine.modem = ModemState::kFailed;
  qjv_reply(kWriteFailed);
}

void reply_open(Bytes packet) {
  if (packet[0] == kModemBadCommand) {
    status_with_digits("BAD_CMD ", packet, 1);
    return qjv_reply(kOpenFailed);
  }
  if (!begins(packet, kModemOpenHead)) return status_with_digits("DATA_UNKNOWN ", packet, 0);
  if (util::le32_at(packet, kOpenErrorOffset, kAbsentField) != 0) {
    status_with_digits("CNV_OP_ER ", packet, kOpenErrorOffset);
    return qjv_reply(kOpenFailed);
  }
  status_with_digits("CNV_OPEND ", packet, kOpenDescriptorOffset);
  if (engine.write_pending) {
    send_pending_write();
    engine.modem = ModemState::kWriting;
  }
}

// The modem's bad-command reply to a write or a close ends the transfer: the staging file's state
// is then unknown, and the host is told rather than left waiting.
void refuse_transfer(Bytes packet, Reply code) {
  status_with_digits("BAD_CMD ", packet, 1);
  engine.modem = ModemState::kFailed;
  qjv_reply(code);
}

void reply_write(Bytes packet) {
  if (packet[0] == kModemBadCommand) return refuse_transfer(packet, kWriteFailed);
  if (!begins(packet, kModemWriteHead)) return;
  if (util::le32_at(packet, kWriteErrorOffset, kAbsentField) != 0) return qjv_reply(kWriteFailed);
  engine.write_pending = false;
  engine.modem = ModemState::kReady;
  qjv_reply(kReplyOk);
}

void reply_close(Bytes packet) {
  if (packet[0] == kModemBadCommand) return refuse_transfer(packet, kCloseFailed);
  if (!begins(packet, kModemCloseHead)) return;
  if (util::le32_at(packet, kCloseErrorOffset, kAbsentField) != 0) return qjv_reply(kCloseFailed);
  status("CNV_CLOSED");
  engine.modem = ModemState::kReady;
  qjv_reply(kCnvChecksumWrong);
}

void reply_close_to_save(Bytes packet) {
  const bool refused = packet[0] == kModemBadCommand;
  if (!refused && !begins(packet, kModemCloseHead)) return;
  if (refused || util::le32_at(packet, kCloseErrorOffset, kAbsentField) != 0) {
    status("CNV_CL&SV_ERR");
    engine.modem = ModemState::kFailed;
    return qjv_reply(kCloseFailed);
  }
  const uint32_t index = engine.slot - kFirstCnvSlot;
  if (engine.slot < kFirstCnvSlot || index >= kCnvSlots) {
    status("CNV_IDX_ERR");
    engine.modem = ModemState::kFailed;
    return qjv_reply(kSaveNotReady);
  }
  status(kSlotTexts[index]);
  send_maker(kSaveHead, {static_cast<uint8_t>(index)}, kStagingFile);
  engine.modem = ModemState::kSaving;
}

void reply_save(Bytes packet) {
  if (packet[0] == kModemBadCommand) {
    status("MDM_BAD_CMD");
    return qjv_reply(kSaveFailed);
  }
  if (!begins(packet, kSaveHead)) return status("MDM_BAD_CMD_2");
  if (byte_at(packet, kMakerStatusOffset) != 0) {
    status("CNV_SAVE_ERR");
    return qjv_reply(kSaveFailed);
  }
  status("CNV_SAVED");
  engine.modem = ModemState::kReady;
  qjv_reply(kReplyOk);
}

void reply_delete(Bytes packet) {
  if (packet[0] == kModemBadCommand) {
    status("CNV_UNLNK_ERR");
    return qjv_reply(kDeleteFailed);
  }
  if (begins(packet, kModemUnlinkHead)) {
    if (util::le32_at(packet, kUnlinkErrorOffset, kAbsentField) == 0) {
      status("CNV_UNLINK_OK");
      // The modem's file system settles before it is synchronised.
      kvax::sleep_ms(kSettleMs);
      constexpr uint8_t kSequence[] = {0, 0};
      return send_staging(kModemSyncHead, kSequence);
    }
    if (byte_at(packet, kUnlinkErrorOffset) == kNoSuchFile) {
      status("CNV_NOT_EXIST");
      engine.modem = ModemState::kReady;
      return qjv_reply(kReplyOk);
    }
    status_with_digits("C_UNLK_ER ", packet, kUnlinkErrorOffset);
    return qjv_reply(kDeleteFailed);
  }
  if (begins(packet, kModemSyncHead)) {
    // A failed sync is reported but not refused: the file is gone all the same.
    if (util::le32_at(packet, kSyncErrorOffset, kAbsentField) != 0) {
      status_with_digits("SYNK_NTOK ", packet, kSyncErrorOffset);
    } else {
      status("SYNC_OK");
    }
    engine.modem = ModemState::kReady;
    return qjv_reply(kReplyOk);
  }
  status("M_DATA_UNKNOW");
}

void reply_rebuild(Bytes packet) {
  if (packet[0] == kModemBadCommand) status("EFS_RBLD_ERR");
  if (!begins(packet, kRebuildHead) || byte_at(packet, kMakerStatusOffset) != 0) {
    return qjv_reply(kRebuildFailed);
  }
  status("EFS_RBLD_OK");
  qjv_reply(kReplyOk);
  // The host reads the reply before the module goes.
  kvax::sleep_ms(kSettleMs);
  platform::request_restart();
}

void on_modem_reply(Bytes packet) {
  if (packet.empty()) return;
  switch (engine.modem) {
    case ModemState::kCefsAsked:
      return reply_cefs_state(packet);
    case ModemState::kSwitchAsked:
      return reply_switch(packet);
    case ModemState::kOfflineAsked:
      return reply_offline(packet);
    case ModemState::kOpening:
      return reply_open(packet);
    case ModemState::kWriting:
      return reply_write(packet);
    case ModemState::kClosing:
      return reply_close(packet);
    case ModemState::kClosingToSave:
      return reply_close_to_save(packet);
    case ModemState::kSaving:
      return reply_save(packet);
    case ModemState::kDeleting:
      return reply_delete(packet);
    case ModemState::kRebuilding:
      return reply_rebuild(packet);
    case ModemState::kIdle:
    case ModemState::kReady:
    case ModemState::kFailed:
      return;
  }
}

// ---- Modem events

// False, with `refusal` for the host, when the modem is not in the state that the event needs.
bool step(bool allowed, Reply refusal) {
  if (!allowed) qjv_reply(refusal);
  return allowed;
}

void run_event(ModemEvent event, Bytes packet) {
  const bool ready = engine.modem == ModemState::kReady;
  switch (event) {
    case ModemEvent::kStart:
      if (!step(engine.modem == ModemState::kIdle, kModemNotReady)) return;
      send_maker(kCefsStateHead, {});
      engine.modem = ModemState::kCefsAsked;
      return;
    case ModemEvent::kOpen:
      if (!step(ready, kModemNotReady)) return;
      send_open_staging();
      engine.modem = ModemState::kOpening;
      return;
    case ModemEvent::kNextData:
      if (!step(ready, kCloseFailed) || !engine.write_pending) return;
      send_pending_write();
      engine.modem = ModemState::kWriting;
      return;
    case ModemEvent::kClose:
      if (!step(ready, kModemNotReady)) return;
      send_close_staging();
      engine.modem = ModemState::kClosing;
      return;
    case ModemEvent::kCloseAndSave:
      if (!step(ready, kSaveNotReady)) return;
      send_close_staging();
      engine.modem = ModemState::kClosingToSave;
      return;
    case ModemEvent::kDelete:
      if (!step(ready || engine.customisation_test, kOpenFailed)) return;
      send_staging(kModemUnlinkHead, {});
      engine.modem = ModemState::kDeleting;
      return;
    case ModemEvent::kRebuild:
      if (!step(ready, kSaveNotReady)) return;
      send_maker(kRebuildHead, {engine.keep_switch ? engine.switch_values[0] : uint8_t{0}});
      engine.modem = ModemState::kRebuilding;
      return;
    case ModemEvent::kReply:
      return on_modem_reply(packet);
  }
  qjv_reply(kOpenFailed);
}

// ---- Replies of the local dispatcher

bool apps_failed(const char* text, const char* format, Bytes reply, size_t error_offset) {
  status(text);
  if (format != nullptr) status_with_hex(format, reply, error_offset);
  qjv_reply(kAppsFailed);
  return false;
}

void on_apps_reply(Bytes reply) {
  constexpr char kErrorBytes[] = ": %x %x %x %x.";
  switch (begins(reply, kAppsHead) ? byte_at(reply, kAppsCommandOffset) : UINT8_MAX) {
    case kAppsDeleteTree: {
      const uint32_t error = util::le32_at(reply, kDeleteTreeErrorOffset, kAbsentField);
      if (error != 0 && error != kTreeAbsent) {
        engine.parser = ParserState::kFailed;
        apps_failed("DELTREE_NACK", nullptr, reply, 0);
        return;
      }
      char text[kStatusChars + 1];
      std::snprintf(text, sizeof text, "DTREE_ACK %x", static_cast<unsigned>(error));
      status(text);
      return qjv_reply(kReplyOk);
    }
    case kAppsMakeFolder: {
      const uint32_t error = util::le32_at(reply, kMakeFolderErrorOffset, kAbsentField);
      if (error != 0 && error != kFolderExists) {
        apps_failed("DG_MKDIR_NACK", ">%x %x %x %x#", reply, kMakeFolderErrorOffset);
        return;
      }
      return qjv_reply(kReplyOk);
    }
    case kAppsOpen:
      if (util::le32_at(reply, kOpenErrorOffset, kAbsentField) != 0) {
        apps_failed("F_OPEN_NACK", kErrorBytes, reply, kOpenErrorOffset);
        return;
      }
      std::copy_n(reply.begin() + kOpenDescriptorOffset, kDescriptorBytes,
                  engine.descriptor.begin());
      status_with_hex("FD: %x %x %x %x.", reply, kOpenDescriptorOffset);
      return qjv_reply(kReplyOk);
    case kAppsWrite:
      if (util::le32_at(reply, kWriteErrorOffset, kAbsentField) != 0) {
        apps_failed("DIAG_WRT_NACK", kErrorBytes, reply, kWriteErrorOffset);
        return;
      }
      return qjv_reply(kReplyOk);
    case kAppsClose:
      if (util::le32_at(reply, kCloseErrorOffset, kAbsentField) != 0) {
        apps_failed("DIAG_CLS_NACK", kErrorBytes, reply, kCloseErrorOffset);
        return;
      }
      engine.parser = ParserState::kFileMode;
      return qjv_reply(kReplyOk);
  }
  engine.parser = ParserState::kFailed;
  apps_failed("APPS_BAD_RESP", nullptr, reply, 0);
}

}  // namespace

void qjv_parse(ParseRequest request) {
  if (request == ParseRequest::kStart) return start();
  // The parser's callers know only these two requests.
  if (request != ParseRequest::kLook) return qjv_reply(kNoCefs);
  const Bytes buffer = Bytes(engine.received).first(static_cast<size_t>(engine.count));
  const Frame frame = read_frame(buffer, engine.parser, engine.transfer);
  if (frame.kind == FrameKind::kIncomplete) return;
  if (frame.command != 0) engine.command = frame.command;
  // Consumed: the host sends the next frame only after the reply.
  engine.count = 0;
  on_frame(frame);
}

void qjv_event(ModemEvent event, Bytes packet) {
  const kvax::ScopedLock lock(modem_mutex);
  if (!lock) {
    KVAX_TRACE_ERROR("modem state machine not locked");
    return;
  }
  run_event(event, packet);
}

void qjv_apps_response(Bytes reply) {
  if (reply.empty()) {
    status("PARSER_ERR");
    return qjv_reply(kAppsFailed);
  }
  on_apps_reply(reply);
}

void qjv_push_byte(uint8_t byte) { qjv_push_block({&byte, 1}); }

// A host that sends more than a frame can hold loses what does not fit, and the frame that it
// belongs to is answered as too big.
void qjv_push_block(Bytes bytes) {
  const size_t room = kReceiveBytes - static_cast<size_t>(engine.count);
  if (bytes.size() > room) {
    KVAX_TRACE_ERROR("receive buffer full, %u bytes dropped", static_cast<unsigned>(bytes.size()));
    engine.count = 0;
    const bool files =
        engine.parser >= ParserState::kFileMode && engine.parser <= ParserState::kFileChecksum;
    return qjv_reply(files ? kAppsFailed : kUnknownCommand);
  }
  std::copy(bytes.begin(), bytes.end(), engine.received.begin() + engine.count);
  engine.count += static_cast<int32_t>(bytes.size());
}

void qjv_reply(uint8_t code) {
  KVAX_TRACE_LOG("reply %u", code);
  if (engine.uart) {
    if (engine.reply_function != nullptr) engine.reply_function(code);
    return;
  }
  if (!platform::diag::send_unframed({&code, 1})) status("QJV_SEND_ERR");
}

void qjv_status_text(const char* text, size_t length, bool zero_fill) {
  length = std::min(length, kStatusChars);
  KVAX_TRACE_LOG("%.*s", static_cast<int>(length), text);
  if (engine.sink == nullptr) return;
  std::copy_n(text, length, engine.status);
  if (zero_fill) std::fill(engine.status + length, engine.status + kStatusChars, 0);
  engine.sink(engine.status);
}

void qjv_set_response_hook(ReplyFunction reply) {
  engine.qjv_mode = true;
  engine.uart = true;
  engine.reply_function = reply;
}

void qjv_set_text_sink(TextSink sink) {
  engine.sink = sink;
  engine.status[kStatusChars] = '\n';
  engine.status[kStatusChars + 1] = '\r';
}

bool qjv_mode_get() { return engine.qjv_mode; }
void qjv_mode_set(bool on) { engine.qjv_mode = on; }

void qjv_create_mutex() {
  if (!modem_mutex.create("MUTEX_QJV_MODEM_STATE_MACHINE"))
    platform::fatal_error("MUTEX_QJV_MODEM_STATE_MACHINE not created");
}

}  // namespace fota::qjv
