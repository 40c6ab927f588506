// A file whose every write is all or nothing.
//
// It is a directory of 32 KiB sectors, each under one of two names ("3.0", "3.1"), and a header
// that says how many sectors there are and which name each has now. A write makes new copies under
// the other names and then replaces the header, which is too small for a power cut to tear.
#pragma once

#include <cstdint>
#include <optional>

#include "kvax/fs/file.h"
#include "platform/efs.h"
#include "util/bytes.h"

namespace kvax::fs {

// Leaves the cause for kvax_fs_get_errno_value() and gives the result of a failed call.
inline int32_t fail(platform::efs::Error cause) {
  platform::efs::set_last_error(cause);
  return -1;
}

class LargeFile {
 public:
  static constexpr char kHeaderName[] = "kvax_fs_posix_large_files.sector0";

  // The directory must exist. Call once.
  bool open(const char* directory, int32_t flags);

  // The header's descriptor, which stands for the whole file.
  int32_t descriptor() const { return header_file_.descriptor(); }

  // These give what kvax_fs_read(), kvax_fs_write() and kvax_fs_lseek() give.
  int32_t read(util::MutableBytes buffer);
  int32_t write(util::Bytes data);
  int32_t seek(int32_t offset, int32_t whence);
  std::optional<uint32_t> size();

 private:
  struct Header {
    int copy_of(uint32_t sector) const { return static_cast<int>(toggles >> sector & 1); }

    uint16_t sector_count = 0;
    uint64_t toggles = 0;
  };

  bool load_header();
  bool store_header(const Header& header);
  const char* path_of(const Header& header, uint32_t sector);
  bool select(uint32_t sector, uint32_t offset);
  bool write_copy(const Header& working, uint32_t position, util::Bytes piece);
  void remove_copies(const Header& unwanted, const Header& kept);

  File header_file_;
  Header committed_;
  int32_t flags_ = 0;
  uint32_t position_ = 0;
  File sector_file_;  // The committed copy of `open_sector_`, kept between reads.
  uint32_t open_sector_ = 0;
  Path path_;  // The directory and "/", then the name last asked for.
  size_t directory_length_ = 0;
};

}  // namespace kvax::fs
