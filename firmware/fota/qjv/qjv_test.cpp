#include <string>
#include <vector>

#include "fota/qjv/frames.h"
#include "fota/qjv/qjv.h"
#include "platform/linux/diag_hooks.h"
#include "support/module_test.h"

namespace fota::qjv {
namespace {

namespace host_diag = platform::host::diag;

std::vector<uint8_t> le(std::initializer_list<std::pair<uint32_t, int>> fields) {
  std::vector<uint8_t> bytes;
  for (const auto& [value, width] : fields) {
    for (int index = 0; index < width; ++index) bytes.push_back(value >> (8 * index) & 0xFF);
  }
  return bytes;
}

std::vector<uint8_t> first_frame(uint32_t target, uint32_t total_words, uint16_t frame_words,
                                 size_t data_bytes) {
  std::vector<uint8_t> frame = le({{kProgram, 2}, {target, 4}, {total_words, 4}, {frame_words, 2}});
  frame.resize(frame.size() + data_bytes, 0x5A);
  return frame;
}

struct FrameCase {
  const char* name;
  ParserState state;
  std::vector<uint8_t> bytes;
  FrameKind kind;
};

TEST(QjvFrames, EachStateTakesOnlyItsFrames) {
  const Transfer transfer{.total = 10, .per_frame = 6, .received = 6};
  const FrameCase cases[] = {
      {"one byte is no command yet", ParserState::kCommand, {0x01}, FrameKind::kIncomplete},
      {"whole CNV", ParserState::kCommand, first_frame(16, 3, 9, 6), FrameKind::kFirstData},
      {"first of several", ParserState::kCommand, first_frame(20, 100, 10, 8),
       FrameKind::kFirstData},
      {"first frame not all there", ParserState::kCommand, first_frame(20, 100, 10, 7),
       FrameKind::kIncomplete},
      {"slot 21", ParserState::kCommand, first_frame(21, 3, 9, 6), FrameKind::kBadTarget},
      {"slot 21 not all there", ParserState::kCommand, first_frame(21, 3, 9, 5),
       FrameKind::kIncomplete},
      {"a frame over 538 data bytes", ParserState::kCommand, first_frame(16, 1000, 276, 540),
       FrameKind::kOversized},
      {"an oversized frame not all there", ParserState::kCommand, first_frame(16, 1000, 276, 539),
       FrameKind::kIncomplete},
      {"a split without data", ParserState::kCommand, first_frame(16, 1000, 6, 0),
       FrameKind::kOversized},
      {"a header alone for a small transfer", ParserState::kCommand, first_frame(16, 100, 6, 0),
       FrameKind::kOversized},
      {"a header shorter than itself", ParserState::kCommand, first_frame(16, 3, 2, 0),
       FrameKind::kOversized},
      {"reset", ParserState::kCommand, le({{kReset, 2}}), FrameKind::kReset},
      {"TA", ParserState::kCommand, le({{kTaCommand, 2}, {2, 2}, {0x4131, 2}}), FrameKind::kTa},
      {"TA of a wrong length", ParserState::kCommand, le({{kTaCommand, 2}, {3, 2}, {0x4131, 2}}),
       FrameKind::kTaBadLength},
      {"TA of a wrong length not all there", ParserState::kCommand, le({{kTaCommand, 2}, {3, 2}}),
       FrameKind::kIncomplete},
      {"unknown", ParserState::kCommand, le({{7, 2}}), FrameKind::kUnknownCommand},
      {"a file is no CNV slot", ParserState::kCommand, first_frame(0x20, 3, 9, 6),
       FrameKind::kBadTarget},
      {"odd-length file", ParserState::kFileFirst, first_frame(0x21, 3, 9, 6),
       FrameKind::kFirstData},
      {"a CNV slot is no file", ParserState::kFileFirst, first_frame(16, 3, 9, 6),
       FrameKind::kBadTarget},
      {"continuation", ParserState::kCnvData, {1, 2, 3, 4}, FrameKind::kData},
      {"more than the rest", ParserState::kCnvData, {1, 2, 3, 4, 5, 6}, FrameKind::kIncomplete},
      {"checksum", ParserState::kFileChecksum, {1, 0, 0, 0}, FrameKind::kChecksum},
      {"path", ParserState::kFileMode, {'/', 'a'}, FrameKind::kPathText},
      {"TA in file mode", ParserState::kFileMode, le({{kTaCommand, 2}, {2, 2}, {0x4334, 2}}),
       FrameKind::kTa},
      {"failed", ParserState::kFailed, {1, 0}, FrameKind::kIgnored},
  };
  for (const FrameCase& test : cases) {
    EXPECT_EQ(read_frame(test.bytes, test.state, transfer).kind, test.kind) << test.name;
  }
}

TEST(QjvFrames, TheSumCountsAnOddByteAsAWord) {
  EXPECT_EQ(word_sum(std::vector<uint8_t>{0x01, 0x02, 0x03}), 0x0201u + 0x03u);
  EXPECT_EQ(word_sum(std::vector<uint8_t>(4, 0xFF)), 2u * 0xFFFF);
}

// The diag task's part: the host's bytes in, and the engine's replies and requests out.
class Engine : public testing::Test {
 protected:
  void SetUp() override {
    qjv_create_mutex();
    qjv_parse(ParseRequest::kStart);
    EXPECT_EQ(replies(), std::string(1, static_cast<char>(kReplyOk)));
  }

