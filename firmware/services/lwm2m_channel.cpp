#include "services/lwm2m_channel.h"

#include <utility>

#include "services/file_hooks.h"
#include "util/text.h"

namespace {

QmiFsReadHook read_hook = nullptr;
QmiFsConfigHook config_hook = nullptr;
QmiFsCommandHook command_hook = nullptr;
QmiFsThreadHook thread_hook = nullptr;
int32_t command_handle = -1;

}  // namespace

void qmi_fs_set_lwm2m_hooks(QmiFsReadHook read, QmiFsConfigHook configure, QmiFsCommandHook command,
                            QmiFsThreadHook prepare_thread) {
  if (read) read_hook = read;
  if (configure) config_hook = configure;
  if (command) command_hook = command;
  if (prepare_thread) thread_hook = prepare_thread;
}

void LWM2mSetFsHandle(int32_t descriptor) { command_handle = descriptor; }
int32_t LWM2mGetFsHandle() { return command_handle; }
void LWM2mResetFsHandle() { command_handle = -1; }

namespace services::lwm2m {
namespace {

constexpr size_t kMaxValueLength = 99;
constexpr size_t kMaxConfigurationLength = 255;
constexpr std::string_view kConfigurationSeparator = "XXXXX";

constexpr int kFirstType = 2;
constexpr int kOpaqueType = 6;
constexpr int kLastType = 7;

enum ReadResult { kRead = 0, kRefused = 1, kNotFound = 2 };

QmiFsLwm2mRequest selected = {};
bool thread_is_prepared = false;

std::optional<int32_t> take_number(std::string_view& text) {
  return util::parse_number<int32_t>(util::trim(util::take_until(text, ',')));
}

std::optional<QmiFsLwm2mRequest> take_path(std::string_view& text) {
  QmiFsLwm2mRequest path;
  for (int32_t* field :
       {&path.agent, &path.object, &path.instance, &path.resource, &path.resource_instance}) {
    const auto number = take_number(text);
    if (!number) return std::nullopt;
    *field = *number;
  }
  return path;
}

// A value ends at the first white space.
std::string_view first_word(std::string_view text) {
  text = util::trim(text);
  return text.substr(0, text.find_first_of(" \t\r\n"));
}

}  // namespace

bool select_resource(std::string_view text) {
  const auto path = take_path(text);
  if (path) selected = *path;
  return path.has_value();
}

bool execute_resource(std::string_view text) {
  const auto path = take_path(text);
  if (!path) return false;
  if (command_hook) command_hook(&*path);
  selected = {};
  return true;
}

bool configure(std::string_view arguments) {
  const auto agent = take_number(arguments);
  if (!agent || !config_hook) return false;
  const auto mode = take_number(arguments);
  util::FixedText<kMaxConfigurationLength> text(mode ? first_word(arguments) : "");
  if (!text.append(kConfigurationSeparator) || !text.append(mode == 1 ? '1' : '0')) return false;
  const QmiFsLwm2mRequest request{*agent};
  selected = {};
  return config_hook(&request, text.c_str(), QmiFsConfigMode::kConfigure) == 0;
}

bool write_value(std::string_view request) {
  const auto path = take_path(request);
  util::FixedText<kMaxValueLength> value;
  if (!path || !config_hook || !value.assign(first_word(request))) return false;
  selected = {};
  return config_hook(&*path, value.c_str(), QmiFsConfigMode::kWrite) == 0;
}

std::optional<size_t> read_value(util::MutableBytes out) {
  const QmiFsLwm2mRequest path = std::exchange(selected, {});
  if (thread_hook && !std::exchange(thread_is_prepared, true)) thread_hook();
  if (!read_hook) return 0;

  const void* data = nullptr;
  uint32_t length = 0;
  int type = 0;
  const int result = read_hook(&path, &data, &length, &type);
  if (result == kRefused || result == kNotFound) return std::nullopt;
  if (result != kRead) return 0;
  if (type < kFirstType || type > kLastType || (!data && length != 0)) return std::nullopt;

  util::ByteWriter answer(out);
  answer.u8(static_cast<uint8_t>(type));
  if (type == kOpaqueType) answer.le64(length);
  answer.bytes({static_cast<const uint8_t*>(data), length});
  if (!answer.ok()) return std::nullopt;
  return answer.size();
}

}  // namespace services::lwm2m
