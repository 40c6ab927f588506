#include "installer/diag/basic.h"
#include "installer/diag/efs.h"
#include "installer/diag/frame.h"
#include "installer/diag/maker.h"
#include "installer/link/hdlc.h"
#include "installer/testing/fixture.h"

namespace wzk::testing {
namespace {

class DiagTest : public InstallerTest {
 protected:
  void always_answer(const Packet& packet) {
    module.override_answer(Protocol::kDiag, {}, packet.bytes());
  }
  static Packet efs(uint8_t command) { return Packet().u8(0x4B).u8(0x3E).le16(command); }

  Channel line{host.open_port("", PortKind::kDiag, 0), host};
  Channel* channel = &line;
  Bytes answer;
};

TEST_F(DiagTest, FramesAreCheckedEscapedAndWrittenWhole) {
  EXPECT_EQ(diagCrc16(bytes_of("123456789")), 0x906E);
  Bytes written;
  host.peer = [&](ByteSpan bytes) { written.insert(written.end(), bytes.begin(), bytes.end()); };
  host.max_write = 3;
  EXPECT_EQ(sendDiagFrame(channel, Bytes{0x00}), 4);
  EXPECT_THAT(written, ElementsAre(0x00, 0x78, 0xF0, 0x7E));
  EXPECT_THAT(hdlcEscape(Bytes{0x7E, 1, 0x7D}), ElementsAre(0x7D, 0x5E, 1, 0x7D, 0x5D));
  host.max_write = 0;
  EXPECT_EQ(sendDiagFrame(channel, Bytes{0x00}), -5);
}

TEST_F(DiagTest, AnswersSurviveAnySplitAmongEventsAndNoise) {
  const Bytes flags(1024 - kFrameCheckSize, 0x7E);
  const Bytes stream = Packet()
                           .raw(framed(Bytes{0x60, 0x7E}))
                           .raw(framed(flags))
                           .raw(framed(Bytes(5000, 1)))
                           .raw(Bytes{kFlag, 0x29, 0xBA, 0xD0, kFlag})  // With a wrong check.
                           .bytes();
  for (const size_t piece : {1, 7, 2100, 100000}) {
    for (size_t at = 0; at < stream.size(); at += piece) host.reply(slice(stream, at, piece));
    ASSERT_GT(getDiagFrame(channel, answer, 100), 0);
    EXPECT_EQ(answer, flags);
    EXPECT_EQ(getDiagFrame(channel, answer, 100), 1);
    EXPECT_THAT(answer, ElementsAre(0x29));
    EXPECT_EQ(getDiagFrame(channel, answer, 100), kDiagTimeout);
  }
}

TEST_F(DiagTest, ALateAnswerDoesNotShiftTheOnesThatFollow) {
  module.answer(Packet().u8(0x00));
  EXPECT_EQ(DiagModeChange(channel, ModeChange::kOffline), 0);
}

TEST_F(DiagTest, ADeadPortFailsAtOnce) {
  host.unplug();
  const uint32_t start = host.now();
  EXPECT_EQ(getDiagFrame(channel, answer, 60000), kDiagTimeout);
  EXPECT_EQ(host.now(), start);
  EXPECT_LT(DiagRmDir(channel, "/a", Fs::kApps), 0);
  EXPECT_TRUE(DiagFolderExists(channel, "/a", Fs::kApps));
}

TEST_F(DiagTest, TheCodeStaysOutOfTheLog) {
  EXPECT_EQ(DiagCheckSPC(channel, "59284"), -3);
  EXPECT_EQ(DiagCheckSPC(channel, "000000"), -7);
  EXPECT_EQ(DiagCheckSPC(channel, "592847"), 0);
  always_answer(Packet().u8(0x13).u8(0x41).text("592847"));
  EXPECT_EQ(DiagCheckSPC(channel, "592847"), -6);
  EXPECT_THAT(host.log, Not(HasSubstr("592847")));
  DiagUnlinkFile(channel, "dumped again", Fs::kApps);
  EXPECT_THAT(host.log, HasSubstr("dumped again"));
}

TEST_F(DiagTest, NvRefusalsAreToldApart) {
  NvAnswer item;
  ASSERT_EQ(DiagCheckSPC(channel, module.code), 0);
  EXPECT_EQ(DiagNvItem(channel, NvCommand::kRead, 7, {}, item), -7);
  EXPECT_EQ(item.refusal, NvRefusal::kInactive);
  EXPECT_EQ(DiagNvItem(channel, NvCommand::kWrite, 7, Bytes(129), item), -3);
  always_answer(Packet().u8(0x15));
  EXPECT_EQ(DiagNvItem(channel, NvCommand::kRead, 7, {}, item), -6);
  EXPECT_EQ(item.refusal, NvRefusal::kDiagBadLength);
  always_answer(Packet().u8(0x26).le16(7));
  EXPECT_EQ(DiagNvItem(channel, NvCommand::kRead, 7, {}, item), -6);
}

TEST_F(DiagTest, FilesMakeTheRoundTripAndTheirFolders) {
  for (const size_t size : {1, 516, 3001}) {
    const Bytes content = awkward_bytes(size);
    int error = 0;
    const int handle = DiagOpenFile(channel, "/a/b/f", kOpenForWriting, Fs::kApps, error);
    ASSERT_EQ(DiagWriteFile(channel, handle, Fs::kApps, content), 0);
    EXPECT_EQ(module.apps.files["a/b/f"], content);
    ASSERT_EQ(DiagReadFile(channel, handle, Fs::kApps, std::string("copy")), 0);
    EXPECT_EQ(pc_file("copy"), content);
  }
  int error = 0;
  EXPECT_EQ(DiagOpenFile(channel, std::string(1024, 'p'), kOpenForReading, Fs::kApps, error), -4);
}

TEST_F(DiagTest, TheModulesCountsAreNotTrusted) {
  const auto transfer = [](uint8_t command, uint32_t count) {
    return efs(command).le32(3).le32(0).le32(count).le32(0);
  };
  for (const uint32_t count : {0u, 11u, 0xFFFFFFFFu}) {
    always_answer(transfer(5, count));
    EXPECT_EQ(DiagWriteFile(channel, 3, Fs::kApps, Bytes(10)), -5) << count;
  }
  writePcFile(bytes_of("kept"), "file");
  for (const auto& [count, present] : {std::pair{5u, 4}, {517u, 517}, {0xFFFFFFFFu, 0}}) {
    always_answer(transfer(4, count).padded({}, present));
    EXPECT_EQ(DiagReadFile(channel, 3, Fs::kApps, std::string("file")), -6) << count;
  }
  EXPECT_EQ(pc_file("file"), to_bytes("kept"));

  always_answer(Packet().u8(0x4B).u8(0x34).le16(3).le32(992).le32(0).padded({}, 900));
  EXPECT_EQ(DiagReadIcoPartition(channel, answer), -4);
  always_answer(efs(3));
  EXPECT_EQ(DiagCloseFile(channel, 3, Fs::kApps), -3);
  always_answer(Packet().u8(0x13).padded({}, 20));
  EXPECT_EQ(DiagUnlinkFile(channel, "f", Fs::kApps), -4);
}

TEST_F(DiagTest, MakerRequestsReportRefusals) {
  const auto head = [](uint8_t command, uint32_t status) {
    return Packet().u8(0x80).u8(0x37).le16(command).le32(status).le16(0).le16(1);
  };
  always_answer(head(1, 0));
  EXPECT_EQ(DiagCnvRestore(channel, "f"), 0);
  always_answer(head(1, 3));
  EXPECT_EQ(DiagCnvRestore(channel, "f"), -6);
  always_answer(head(9, 0).u8(1));
  EXPECT_EQ(DiagWriteCustBackup(channel, std::string(31, 'n')), -6);
  EXPECT_EQ(DiagWriteCustBackup(channel, std::string(32, 'n')), -2);
  always_answer(head(12, 0).u8(1));
  EXPECT_EQ(DiagForceEfsRebuild(channel, 0), -5);
  always_answer(Packet().u8(0x13));
  EXPECT_EQ(DiagForceEfsRebuild(channel, 0), -4);
}

}  // namespace
}  // namespace wzk::testing
