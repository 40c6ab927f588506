#include "kvax/fs/large_file.h"

#include <algorithm>
#include <array>

namespace kvax::fs {
namespace {

namespace efs = platform::efs;

constexpr uint32_t kSectorSize = 32768;
constexpr uint32_t kMaxSectors = 64;
constexpr size_t kHeaderSize = 10;
constexpr size_t kCopyBlock = 256;

static_assert(kSectorSize * kMaxSectors == KVAX_FS_LARGE_FILE_MAX);
static_assert(kHeaderSize <= efs::kAtomicWrite);

// Copies `count` bytes, or as many as there are; gives how many that was.
std::optional<size_t> copy(File& from, File& to, size_t count) {
  std::array<uint8_t, kCopyBlock> block;
  size_t copied = 0;
  while (copied < count) {
    const auto bytes = from.read(std::span(block).first(std::min(count - copied, block.size())));
    if (!bytes || !to.write(*bytes)) return std::nullopt;
    if (bytes->empty()) break;
    copied += bytes->size();
  }
  return copied;
}

}  // namespace

bool LargeFile::open(const char* directory, int32_t flags) {
  flags_ = flags;
  path_.append(directory);
  path_.append('/');
  directory_length_ = path_.size();
  if (!path_.append(kHeaderName)) {
    fail(efs::Error::kNameTooLong);
    return false;
  }
  header_file_ = File(path_.c_str(), KVAX_O_RDWR | KVAX_O_CREAT);
  return header_file_ && load_header() && (!(flags & KVAX_O_APPEND) || seek(0, KVAX_SEEK_END) >= 0);
}

// The header is reached past the family's calls, which take its descriptor for the whole file.
bool LargeFile::load_header() {
  std::array<uint8_t, kHeaderSize> bytes;
  const int32_t count = efs::read(descriptor(), bytes.data(), bytes.size());
  if (count < 0) return false;
  if (static_cast<size_t>(count) < kHeaderSize) return true;  // No write was ever committed.

  util::ByteReader in(bytes);
  committed_ = {*in.le16(), *in.le64()};
  if (committed_.sector_count <= kMaxSectors) return true;
  fail(efs::Error::kIo);
  return false;
}

bool LargeFile::store_header(const Header& header) {
  std::array<uint8_t, kHeaderSize> bytes;
  util::ByteWriter(bytes).le16(header.sector_count).le64(header.toggles);
  return efs::lseek(descriptor(), 0, efs::kFromStart) == 0 &&
         efs::write(descriptor(), bytes.data(), bytes.size()) == int32_t{kHeaderSize};
}

const char* LargeFile::path_of(const Header& header, uint32_t sector) {
  path_.truncate(directory_length_);
  path_.appendf("%d.%d", static_cast<int>(sector), header.copy_of(sector));
  return path_.c_str();
}

bool LargeFile::select(uint32_t sector, uint32_t offset) {
  if (!sector_file_ || open_sector_ != sector) {
    sector_file_ = File(path_of(committed_, sector));
    open_sector_ = sector;
  }
  return sector_file_ && sector_file_.seek(static_cast<int32_t>(offset));
}

std::optional<uint32_t> LargeFile::size() {
  if (committed_.sector_count == 0) return 0;
  const uint32_t last = committed_.sector_count - 1U;
  const auto tail = file_size(path_of(committed_, last));
  if (!tail) return std::nullopt;
  return last * kSectorSize + std::min(*tail, kSectorSize);
}

int32_t LargeFile::seek(int32_t offset, int32_t whence) {
  const auto end = size();
  if (!end) return -1;
  if (whence < KVAX_SEEK_SET || whence > KVAX_SEEK_END) return fail(efs::Error::kInvalid);
  const int64_t origins[] = {0, position_, *end};
  const int64_t target = origins[whence] + offset;
  if (target < 0) return fail(efs::Error::kInvalid);
  position_ = static_cast<uint32_t>(std::min<int64_t>(target, *end));
  return static_cast<int32_t>(position_);
}

int32_t LargeFile::read(util::MutableBytes buffer) {
  if ((flags_ & KVAX_O_ACCMODE) == KVAX_O_WRONLY) return fail(efs::Error::kBadDescriptor);
  size_t done = 0;
  while (done < buffer.size() && position_ / kSectorSize < committed_.sector_count) {
    const uint32_t offset = position_ % kSectorSize;
    const auto piece =
        buffer.subspan(done, std::min<size_t>(buffer.size() - done, kSectorSize - offset));
    const auto filled =
        select(position_ / kSectorSize, offset) ? sector_file_.read(piece) : std::nullopt;
    if (!filled && done == 0) return -1;
    if (!filled || filled->empty()) break;
    done += filled->size();
    position_ += static_cast<uint32_t>(filled->size());
  }
  return static_cast<int32_t>(done);
}

int32_t LargeFile::write(util::Bytes data) {
  if ((flags_ & KVAX_O_ACCMODE) == KVAX_O_RDONLY) return fail(efs::Error::kBadDescriptor);
  data = data.first(std::min<size_t>(data.size(), KVAX_FS_LARGE_FILE_MAX - position_));
  if (data.empty()) return 0;

  Header working = committed_;
  uint32_t position = position_;
  bool copied = true;
  for (util::Bytes rest = data; copied && !rest.empty();) {
    const uint32_t sector = position / kSectorSize;
    const auto piece =
        rest.first(std::min<size_t>(rest.size(), kSectorSize - position % kSectorSize));
    working.toggles ^= uint64_t{1} << sector;
    working.sector_count = std::max(working.sector_count, static_cast<uint16_t>(sector + 1));
    copied = write_copy(working, position, piece);
    position += static_cast<uint32_t>(piece.size());
    rest = rest.subspan(piece.size());
  }
  sector_file_.close();

  if (!copied || !store_header(working)) {
    remove_copies(working, committed_);
    return -1;
  }
  remove_copies(committed_, working);
  committed_ = working;
  position_ = position;
  return static_cast<int32_t>(data.size());
}

// Makes the sector's other copy: the committed one with `piece` laid over it.
bool LargeFile::write_copy(const Header& working, uint32_t position, util::Bytes piece) {
  const uint32_t sector = position / kSectorSize;
  const uint32_t start = position % kSectorSize;
  const uint32_t end = start + static_cast<uint32_t>(piece.size());

  File fresh(path_of(working, sector), kOverwrite);
  if (!fresh) return false;
  if (sector >= committed_.sector_count) return fresh.write(piece) && fresh.close();
  return select(sector, 0) && copy(sector_file_, fresh, start) == start && fresh.write(piece) &&
         select(sector, end) && copy(sector_file_, fresh, kSectorSize - end) && fresh.close();
}

// A copy that stays behind does no harm: the sector's next write empties it.
void LargeFile::remove_copies(const Header& unwanted, const Header& kept) {
  const efs::Error cause = efs::last_error();
  for (uint32_t sector = 0; sector < unwanted.sector_count; ++sector) {
    if (unwanted.copy_of(sector) != kept.copy_of(sector)) efs::unlink(path_of(unwanted, sector));
  }
  efs::set_last_error(cause);
}

}  // namespace kvax::fs
