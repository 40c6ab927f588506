// Nothing here can make a host command fail: a parameter that does not parse only skips the copy,
// and the command always reaches the modem, whose answer is the command's answer.

#include "atp/ntp/pdp_info.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "atp/parser/simple_at.h"
#include "kvax/fs.h"
#include "kvax/os/heap.h"
#include "util/text.h"

namespace {

using atp::Command;
using atp::Result;

constexpr char kModule[] = "PDPINFO";
constexpr char kSettingsFolder[] = "settings";
constexpr char kInfoFolder[] = "/settings/pdpinfo";
constexpr uint16_t kFolderMode = 0777;
constexpr size_t kMaxFileText = 128;
constexpr size_t kFileNameSize = 32;
constexpr int kFileMode = 0666;

// Allowed while the PIN is required, without a SIM, and as "=" with nothing after it.
constexpr uint16_t kCgdcontFlags = 0x203;
constexpr uint16_t kSgactFlags = 0x3;

constexpr const char* kIpTypes[] = {"IP", "IPV6", "IPV4V6"};

PdpInfoTable* table = nullptr;

#define PDPINFO_TRACE(level, ...) simple_at_trace(kModule, level, __VA_ARGS__)

PdpInfoSlot* slot_of(const PdpInfoTable* info, uint8_t cid) {
  return info && cid >= 1 && cid <= kPdpInfoCids ? info->slots[cid - 1] : nullptr;
}

void store(std::span<char> out, std::string_view text) {
  const size_t length = std::min(text.size(), out.size() - 1);
  std::memcpy(out.data(), text.data(), length);
  out[length] = '\0';
}

std::optional<uint8_t> cid_of(Command command) {
  const std::string_view text = command.item(0);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return {};
  const auto cid = util::parse_number<uint32_t>(text);
  if (!cid || *cid < 1 || *cid > kPdpInfoCids) return {};
  return static_cast<uint8_t>(*cid);
}

std::optional<uint8_t> ip_type_of(std::string_view text) {
  for (size_t index = 0; index < std::size(kIpTypes); ++index) {
    if (text == kIpTypes[index]) return static_cast<uint8_t>(index);
  }
  return std::nullopt;
}

bool make_folder(const char* path, const char* failure) {
  KVAX_FS_STAT status;
  if (kvax_fs_mkdir(path, kFolderMode) == 0 || kvax_fs_stat(path, &status) == 0) return true;
  PDPINFO_TRACE(KVAX_TRACE_LEVEL_ERROR, failure, static_cast<int>(kvax_fs_get_errno_value()));
  return false;
}

void file_name(uint8_t cid, char (&name)[kFileNameSize]) {
  std::snprintf(name, sizeof name, "/settings/pdpinfo/cid%d", cid);
}

void write_file(uint8_t cid, const PdpInfoSlot& slot) {
  if (!make_folder(kSettingsFolder, "cannot create folder 1: %d\r\n") ||
      !make_folder(kInfoFolder, "cannot create folder 2: %d\r\n")) {
    return;
  }
  char name[kFileNameSize];
  file_name(cid, name);
  const int32_t file = kvax_fs_open(name, KVAX_O_WRONLY | KVAX_O_CREAT | KVAX_O_TRUNC, kFileMode);
  if (file < 0) {
    PDPINFO_TRACE(KVAX_TRACE_LEVEL_ERROR, "cannot open %s", name);
    return;
  }
  char text[kMaxFileText];
  const int length = std::snprintf(text, sizeof text, "%u,\"%s\"", slot.ip_type, slot.apn);
  kvax_fs_write(file, text, static_cast<size_t>(length));
  kvax_fs_close(file);
}

// "<type>,\"<apn>\"".
void load_file(uint8_t cid, PdpInfoSlot& slot) {
  char name[kFileNameSize];
  file_name(cid, name);
  const int32_t file = kvax_fs_open(name, KVAX_O_RDONLY);
  if (file < 0) {
    PDPINFO_TRACE(KVAX_TRACE_LEVEL_LOG, "no file %s", name);
    return;
  }
  char text[kMaxFileText + 1] = {};
  const int32_t count = kvax_fs_read(file, text, kMaxFileText);
  kvax_fs_close(file);
  unsigned ip_type = 0;
  char apn[sizeof slot.apn] = {};
  if (count <= 0 || std::sscanf(text, "%u,\"%63[^\"]\"", &ip_type, apn) < 1 ||
      (std::strstr(text, ",\"\"") == nullptr && apn[0] == '\0')) {
    PDPINFO_TRACE(KVAX_TRACE_LEVEL_ERROR, "cannot retrieve parameters from file.\r\n");
    return;
  }
  if (ip_type >= std::size(kIpTypes)) {
    PDPINFO_TRACE(KVAX_TRACE_LEVEL_ERROR, "ip type is out of range.\r\n");
    return;
  }
  slot.ip_type = static_cast<uint8_t>(ip_type);
  store(slot.apn, apn);
}

void pdp_info_load() {
  for (uint8_t cid = 1; cid <= kPdpInfoCids; ++cid) load_file(cid, *table->slots[cid - 1]);
}

Result pdp_info_cgdcont_cb(Command command) {
  const auto cid = command.type() == KVAX_ATP_CMD_SET ? cid_of(command) : std::nullopt;
  if (PdpInfoSlot* slot = cid ? slot_of(table, *cid) : nullptr) {
    bool refused = false;
    if (command.item_count() == 1) {
      slot->ip_type = kPdpInfoIp;
      slot->apn[0] = '\0';
    } else {
      const std::string_view type = simple_at_unquote(command.item(1));
      if (const auto known = ip_type_of(type)) {
        slot->ip_type = *known;
      } else {
        refused = true;
        PDPINFO_TRACE(KVAX_TRACE_LEVEL_ERROR, "Unexpected PDP type! <%.*s>",
                      static_cast<int>(type.size()), type.data());
      }
      store(slot->apn, command.item_count() < 3 ? "" : simple_at_unquote(command.item(2)));
    }
    if (!refused) write_file(*cid, *slot);
  }
  return command.forward();
}

Result pdp_info_sgact_cb(Command command) {
  const bool takes = command.type() == KVAX_ATP_CMD_SET && command.item_count() >= 2;
  const auto cid = takes ? cid_of(command) : std::nullopt;
  if (PdpInfoSlot* slot = cid ? slot_of(table, *cid) : nullptr) {
    const size_t count = command.item_count();
    store(slot->user_name, count >= 3 ? simple_at_unquote(command.item(2)) : "");
    store(slot->password, count >= 4 ? simple_at_unquote(command.item(3)) : "");
  }
  return command.forward();
}

constexpr SIMPLE_AT_CMD kCommands[] = {
    {"+CGDCONT", pdp_info_cgdcont_cb, kCgdcontFlags},
    {"#SGACT", pdp_info_sgact_cb, kSgactFlags},
};

bool make_table() {
  auto made = kvax::try_make_unique<PdpInfoTable>();
  if (!made) {
    PDPINFO_TRACE(KVAX_TRACE_LEVEL_ERROR, "cannot allocate array pointer\r\n");
    return false;
  }
  for (auto*& slot : made->slots) {
    slot = kvax::try_make_unique<PdpInfoSlot>().release();
    if (slot) continue;
    PDPINFO_TRACE(KVAX_TRACE_LEVEL_ERROR, "cannot allocate array element pointer\r\n");
    for (auto* each : made->slots) {
      const kvax::UniquePtr<PdpInfoSlot> freed(each);
    }
    return false;
  }
  table = made.release();
  return true;
}

}  // namespace

