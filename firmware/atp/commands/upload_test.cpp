// What uploads do to the list of programs. tests/system/test_files.py has the commands themselves.

#include <vector>

#include "atp/commands/file_commands.h"
#include "atp/hooks/testing.h"
#include "kvax/fs/file.h"
#include "kvax/os/task.h"
#include "support/host_port.h"

namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::IsEmpty;

std::vector<std::string> changes;

template <char kSign>
bool note(const char* name) {
  changes.push_back(kSign + std::string(name));
  return true;
}

class Upload : public testing::Test {
 protected:
  void SetUp() override {
    KVAX_ATP_HANDLE parser = atp::testing::start_parser();
    ASSERT_TRUE(atp_write_register(parser, atp::start_module({}), atp::kAlwaysAvailable));
    atp::set_program_list({note<'+'>, note<'-'>});
    ASSERT_TRUE(kvax::fs::make_directories("/mod") && kvax::fs::make_directories("/x/mod"));
  }

  void begin(const std::string& parameters) {
    host_.send("AT#M2MWRITE=" + parameters + "\r");
    ASSERT_THAT(host_.read_until(">>>\r\n"), EndsWith(">>>\r\n"));
  }
  void expect_ok(const std::string& input) {
    host_.send(input);
    ASSERT_THAT(host_.read_until("OK\r\n"), EndsWith("OK\r\n"));
  }
  void upload(const std::string& parameters) {
    begin(parameters);
    expect_ok("x");
  }

  support::HostPort host_{"tty0"};
};

TEST_F(Upload, AProgramIsListedTwoSecondsLaterOrBeforeTheNextUpload) {
  upload("a.bin,1,1");
  kvax::sleep_ms(1500);
  EXPECT_THAT(changes, IsEmpty());
  kvax::sleep_ms(600);
  EXPECT_THAT(changes, ElementsAre("+a.bin"));

  upload("/mod/b.bin,1,1");
  upload("data,1");
  upload("/mod/m2mpnz.bin,1");
  upload("/mod/plain.bin,1");
  upload("/x/mod/m2mpnz.bin,1");
  kvax::sleep_ms(3000);
  EXPECT_THAT(changes, ElementsAre("+a.bin", "+b.bin", "+m2mpnz.bin"));
}

TEST_F(Upload, AFailedProgramIsNotListedAndLeavesNoMemoryBehind) {
  upload("first,1");
  const size_t available = kvax::heap_usage().available;
  begin("a.bin,2,1");
  host_.send("x");
  EXPECT_EQ(host_.read_until("ERROR\r\n"), "\r\nERROR\r\n");
  kvax::sleep_ms(3000);
  EXPECT_THAT(changes, IsEmpty());
  EXPECT_EQ(kvax::heap_usage().available, available);
}

TEST_F(Upload, OnlyDeletingAProgramTakesItOffTheList) {
  for (const char* path : {"/x/mod/a.bin", "/mod/../a.bin", "/mod/a.txt"}) {
    ASSERT_TRUE(kvax::fs::write_file(path, "x"));
    expect_ok("AT#M2MDEL=" + std::string(path) + "\r");
  }
  upload("a.bin,1,1");
  expect_ok("AT#M2MDEL=\"/mod/a.bin\"\r");
  kvax::sleep_ms(3000);
  EXPECT_THAT(changes, ElementsAre("+a.bin", "-a.bin"));
}

}  // namespace
