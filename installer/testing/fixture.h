// The test fixture: a fake PC, a fake module on its port, and a working folder of the test's own.
#pragma once

#include <gmock/gmock.h>

#include <filesystem>
#include <random>

#include "installer/base/pc_file.h"
#include "installer/testing/fake_module.h"

namespace wzk::testing {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Protocol = FakeModule::Protocol;

class InstallerTest : public ::testing::Test {
 protected:
  InstallerTest() {
    std::random_device random;
    do {
      folder_ = std::filesystem::temp_directory_path() / format("wzk-%08x", random());
    } while (!std::filesystem::create_directory(folder_));
    std::filesystem::current_path(folder_);
  }

  ~InstallerTest() override {
    std::filesystem::current_path(start_);
    std::filesystem::remove_all(folder_);
  }

  static Bytes pc_file(const std::string& name) {
    Bytes content;
    EXPECT_EQ(readPcFile(name, content), 0) << name;
    return content;
  }

  FakeHost host;
  FakeModule module{host};

 private:
  std::filesystem::path start_ = std::filesystem::current_path();
  std::filesystem::path folder_;
};

}  // namespace wzk::testing