  void send(const std::vector<uint8_t>& bytes) {
    qjv_push_block(bytes);
    qjv_parse(ParseRequest::kLook);
  }
  void send(std::string_view text) { send(std::vector<uint8_t>(text.begin(), text.end())); }

  // The reply bytes since the last call; requests are kept for requests().
  std::string replies() {
    std::string bytes;
    while (auto work = host_diag::next_work()) {
      if (work->work == host_diag::Work::kUnframed) {
        bytes += work->bytes;
      } else {
        requests_.push_back(std::move(*work));
      }
    }
    return bytes;
  }

  std::vector<host_diag::Item> requests_;
};

std::string code(uint8_t value) { return std::string(1, static_cast<char>(value)); }

TEST_F(Engine, RefusesWhatTheModemCannotTakeYet) {
  send(le({{9, 2}}));
  EXPECT_EQ(replies(), code(186));
  send(first_frame(16, 1000, 276, 540));
  EXPECT_EQ(replies(), code(186));
  send(le({{kReset, 2}}));
  EXPECT_EQ(replies(), code(198));
  send(first_frame(16, 3, 9, 6));
  EXPECT_EQ(replies(), code(193));
  EXPECT_TRUE(requests_.empty());
}

// A port may hand over one frame in several reads: a refusal answers the frame once, when it is
// whole, and the rest of it is not taken for the host's next frame.
TEST_F(Engine, ARefusedFrameInPiecesIsAnsweredOnce) {
  struct Piecewise {
    std::vector<uint8_t> frame;
    size_t cut;
    uint8_t reply;
  };
  const Piecewise frames[] = {
      {le({{kTaCommand, 2}, {3, 2}, {0x4131, 2}}), 4, 188},
      {first_frame(21, 3, 9, 6), 12, 190},
      {first_frame(16, 1000, 276, 540), 300, 186},
  };
  for (const Piecewise& piecewise : frames) {
    const std::vector<uint8_t>& frame = piecewise.frame;
    send(std::vector<uint8_t>(frame.begin(), frame.begin() + piecewise.cut));
    EXPECT_EQ(replies(), "") << piecewise.reply;
    send(std::vector<uint8_t>(frame.begin() + piecewise.cut, frame.end()));
    EXPECT_EQ(replies(), code(piecewise.reply));
  }
  send(le({{kReset, 2}}));
  EXPECT_EQ(replies(), code(198));
}

TEST_F(Engine, KeepsHostPathsInsideTheFileSystem) {
  send(le({{kTaCommand, 2}, {2, 2}, {0x4330, 2}}));
  EXPECT_EQ(replies(), code(kReplyOk));
  for (const char* path : {"/../outside", "/a/../../b", ".."}) {
    send(path);
    send(le({{kTaCommand, 2}, {2, 2}, {0x4332, 2}}));
    EXPECT_EQ(replies(), code(183)) << path;
  }
  send("/inside/..x");
  send(le({{kTaCommand, 2}, {2, 2}, {0x4331, 2}}));
  EXPECT_EQ(replies(), "");
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].work, host_diag::Work::kLocal);
  EXPECT_EQ(requests_[0].bytes, std::string("\x4B\x3E\x25\x00\x00\x00/inside/..x", 17) + '\0');
}

TEST_F(Engine, APathOver254BytesFailsTheParser) {
  send(le({{kTaCommand, 2}, {2, 2}, {0x4330, 2}}));
  replies();
  send(std::string(200, 'a'));
  send(std::string(55, 'b'));
  EXPECT_EQ(replies(), code(191));
  send(le({{kTaCommand, 2}, {2, 2}, {0x4334, 2}}));
  EXPECT_EQ(replies(), "");
}

TEST_F(Engine, ABufferOverflowIsAnsweredAndForgotten) {
  send(std::vector<uint8_t>(2049, 0x01));
  EXPECT_EQ(replies(), code(186));
  send(le({{9, 2}}));
  EXPECT_EQ(replies(), code(186));
}

}  // namespace
}  // namespace fota::qjv