int32_t pdp_info_init(PdpInfoTable** out) {
  if (!out) return 0;
  if (!table) {
    kvax_trace_enable(KVAX_TRACE_MODULE_SPARE_5);
    if (!make_table()) return 0;
    pdp_info_load();
    if (!simple_at_init(kModule, kCommands)) return 0;
  }
  *out = table;
  return 1;
}

int32_t pdp_info_get_ip_type(const PdpInfoTable* info, uint8_t cid, uint8_t* ip_type) {
  const PdpInfoSlot* slot = slot_of(info, cid);
  if (!slot || !ip_type) return -1;
  *ip_type = slot->ip_type;
  return 1;
}

namespace {

template <size_t N>
int32_t give_text(const PdpInfoTable* info, uint8_t cid, const char** out,
                  char (PdpInfoSlot::*field)[N]) {
  const PdpInfoSlot* slot = slot_of(info, cid);
  if (!slot || !out) return -1;
  *out = slot->*field;
  return 1;
}

}  // namespace

int32_t pdp_info_get_apn(const PdpInfoTable* info, uint8_t cid, const char** apn) {
  return give_text(info, cid, apn, &PdpInfoSlot::apn);
}

int32_t pdp_info_get_user_name(const PdpInfoTable* info, uint8_t cid, const char** user_name) {
  return give_text(info, cid, user_name, &PdpInfoSlot::user_name);
}

int32_t pdp_info_get_password(const PdpInfoTable* info, uint8_t cid, const char** password) {
  return give_text(info, cid, password, &PdpInfoSlot::password);
}
