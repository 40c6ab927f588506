#include "atp/parser/profile_files.h"

#include "kvax/fs/file.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("kvax_atp_profile", KVAX_TRACE_MODULE_GENERAL);

namespace atp::profile {
namespace {

namespace fs = kvax::fs;

constexpr char kActiveFolder[] = "nv/item_files/varlo/active";

Path active_path(unsigned instance) {
  return util::format<Path::capacity()>("%s/active_profile_%d", kActiveFolder, instance);
}

Path parameter_path(const char* folder, std::string_view name, unsigned instance) {
  return util::format<Path::capacity()>("%s/%.*s_%d", folder, static_cast<int>(name.size()),
                                        name.data(), instance);
}

}  // namespace

Path current_path(std::string_view name, unsigned instance) {
  return parameter_path(kCurrentFolder, name, instance);
}

Path stored_path(std::string_view name, unsigned instance, unsigned profile) {
  Path path = parameter_path(kStoredFolder, name, instance);
  path.appendf("%d", profile);
  return path;
}

std::optional<StoredName> parse_stored_name(std::string_view file_name) {
  const size_t length = file_name.rfind('_');
  if (length == 0 || length > KVAX_ATP_PARAM_NAME_MAX) return std::nullopt;
  const std::string_view digits = file_name.substr(length + 1);
  const auto number = util::parse_number<unsigned>(digits);
  if (digits.size() != 2 || !number) return std::nullopt;

  const StoredName name{file_name.substr(0, length), *number / 10, *number % 10};
  if (name.instance >= KVAX_ATP_INSTANCE_COUNT) {
    KVAX_TRACE_WARNING("invalid atpInstance value");
  } else if (name.profile >= kStoredCount) {
    KVAX_TRACE_WARNING("invalid profileID value");
  } else {
    return name;
  }
  return std::nullopt;
}

std::optional<Record> read_record(const Path& path, RecordBuffer& buffer) {
  const auto content = fs::read_file(path.c_str(), buffer);
  const size_t size = content && !content->empty() ? (content->size() - 1) / 2 : 0;
  if (size == 0) return std::nullopt;
  return Record{content->front(), content->subspan(1, size), content->subspan(1 + size, size)};
}

bool write_record(const Path& path, const Record& record) {
  RecordBuffer buffer;
  util::ByteWriter out(buffer);
  out.u8(record.flags).bytes(record.default_value).bytes(record.value);
  if (out.ok() && fs::write_file(path.c_str(), out.written())) return true;
  KVAX_TRACE_ERROR("cannot write %s", path.c_str());
  return false;
}

bool prepare_folders() {
  if (!fs::make_directories(kCurrentFolder)) return false;
  fs::Directory folder(kCurrentFolder);
  while (const char* name = folder.next()) {
    const auto path = util::format<KVAX_FS_PATH_MAX>("%s/%s", kCurrentFolder, name);
    if (kvax_fs_remove(path.c_str()) != 0) KVAX_TRACE_ERROR("dir emptying fail");
  }
  return true;
}

std::optional<uint8_t> read_active(unsigned instance) {
  uint8_t value = 0;
  if (!fs::File(active_path(instance).c_str()).read_exactly({&value, 1})) return std::nullopt;
  return value;
}

bool write_active(unsigned instance, uint8_t value) {
  return fs::make_directories(kActiveFolder) &&
         fs::write_file(active_path(instance).c_str(), util::Bytes(&value, 1));
}

}  // namespace atp::profile
