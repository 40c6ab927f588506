#include "atp/commands/upload.h"

#include "atp/commands/file_commands.h"
#include "atp/commands/raw_transfer.h"
#include "atp/util/atu.h"
#include "kvax/fs/file.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("atp_write", KVAX_TRACE_MODULE_GENERAL);

namespace atp {
namespace {

using Destination = util::FixedText<63>;

constexpr std::string_view kPrompt = "\r\n>>>\r\n";
constexpr std::string_view kProgramMark = ".bin";
constexpr std::string_view kPersonalisationProgram = "/mod/m2mpnz.bin";
constexpr size_t kChunkSize = 2048;
constexpr uint32_t kEntryDelayMs = 2000;

constinit ProgramList program_list{};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != text.npos; }

// A program's entry in the list, which follows its upload after a delay. The mutex of the transfers
// guards it.
class PendingEntry {
 public:
  // Before the upload, so that nothing can fail after the host is told "OK".
  bool reserve() {
    const kvax::TimerOptions options{"ini_write_tmr", kvax::ms_to_ticks(kEntryDelayMs)};
    return timer_.create<&PendingEntry::app_ini_write_tmr_cb>(options, this).ok();
  }
  void cancel_reservation() {
    if (name_.empty()) timer_.reset();
  }

  void schedule(std::string_view name) {
    name_.assign(name);
    timer_.start();
  }

  void write_now() {
    const kvax::ScopedLock lock(atp_write_get_mutex());
    if (name_.empty()) return;
    if (program_list.add && program_list.add(name_.c_str())) {
      KVAX_TRACE_LOG("ini_app_add OK");
    } else {
      KVAX_TRACE_ERROR("ini_app_add ERROR");
    }
    name_.clear();
    timer_.reset();
  }

 private:
  void app_ini_write_tmr_cb() { write_now(); }

  Destination name_;
  kvax::Timer timer_;
};

constinit PendingEntry pending_entry;

struct Request {
  Destination path;
  uint32_t size = 0;
  bool is_program = false;
};

class Upload final : public RawTransfer {
 public:
  explicit Upload(const Request& request) : request_(request) {}
  ~Upload() override {
    if (reserved_entry_) pending_entry.cancel_reservation();
  }

 private:
  bool prepare() override {
    pending_entry.write_now();
    reserved_entry_ = request_.is_program;
    if (request_.is_program && !pending_entry.reserve()) return false;
    const char* path = request_.path.c_str();
    if (!kvax::fs::exists(path) || kvax_fs_remove(path) == 0) return true;
    KVAX_TRACE_ERROR("File exists and can not be deleted! ");
    return false;
  }

  Progress on_input() override {
    if (!write_dwl_file()) return Progress::kFailed;
    if (received_ < request_.size) return Progress::kMore;
    KVAX_TRACE_LOG("FILE WRITTEN ->received: %d", static_cast<int>(received_));
    return file_.close() ? Progress::kDone : Progress::kFailed;
  }

  void on_success() override {
    if (request_.is_program) pending_entry.schedule(*name_below_program_folder(request_.path));
  }

  bool write_dwl_file() {
    if (!file_) file_ = kvax::fs::File(request_.path.c_str(), kvax::fs::kOverwrite);
    if (!file_) return false;
    while (received_ < request_.size) {
      const size_t wanted = std::min<size_t>(request_.size - received_, chunk_.size());
      const auto count = static_cast<int>(read(std::span(chunk_).first(wanted)));
      if (count == 0) break;
      const int written = kvax_fs_write(file_.descriptor(), chunk_.data(), count);
      if (written != count) {
        KVAX_TRACE_ERROR("bytes written: %d differ from len: %d", written, count);
        return false;
      }
      received_ += count;
    }
    return true;
  }

  Request request_;
  bool reserved_entry_ = false;
  kvax::fs::File file_;
  uint32_t received_ = 0;
  std::array<uint8_t, kChunkSize> chunk_;
};

bool folder_exists(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == path.npos || slash == 0) return true;
  if (kvax::fs::is_directory(Destination(path.substr(0, slash)).c_str())) return true;
  KVAX_TRACE_ERROR("M2MWriteCmdSetCallbk the path doesn't exist ");
  return false;
}

// A bare name is placed in the program folder.
bool place_program(std::string_view name, Destination& path) {
  if (!contains(name, kProgramMark)) return false;
  if (!contains(name, "/")) return path.assign(kProgramFolder) && path.append(name);
  if (name_below_program_folder(name)) return path.assign(name);
  KVAX_TRACE_ERROR("wrong path");
  return false;
}

std::optional<Request> parse_request(Command command) {
  const std::string_view name = delete_quote_from_file(command.item(0));
  const auto size = util::parse_number<uint32_t>(command.item(1));
  if (name.empty() || atu_is_sign_digits(command.item(0)) || !size) return std::nullopt;

  Request request{.size = *size, .is_program = command.item_count() == 3};
  const bool placed = request.is_program ? util::parse_number<uint32_t>(command.item(2)) == 1 &&
                                               place_program(name, request.path)
                                         : request.path.assign(name);
  if (!placed || !may_reach(command, request.path.c_str()) || !folder_exists(request.path)) {
    return std::nullopt;
  }
  const std::string_view path = request.path;
  if (name_below_program_folder(path) && path.starts_with(kPersonalisationProgram)) {
    request.is_program = true;
  }
  return request;
}

}  // namespace

void set_program_list(const ProgramList& list) { program_list = list; }

std::string_view delete_quote_from_file(std::string_view name) {
  if (!name.starts_with('"')) return name;
  name.remove_prefix(1);
  return name.substr(0, name.find('"'));
}

std::optional<std::string_view> name_below_program_folder(std::string_view path) {
  if (!path.starts_with(kProgramFolder) || path.ends_with('/')) return std::nullopt;
  const std::string_view name = path.substr(kProgramFolder.size());
  for (std::string_view rest = name; !rest.empty();) {
    const std::string_view step = util::take_until(rest, '/');
    if (step.empty() || step == "." || step == "..") return std::nullopt;
  }
  return name;
}

bool forget_program(const char* path) {
  const auto name = name_below_program_folder(path);
  if (!name || !contains(*name, kProgramMark)) return true;
  if (program_list.stop && !program_list.stop(name->data())) {
    KVAX_TRACE_ERROR("delete_file_M2MDEL %s still runs", name->data());
    return false;
  }
  // Or the entry of a program that has just been uploaded would outlive it.
  pending_entry.write_now();
  if (!program_list.remove || !program_list.remove(name->data())) {
    KVAX_TRACE_ERROR("delete_file_M2MDEL ini_app_del file %s", name->data());
  }
  return true;
}

Result M2MWriteCmdSetCallbk(Command command) {
  if (command.type() != KVAX_ATP_CMD_SET) return kError;
  const auto request = parse_request(command);
  if (!request) return kError;
  return RawTransfer::start(command, kvax::try_make_unique<Upload>(*request), kPrompt);
}

}  // namespace atp
