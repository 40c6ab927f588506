#include "util/bytes.h"

#include <gmock/gmock.h>

namespace util {
namespace {

using testing::ElementsAre;

TEST(ByteReader, ReadsBothOrdersAndKeepsWhatAFailedReadWanted) {
  const uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0xFF, 0x07};
  ByteReader in(data);
  EXPECT_EQ(in.le16(), 0x0201);
  EXPECT_EQ(in.be24(), 0x030405u);
  EXPECT_EQ(in.le32(), std::nullopt);
  EXPECT_FALSE(in.skip(SIZE_MAX));
  EXPECT_EQ(in.be16(), 0xFF07);
  EXPECT_TRUE(in.empty());
}

TEST(ByteReader, AWordAtAnOffsetIsWholeOrMissing) {
  const uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x05};
  const std::pair<size_t, uint32_t> kCases[] = {
      {0, 0x04030201}, {1, 0x05040302}, {2, 7}, {5, 7}, {SIZE_MAX, 7}};
  for (const auto& [offset, word] : kCases) EXPECT_EQ(le32_at(data, offset, 7), word) << offset;
  static_assert(blocks_for(0, 4) == 0 && blocks_for(1, 4) == 1 && blocks_for(8, 4) == 2);
  static_assert(blocks_for(uint64_t{UINT32_MAX} + 1, 1u << 31) == 2, "no wrap at 32 bits");
}

TEST(ByteWriter, DropsEverythingFromTheFirstWriteThatDoesNotFit) {
  uint8_t buffer[6] = {};
  ByteWriter out(buffer);
  EXPECT_TRUE(out.be16(0x0102).le16(0x0304).ok());
  EXPECT_FALSE(out.be32(0xAAAAAAAA).u8(0xBB).ok());
  EXPECT_THAT(buffer, ElementsAre(1, 2, 4, 3, 0, 0));
  EXPECT_EQ(out.size(), 4u);
}

}  // namespace
}  // namespace util
