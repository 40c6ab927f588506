#include "installer/download/sahara.h"
#include "installer/download/streaming.h"
#include "installer/testing/fixture.h"

namespace wzk::testing {
namespace {

using enum ElementType;

Bytes words(std::initializer_list<uint32_t> values) {
  Packet packet;
  for (const uint32_t value : values) packet.le32(value);
  return packet.bytes();
}

const Bytes kError = Packet().u8(0x0D).le32(4).terminated("bad block").bytes();
const Bytes kLog = Packet().u8(0x0E).text("note").bytes();

class DownloadTest : public InstallerTest {
 protected:
  DownloadTest() { readToc(file, toc); }

  // A fresh port, and a module that has forgotten what an earlier case overrode.
  void start(Protocol protocol) {
    session.close_port();
    host.unplug();
    session.open_port(Probe::kNo);
    module.protocol = protocol;
    module.intercept = [](ByteSpan) { return false; };
  }
  int download() { return DoStreamDownload(session, toc, {}); }

  const Bytes programmer = awkward_bytes(3000);
  const Bytes image = awkward_bytes(4 * 1024 + 1);
  const Bytes file = make_package({{kProgrammer, programmer},
                                   {kPartitionTable, to_bytes("table")},
                                   {kPartitionImage, image, "0:APPS"},
                                   {kPartitionImage, Bytes(2048, 0x7E), "0:TZ"}});
  Toc toc;
  Session session{host};
};

TEST_F(DownloadTest, SaharaServesTheProgrammerThroughShortWrites) {
  start(Protocol::kSahara);
  host.max_write = 700;
  module.programmer_size = programmer.size();
  EXPECT_EQ(serve_programmer(session.channel(), toc, false), 0);
  EXPECT_EQ(module.programmer, programmer);
}

TEST_F(DownloadTest, SaharaAnswersAMissedHelloOnlyWhenToldTo) {
  module.programmer_size = programmer.size();
  for (const bool assume_hello : {false, true}) {
    start(Protocol::kSahara);
    module.override_answer(Protocol::kSahara, words({0x0C}), {});
    module.override_answer(Protocol::kSahara, words({0x07}), words({0x08, 8}));
    EXPECT_EQ(serve_programmer(session.channel(), toc, assume_hello), assume_hello ? 0 : 0x703);
  }
}

TEST_F(DownloadTest, SaharaFailuresKeepTheirCodeThroughTheReset) {
  const struct {
    uint32_t request;
    Bytes reply;
    int code;
  } cases[] = {
      {0x0C, words({1, 48, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0}), 0x704},
      {0x02, {}, 0x903},
      {0x02, words({3, 4}), 0x904},
      {0x02, words({3, 0x7FFFFFFF}), 0x904},
      {0x02, words({4, 16, 7, 34}), 0xA00},
      {0x02, words({4, 8}), 0xA00},
      {0x02, words({3, 20, 13, 0, 1}), 0xC03},
      {0x02, words({3, 20, 5, 0, 1}), 0xD00},
      {0x02, words({3, 20, 7, 0, 0}), 0xE00},
      {0x02, words({3, 20, 7, 2999, 2}), 0xE00},
      {0x02, words({3, 20, 7, 0xFFFFFFFF, 2}), 0xE00},
      {0x02, words({0x11, 8}), 0x1000},
      {0x05, {}, 0x1203},
      {0x05, words({1, 8}), 0x1300},
  };
  module.programmer_size = programmer.size();
  for (const auto& test : cases) {
    start(Protocol::kSahara);
    module.override_answer(Protocol::kSahara, words({test.request}), test.reply);
    module.override_answer(Protocol::kSahara, words({0x07}), words({0x08, 8}));
    EXPECT_EQ(serve_programmer(session.channel(), toc, false), test.code);
  }
  EXPECT_THAT(host.console, HasSubstr("SAHARA_NAK_HASH_VERIFICATION_FAILURE"));

  start(Protocol::kSahara);
  module.override_answer(Protocol::kSahara, {}, {});
  EXPECT_EQ(serve_programmer(session.channel(), toc, false), 0x1100);
}

TEST_F(DownloadTest, BlocksAreSentAgainUntilTheImageIsExact) {
  start(Protocol::kStreaming);
  int blocks = 0;
  module.intercept = [&](ByteSpan request) {
    if (request[0] != 0x07 || ++blocks % 2 == 0 || blocks > 6) return false;
    Packet replies;
    if (blocks != 1) replies.raw(framed(kLog));
    if (blocks != 3) replies.u8(0x7E).raw(framed(kError));
    host.reply(replies.bytes());
    return true;
  };
  EXPECT_EQ(download(), 0);
  EXPECT_EQ(module.flash, (Files{{"0:APPS", image}, {"0:TZ", Bytes(2048, 0x7E)}}));
  EXPECT_EQ(module.partition_table, to_bytes("table"));
  EXPECT_THAT(host.console, HasSubstr("Got SDLOAD_ERROR - code: 4 - bad block\n"));
  EXPECT_THAT(host.console, HasSubstr("Downloading APPS  99%\rDownloading APPS 100%\n"));
  EXPECT_THAT(host.log, Not(HasSubstr(std::string(text_of(Bytes{0x7D, 0x5E, 0x7D, 0x5E})))));
}

TEST_F(DownloadTest, StreamingFailuresHaveTheirCodes) {
  const struct {
    uint8_t request;
    Bytes reply;
    int code;
  } cases[] = {
      {0x01, {}, 0x407},
      {0x01, Packet().u8(2).padded({}, 42).u8(200).le32(0).bytes(), 0x400},
      {0x01, Packet().u8(2).padded({}, 34).le32(1023).padded({}, 9).bytes(), 0x500},
      {0x17, kError, 0x800},
      {0x19, {0x1A}, 0xE00},
      {0x19, {0x1A, 1}, 0x1000},
      {0x19, {0x1A, 4}, 0x1000},
      {0x1B, {0x1C, 2}, 0x1400},
      {0x07, {}, 0x1607},
      {0x07, kError, 0x1700},
      {0x07, kLog, 0x1700},
      {0x07, {0x16}, 0x1800},
      {0x15, kError, 0x1B00},
      {0x0B, {}, 0},
  };
  for (const auto& test : cases) {
    start(Protocol::kStreaming);
    module.override_answer(Protocol::kStreaming, {test.request}, test.reply);
    EXPECT_EQ(download(), test.code);
    EXPECT_EQ(session.channel(), nullptr);
  }

  start(Protocol::kStreaming);
  host.reply(Bytes{0x7E, 2, 0, 0, 0x7E});
  EXPECT_EQ(download(), 0x408);
  start(Protocol::kStreaming);
  EXPECT_EQ(DoStreamDownload(session, toc, {.max_partition_table_size = 4}), 0xC02);
}

TEST_F(DownloadTest, ADifferentTableIsOverriddenExceptInAnEmergency) {
  for (const Emergency emergency : {Emergency::kDownloadMode, Emergency::kOff}) {
    start(Protocol::kStreaming);
    session.settings.emergencyMode = emergency;
    module.override_answer(Protocol::kStreaming, {0x19, 0}, {0x1A, 1});
    EXPECT_EQ(download(), emergency == Emergency::kOff ? 0 : 0xF00);
    EXPECT_EQ(module.flash.empty(), emergency != Emergency::kOff);
    EXPECT_EQ(module.protocol, Protocol::kDiag);
  }
}

TEST_F(DownloadTest, EraseOptionsWriteNoFirmware) {
  start(Protocol::kStreaming);
  session.settings.eraseAppsFs = session.settings.eraseModemFs = true;
  EXPECT_EQ(download(), 0);
  EXPECT_EQ(module.flash, (Files{{"0:EFS2", {}}, {"0:EFS2APPS", {}}}));

  session.settings.eraseFlash = true;
  start(Protocol::kStreaming);
  EXPECT_EQ(download(), 0);
  start(Protocol::kStreaming);
  module.override_answer(Protocol::kStreaming, {0x1D}, kError);
  EXPECT_EQ(download(), 0xA00);
}

}  // namespace
}  // namespace wzk::testing
