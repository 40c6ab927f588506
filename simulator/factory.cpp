#include "simulator/factory.h"

#include "platform/linux/storage.h"

namespace simulator {

namespace fs = std::filesystem;

void write_missing_images() {
  const fs::path images = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "images";
  for (const fs::directory_entry& entry : fs::directory_iterator(images)) {
    const fs::path& image = entry.path();
    const fs::path partition = platform::host::partition_file("0:" + image.stem().string());
    fs::create_directories(partition.parent_path());
    fs::copy_file(image, partition, fs::copy_options::skip_existing);
  }
}

}  // namespace simulator
