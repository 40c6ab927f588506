// The file porting calls as the engine uses them: logged, and with files that close themselves.
#pragma once

#include <array>
#include <string_view>

#include "fota/delta/engine.h"

namespace fota::delta {

// A name below a folder. One that is too long becomes empty, which names no file.
class Path {
 public:
  static constexpr size_t kMaxLength = 255;

  Path(std::string_view folder, std::string_view name, std::string_view suffix = {});

  // Where a file is built before it is moved over this one.
  Path temporary() const { return Path({}, c_str(), ".QX~$"); }
  bool valid() const { return text_[0] != '\0'; }
  const char* c_str() const { return text_.data(); }
  bool operator==(const Path&) const = default;

 private:
  std::array<char, kMaxLength + 1> text_{};
};

class File final : public Source, public Sink {
 public:
  explicit File(const Engine& engine) : engine_(engine) {}
  File(const File&) = delete;
  ~File() { static_cast<void>(close()); }

  Status open(const Path& path, OpenMode mode);
  // Syncs first if the file was opened for writing.
  Status close();
  bool is_open() const { return handle_ != kNoFile; }

  Status read(uint32_t offset, MutableBytes out) override;
  Status write(uint32_t offset, Bytes data) override;
  Status write_and_sync(uint32_t offset, Bytes data);
  Status sync();
  Status get_size(uint64_t& size);
  Status resize(uint64_t size);

 private:
  const Engine& engine_;
  FileHandle handle_ = kNoFile;
  OpenMode mode_ = OpenMode::kRead;
};

class Files {
 public:
  explicit Files(const Engine& engine) : engine_(engine) {}

  bool exists(const Path& path) const;
  // Gives the file these contents in one step, so that a power cut cannot tear it.
  Status replace(const Path& path, Bytes contents) const;
  Status copy(const Path& from, const Path& to) const;
  Status move(const Path& from, const Path& to) const;
  // A missing file is no failure.
  Status remove(const Path& path) const;
  Status link(const Path& path, const char* reference) const;
  Status unlink(const Path& path) const;
  Status create_folder(const Path& path) const;
  Status delete_folder(const Path& path) const;
  // Does nothing without attributes.
  Status set_attributes(const Path& path, const char* attributes) const;
  Status free_space(const char* partition, uint64_t& space) const;
  Status sync_all(const char* partition) const;

 private:
  const Engine& engine_;
};

}  // namespace fota::delta
