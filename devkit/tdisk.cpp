#include "devkit/tdisk.h"

namespace devkit {
namespace {

constexpr char kOpenTag[] = "TDisk::TDisk";
constexpr uint32_t kIntervalMs = 10;

}  // namespace

TDisk::TDisk(const std::string& file_name, DiskMode mode)
    : TDevice(DeviceKind::kDisk), mode_(mode) {
  Inited = open(file_name) && start_worker(
                                  kOpenTag, [this] { transfer(); }, kIntervalMs);
}

TDisk::~TDisk() {
  stop_worker();
  while (Inited && mode_ == DiskMode::kWrite && transfer() > 0) {
  }
}

bool TDisk::open(const std::string& file_name) {
  if (mode_ >= DiskMode::kNone) return fail(kOpenTag, "Bad file mode");
  file_ = os::open_file(file_name, mode_ == DiskMode::kRead ? "rb" : "wb");
  if (!file_) return fail(kOpenTag, "Can not open DllFileName");
  // The ring is the buffer. A second one would count bytes as written that a full disk refuses.
  std::setvbuf(file_.get(), nullptr, _IONBF, 0);
  Rings->LineWord = Rings->SentLineWord = kControlLines | kStatusLines;
  return true;
}

size_t TDisk::transfer() {
  // The end of the file is not final: bytes may be appended. Some runtimes need a seek to see that.
  if (std::feof(file_.get())) std::fseek(file_.get(), 0, SEEK_CUR);
  std::clearerr(file_.get());
  if (mode_ == DiskMode::kRead) {
    const std::span<uint8_t> room = Rings->rx().writable();
    const size_t count = std::fread(room.data(), 1, room.size(), file_.get());
    Rings->rx().produce(count);
    return count;
  }
  const std::span<uint8_t> run = Rings->tx().readable();
  const size_t count = std::fwrite(run.data(), 1, run.size(), file_.get());
  Rings->tx().consume(count);
  return count;
}

}  // namespace devkit
