#include "simulator/diag/server.h"

#include <algorithm>
#include <array>
#include <memory>

#include "platform/flash.h"
#include "platform/linux/control.h"
#include "platform/linux/diag_hooks.h"
#include "platform/linux/log.h"
#include "platform/linux/scheduling.h"
#include "simulator/diag/module_files.h"
#include "simulator/diag/port.h"
#include "simulator/diag/state.h"
#include "simulator/factory_record.h"
#include "simulator/modem/dms.h"
#include "simulator/modem/nv_store.h"

namespace simulator::diag {
namespace {

namespace host = platform::host;
using modem::nv::Item;
using platform::host::PowerEvent;

enum Command : uint8_t {
  kVersionNumber = 0x00,
  kBadCommand = 0x13,
  kBadLength = 0x15,
  kNvRead = 0x26,
  kNvWrite = 0x27,
  kModeChange = 0x29,
  kEnterDownload = 0x3A,
  kUnlock = 0x41,
  kBadSecurity = 0x42,
  kSubsystem = 0x4B,
  kBuildId = 0x7C,
  kSubsystemVersion2 = 0x80,
};

enum Subsystem : uint8_t {
  kCallManager = 0x0F,
  kModemFs = 0x13,
  kDataServices = 0x34,
  kAppsFs = 0x3E,
  kMaker = 0x37,
};

enum EfsCommand : uint16_t {
  kOpen = 0x02,
  kClose = 0x03,
  kRead = 0x04,
  kWrite = 0x05,
  kUnlink = 0x08,
  kMakeFolder = 0x09,
  kRemoveFolder = 0x0A,
  kOpenFolder = 0x0B,
  kReadFolder = 0x0C,
  kCloseFolder = 0x0D,
  kStat = 0x0F,
  kDeviceInfo = 0x15,
  kDeleteTree = 0x25,
  kSync = 0x30,
};

enum MakerCommand : uint8_t {
  kCnvBackup = 0x00,
  kCnvRestore = 0x01,
  kCefsBackup = 0x02,
  kCefsRestore = 0x03,
  kGetSwitch = 0x04,
  kSetSwitch = 0x05,
  kCefsState = 0x06,
  kEraseCust = 0x07,
  kReadCust = 0x08,
  kWriteCust = 0x09,
  kSaveCnvSlot = 0x0B,
  kRebuild = 0x0C,
};

enum class Mode : uint32_t { kNoData = 1, kOffline = 4, kOnline = 5 };
enum ModeChange : uint16_t { kGoOffline = 1, kReset = 2 };

constexpr size_t kNvSize = 128;
constexpr uint16_t kNvInactive = 5;
constexpr uint16_t kNvBadItem = 6;
constexpr Item kServiceCodeItem = 85;
constexpr std::string_view kFactoryServiceCode = "592847";
constexpr size_t kServiceCodeLength = 6;
constexpr size_t kSubsystemHead = 4;
constexpr size_t kMaxReadPiece = 1024;
constexpr size_t kMakerHead = 12;
constexpr size_t kCustNameSize = 32;
constexpr char kCefsFile[] = "cefs.cnv";
constexpr char kSwitch[] = "fw_switch";
// Armed by `fault restore`: the next CNV or CEFS restore is refused. Kept with the module's state,
// since the restore comes after the resets of an installation.
constexpr char kRestoreFault[] = "restore_fault";
constexpr uint8_t kAllCustSlots = 5;
constexpr uint8_t kEventCode = 0x60;

// A modem request takes a little of the module's time to be answered.
constexpr platform::Micros kModemDelay = 200;

// Requests of the firmware to the modem that begin with these bytes get the bad-command reply.
std::string& refused_modem_requests() {
  static auto& prefix = *new std::string;
  return prefix;
}

std::optional<host::Reply> refuse_modem_requests(host::Arguments& arguments) {
  const std::string_view word = arguments.word();
  if (word == "off") {
    refused_modem_requests().clear();
    return host::Reply{};
  }
  const auto prefix = host::Arguments(word).hex();
  if (!prefix || prefix->empty()) return std::nullopt;
  refused_modem_requests() = *prefix;
  return host::Reply{};
}

const host::ControlCommand kRefuseModem("fault diag-modem", "HEX|off", refuse_modem_requests);

platform::diag::Bytes as_span(ByteView bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

// The answers' sizes and the flash that DEV_INFO describes.
constexpr uint32_t kFlashBlocks = 1024;
constexpr char kFlashName[] = "NAND";
// The modes that a folder listing reports.
constexpr uint32_t kFolderMode = 040755;
constexpr uint32_t kFileMode = 0100644;

// Where a file request has its fields, behind the subsystem head: the first word is a handle, the
// open's flags or a path; the second the open's mode, a count, an offset or a listing's sequence;
// the third the open's path, the read's offset or the written data. Folder making and tree
// deletion put their path behind a 16-bit word.
constexpr size_t kFirstField = kSubsystemHead;
constexpr size_t kSecondField = kFirstField + 4;
constexpr size_t kThirdField = kSecondField + 4;
constexpr size_t kPathBehindShort = kFirstField + 2;
// The parts of answers that no client reads, and that this module leaves zero: the build answer's
// fields before its text, a status record (only its errno is read), a listed entry's three times
// and the rest of the device's geometry.
constexpr size_t kBuildIdZeros = 11;
constexpr size_t kStatZeros = 24;
constexpr size_t kEntryTimeZeros = 12;
constexpr size_t kDeviceInfoZeros = 13;
// The version answer: the build's date and time, the release's, the version folder, then the
// station class, protocol revision, model, firmware revision and hardware version, which this
// module leaves zero. Fixed texts, so that a run repeats exactly.
constexpr char kBuildDateTime[] = "Dec 29 202609:00:00";
constexpr char kReleaseDateTime[] = "Dec 29 202609:00:00";
constexpr char kVersionFolder[] = "30.00.70";
constexpr size_t kVersionTailZeros = 8;

// A word of a file request; one that names no handle and no size where the request is short.
uint32_t word_at(const Fields& request, size_t offset) {
  return request.le32(offset).value_or(UINT32_MAX);
}

Packet read_reply(ModuleFiles& files, const Fields& request, Packet reply) {
  std::string data;
  const uint32_t handle = word_at(request, kFirstField);
  const uint32_t offset = word_at(request, kThirdField);
  const uint32_t size = std::min<uint32_t>(word_at(request, kSecondField), kMaxReadPiece);
  const Errno error = files.read(static_cast<int32_t>(handle), offset, size, data);
  reply.le32(handle).le32(offset).le32(static_cast<uint32_t>(data.size())).le32(error);
  return reply.raw(data);
}

Packet write_reply(ModuleFiles& files, const Fields& request, Packet reply) {
  const uint32_t handle = word_at(request, kFirstField);
  const uint32_t offset = word_at(request, kSecondField);
  const ByteView data = request.from(kThirdField);
  const Errno error = files.write(static_cast<int32_t>(handle), offset, data);
  const uint32_t written = error == kOk ? static_cast<uint32_t>(data.size()) : 0;
  return reply.le32(handle).le32(offset).le32(written).le32(error);
}

Packet listing_reply(ModuleFiles& files, const Fields& request, Packet reply) {
  FolderEntry entry;
  const uint32_t handle = word_at(request, kFirstField);
  const uint32_t sequence = word_at(request, kSecondField);
  const Errno error = files.read_folder(static_cast<int32_t>(handle), sequence, entry);
  reply.le32(handle).le32(sequence).le32(error).le32(entry.folder);
  reply.le32(entry.folder ? kFolderMode : kFileMode).le32(entry.size);
  return reply.padded({}, kEntryTimeZeros).terminated(entry.name);
}

class DiagServer {
 public:
  [[noreturn]] void run() {
    host::log("diag: serving");
    for (;;) {
      std::array<pollfd, 2> ready = {
          {{port_.descriptor(), POLLIN, 0}, {host::diag::work_fd(), POLLIN, 0}}};
      host::poll(ready);
      if (ready[0].revents != 0) take_input();
      while (const auto work = host::diag::next_work()) serve_firmware(*work);
    }
  }

 private:
  void take_input() {
    Bytes input;
    if (!port_.receive(input, 0)) return;
    const platform::diag::Hooks& hooks = host::diag::hooks();
    if (hooks.raw_input && hooks.raw_input(as_span(input))) return;
    frames_.add(input);
    while (const auto request = frames_.next()) {
      if (hooks.request_seen) hooks.request_seen();
      serve(*request);
    }
  }

  // What the firmware queued: its own bytes for the host, and its requests, whose replies go back
  // to it instead of to the host.
  void serve_firmware(const host::diag::Item& work) {
    const platform::diag::Hooks& hooks = host::diag::hooks();
    switch (work.work) {
      case host::diag::Work::kUnframed:
        return port_.send(work.bytes);
      case host::diag::Work::kReceiveSignal:
        if (hooks.receive_signal) hooks.receive_signal();
        return;
      case host::diag::Work::kLocal:
        for (const Bytes& reply : replies_to(work.bytes, true)) {
          if (hooks.local_reply) hooks.local_reply(as_span(reply));
        }
        return;
      case host::diag::Work::kModem:
        platform::sleep_us(kModemDelay);
        for (const Bytes& reply : replies_to(work.bytes, false)) {
          if (!hooks.modem_packet || !hooks.modem_packet(as_span(reply)))
            port_.send(encode_frame(reply));
        }
        return;
    }
  }

  std::vector<Bytes> replies_to(ByteView request, bool local) {
    std::vector<Bytes> replies;
    captured_ = &replies;
    const ByteView refused = refused_modem_requests();
    if (request.empty()) {
      refuse(kBadLength, request);
    } else if (local && (Fields(request).u8(0) != kSubsystem || Fields(request).u8(1) != kAppsFs)) {
      // The local dispatcher serves the application processor's file system only.
      refuse(kBadCommand, request);
    } else if (!local && !refused.empty() && request.starts_with(refused)) {
      refuse(kBadCommand, request);
    } else {
      serve(request);
    }
    captured_ = nullptr;
    return replies;
  }

  void answer(const Packet& reply) {
    if (captured_ != nullptr) return captured_->push_back(reply.bytes());
    port_.send(encode_frame(reply.bytes()));
  }
  void refuse(Command code, ByteView request) { answer(Packet().u8(code).raw(request)); }

  void serve(ByteView request) {
    const Fields fields(request);
    switch (static_cast<uint8_t>(request[0])) {
      case kVersionNumber:
        return answer(Packet()
                          .raw(request.substr(0, 1))
                          .raw(kBuildDateTime)
                          .raw(kReleaseDateTime)
                          .raw(kVersionFolder)
                          .padded({}, kVersionTailZeros));
      case kBuildId:
        return answer(
            Packet().raw(request.substr(0, 1)).padded({}, kBuildIdZeros).terminated(version()));
      case kModeChange:
        return change_mode(fields);
      case kEnterDownload:
        answer(Packet().raw(request));
        host::log("diag: to download mode");
        port_.leave(PowerEvent::kDownload);
      case kUnlock:
        return unlock(fields);
      case kNvRead:
      case kNvWrite:
        return serve_nv(fields);
      case kSubsystem:
        return serve_subsystem(fields);
      case kSubsystemVersion2:
        if (fields.u8(1) == kMaker && fields.has(0, kMakerHead)) return serve_maker(fields);
        break;
    }
    refuse(kBadCommand, request);
  }

  static std::string version() {
    const std::string& all = modem::identity().version;
    return all.substr(0, all.find('\r'));
  }

  // A modem whose file system was erased starts without data, until it is taken offline.
  Mode mode() const {
    if (!offline_ && modem::nv::stored_items().empty()) return Mode::kNoData;
    return modem::operating_mode() == platform::qmi::dms::OperatingMode::kOnline ? Mode::kOnline
                                                                                 : Mode::kOffline;
  }

  void change_mode(const Fields& fields) {
    const auto change = fields.le16(1);
    if (!change) return refuse(kBadLength, fields.first(fields.size()));
    answer(Packet().raw(fields.first(3)));
    if (*change == kGoOffline) {
      offline_ = true;
      modem::set_operating_mode(platform::qmi::dms::OperatingMode::kOffline);
    } else if (*change == kReset) {
      host::log("diag: reset");
      port_.leave(PowerEvent::kRestart);
    }
  }

  static std::string service_code() {
    const auto stored = modem::nv::read(kServiceCodeItem);
    if (!stored) return std::string(kFactoryServiceCode);
    return stored->substr(0, std::min(stored->find('\0'), kServiceCodeLength));
  }

  void unlock(const Fields& fields) {
    const ByteView offered = fields.from(1).substr(0, kServiceCodeLength);
    unlocked_ = offered.size() == kServiceCodeLength && offered == service_code();
    answer(Packet().u8(kUnlock).u8(unlocked_));
  }

  void serve_nv(const Fields& fields) {
    const auto item = fields.le16(1);
    if (!item || !fields.has(3, kNvSize)) return refuse(kBadLength, fields.first(fields.size()));
    if (!unlocked_) return refuse(kBadSecurity, fields.first(fields.size()));
    uint16_t status = 0;
    if (fields.u8(0) == kNvWrite) {
      if (!modem::nv::write(*item, fields.first(3 + kNvSize).substr(3))) status = kNvBadItem;
    }
    const auto value = modem::nv::read(*item);
    if (!value && status == 0) status = kNvInactive;
    answer(Packet().raw(fields.first(3)).padded(value.value_or(""), kNvSize).le16(status));
  }

  void serve_subsystem(const Fields& fields) {
    const auto subsystem = fields.u8(1);
    const auto command = fields.le16(2);
    if (!command) return refuse(kBadLength, fields.first(fields.size()));
    const Packet head = Packet().raw(fields.first(kSubsystemHead));
    switch (*subsystem) {
      case kCallManager:
        return answer(Packet(head).le32(0).le32(static_cast<uint32_t>(mode())));
      case kDataServices:
        return answer_factory_record(head);
      case kModemFs:
        return serve_files(modem_files(), *command, fields, head);
      case kAppsFs:
        return serve_files(apps_files(), *command, fields, head);
    }
    refuse(kBadCommand, fields.first(fields.size()));
  }

  void answer_factory_record(Packet reply) {
    Bytes record;
    platform::flash::Partition ico(kFactoryPartition);
    std::array<uint8_t, platform::flash::kPageSize> page;
    for (uint32_t index = 0; record.size() < kFactoryRecordSize; ++index) {
      if (ico.read_page(index, page) != platform::flash::Status::kOk) {
        return answer(reply.le32(0).le32(kInvalid).le16(0));
      }
      record.append(reinterpret_cast<const char*>(page.data()), page.size());
    }
    answer(
        reply.le32(kFactoryRecordSize).le32(0).le16(0).raw(record.substr(0, kFactoryRecordSize)));
  }

  void serve_files(ModuleFiles& files, uint32_t command, const Fields& request, Packet reply) {
    const auto word = [&](size_t offset) { return word_at(request, offset); };
    const auto path = [&](size_t offset) { return request.text(offset).value_or(""); };
    switch (command) {
      case kOpen: {
        int32_t handle = -1;
        const Errno error = files.open(path(kThirdField), word(kFirstField), handle);
        return answer(reply.le32(handle).le32(error));
      }
      case kClose:
        return answer(reply.le32(files.close(static_cast<int32_t>(word(kFirstField)))));
      case kRead:
        return answer(read_reply(files, request, reply));
      case kWrite:
        return answer(write_reply(files, request, reply));
      case kUnlink:
        return answer(reply.le32(files.unlink(path(kFirstField))));
      case kMakeFolder:
        return answer(reply.le32(files.make_folder(path(kPathBehindShort))));
      case kDeleteTree:
        return answer(reply.le16(request.le16(kFirstField).value_or(0))
                          .le32(files.remove_tree(path(kPathBehindShort))));
      case kSync:
        // Writes reach the host's files at once: there is nothing left to flush.
        return answer(reply.le16(request.le16(kFirstField).value_or(0)).le32(0).le32(kOk));
      case kRemoveFolder:
        return answer(reply.le32(files.remove_folder(path(kFirstField))));
      case kStat:
        return answer(reply.le32(files.stat(path(kFirstField))).padded({}, kStatZeros));
      case kOpenFolder: {
        int32_t handle = 0;
        const Errno error = files.open_folder(path(kFirstField), handle);
        return answer(reply.le32(handle).le32(error));
      }
      case kReadFolder:
        return answer(listing_reply(files, request, reply));
      case kCloseFolder:
        return answer(reply.le32(files.close_folder(static_cast<int32_t>(word(kFirstField)))));
      case kDeviceInfo:
        reply.le32(0).le32(kFlashBlocks).le32(platform::flash::kPagesPerBlock);
        reply.le32(platform::flash::kPageSize).padded({}, kDeviceInfoZeros);
        return answer(reply.terminated(kFlashName));
    }
    refuse(kBadCommand, request.first(request.size()));
  }

  // ---- The maker's subsystem

  // The head of every answer: the request's, its status and how many answers this one is.
  static Packet maker_head(const Fields& request, uint32_t status, uint16_t count) {
    return Packet().raw(request.first(4)).le32(status).le16(0).le16(count);
  }

  // Long commands answer at once, and again when they are done; an event may come between.
  void answer_twice(const Fields& request, bool done) {
    answer(maker_head(request, 0, 0));
    answer(Packet().u8(kEventCode).u8(1).u8(2));
    answer(maker_head(request, done ? 0 : 1, 1));
  }

  void answer_result(const Fields& request, bool done) {
    answer(maker_head(request, 0, 0).u8(done ? 0 : 1).u8(fw_switch()).u8(1));
  }

  static uint8_t fw_switch() {
    const auto stored = load_state(kSwitch);
    return stored && !stored->empty() ? static_cast<uint8_t>((*stored)[0]) : 0;
  }

  void serve_maker(const Fields& request) {
    const auto command = static_cast<uint8_t>(request.u8(2).value_or(0xFF));
    const std::string name = request.text(kMakerHead).value_or("");
    const uint8_t argument = static_cast<uint8_t>(request.u8(kMakerHead).value_or(0xFF));
    switch (command) {
      case kCnvBackup:
        return answer_twice(request, modem_files().store(name, make_cnv(stored_nv_items())));
      case kCnvRestore:
        return answer_twice(request, restore_cnv(modem_files().load(name)));
      case kCefsBackup:
        return answer_twice(request, store_state(kCefsFile, make_cnv(stored_nv_items())));
      case kCefsRestore:
        return answer_twice(request, restore_cnv(load_state(kCefsFile)));
      case kGetSwitch:
        return answer_result(request, true);
      case kSetSwitch: {
        const bool valid = argument < kCustSlots;
        if (valid) store_state(kSwitch, Bytes(1, static_cast<char>(argument)));
        return answer_result(request, valid);
      }
      case kCefsState: {
        const bool present = load_state(kCefsFile).has_value();
        return answer(maker_head(request, 0, 0).u8(present).u8(0).u8(0));
      }
      case kEraseCust:
        for (int slot = 0; slot < kCustSlots; ++slot) {
          if (argument == kAllCustSlots || argument == slot)
            erase_state(cust_slot_name(slot).c_str());
        }
        return answer_result(request, argument <= kAllCustSlots);
      case kReadCust:
      case kWriteCust:
        return answer_result(request, copy_cust(command == kWriteCust, request));
      case kSaveCnvSlot:
        return answer_result(request, save_cnv_slot(argument, request.text(kMakerHead + 1)));
      case kRebuild:
        return answer_result(request, rebuild(argument));
    }
    refuse(kBadCommand, request.first(request.size()));
  }

  static bool restore_cnv(const std::optional<Bytes>& file) {
    if (load_state(kRestoreFault)) {
      erase_state(kRestoreFault);
      host::log("diag: restore refused");
      return false;
    }
    const auto items = file ? parse_cnv(*file) : std::nullopt;
    if (!items) return false;
    for (const auto& [id, data] : *items) modem::nv::write(id, data);
    return true;
  }

  // Between the current variant's slot and a file of the modem's file system.
  static bool copy_cust(bool into_slot, const Fields& request) {
    const ByteView field = request.from(kMakerHead).substr(0, kCustNameSize);
    const std::string name(field.substr(0, field.find('\0')));
    const std::string slot = cust_slot_name(fw_switch());
    if (into_slot) {
      const auto bundle = modem_files().load(name);
      return bundle && parse_cnv(*bundle) && store_state(slot.c_str(), *bundle);
    }
    const auto bundle = load_state(slot.c_str());
    return bundle && modem_files().store(name, *bundle);
  }

  // A CNV file of the modem's file system becomes the bundle of a variant, if it is one.
  static bool save_cnv_slot(uint8_t slot, const std::optional<std::string>& name) {
    if (slot >= kCustSlots || !name) return false;
    const auto bundle = modem_files().load(*name);
    return bundle && parse_cnv(*bundle) && store_state(cust_slot_name(slot).c_str(), *bundle);
  }

  // The module switches to the variant and regenerates its file system: the variant's bundle over
  // the CEFS backup, or over the present items where there is none.
  static bool rebuild(uint8_t slot) {
    if (slot >= kCustSlots || !store_state(kSwitch, Bytes(1, static_cast<char>(slot))))
      return false;
    const auto base = load_state(kCefsFile);
    auto items = base ? parse_cnv(*base) : stored_nv_items();
    if (!items) return false;
    if (const auto bundle = load_state(cust_slot_name(slot).c_str())) {
      const auto variant = parse_cnv(*bundle);
      if (!variant) return false;
      for (const auto& [id, data] : *variant) (*items)[id] = data;
    }
    replace_nv_items(*items);
    return true;
  }

  Port port_;
  FrameReader frames_;
  // While the firmware's own request is served, its replies are kept here.
  std::vector<Bytes>* captured_ = nullptr;
  bool unlocked_ = false;
  bool offline_ = false;
};

std::optional<host::Reply> arm_restore_fault(host::Arguments& arguments) {
  if (!arguments.empty()) return std::nullopt;
  return host::Reply{store_state(kRestoreFault, {})};
}

const host::ControlCommand kRestoreFaultCommand("fault restore", "", arm_restore_fault);

}  // namespace

void serve_diag() { DiagServer().run(); }

}  // namespace simulator::diag
