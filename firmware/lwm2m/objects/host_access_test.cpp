#include "lwm2m/objects/host_access.h"

#include "lwm2m/objects/objects_testing.h"

namespace lwm2m::objects {
namespace {

using testing::Objects;

class HostAccess : public Objects {
 protected:
  ReadResult read(const Path& path, bool open = false) {
    Value value;
    ResourceType type = ResourceType::kInvalid;
    const ReadResult result = varlo_lwm2m_read(client, path, value, &type, open);
    text = value.text();
    return result;
  }

  std::string text;
};

TEST_F(HostAccess, ReadsWritesAndExecutesOutsideTheClosedObjects) {
  install_server(1, 101, "coap://192.0.2.1:5683");
  start(Profile::kCustom);
  EXPECT_EQ(read({3, 0, 1}), ReadResult::kDone);
  EXPECT_EQ(text, "RK520C1-WW");
  EXPECT_EQ(read({3, 1, 1}), ReadResult::kNotFound);
  EXPECT_EQ(read({3, 0, 4}), ReadResult::kRefused) << "executable";
  EXPECT_EQ(read({3, 0, 30000}), ReadResult::kRefused) << "not defined";
  EXPECT_EQ(read({1, 1, 1}), ReadResult::kRefused);
  EXPECT_EQ(read({1, 1, 1}, true), ReadResult::kDone);

  EXPECT_EQ(varlo_lwm2m_write(client, {3, 0, 14}, ValueView("+01:00"), false), WriteResult::kDone);
  EXPECT_EQ(varlo_lwm2m_write(client, {3, 0, 14}, ValueView("+01:20"), false),
            WriteResult::kRefused);
  EXPECT_EQ(varlo_lwm2m_write(client, {1, 1, 1}, ValueView::of(int32_t{600}), false),
            WriteResult::kRefused);

  EXPECT_EQ(varlo_lwm2m_exec(client, {3, 0, 12}), ExecuteResult::kDone);
  EXPECT_EQ(varlo_lwm2m_exec(client, {3, 0, 1}), ExecuteResult::kRefused);
  EXPECT_EQ(varlo_lwm2m_exec(client, {1, 1, 8}), ExecuteResult::kRefused);
  EXPECT_EQ(varlo_lwm2m_read(nullptr, {3, 0, 1}, *std::make_unique<Value>(), nullptr),
            ReadResult::kRefused);
}

TEST_F(HostAccess, AForcedSecurityWriteRewritesOnlyTheStatusFile) {
  install_server(1, 101, "coap://192.0.2.1:5683");
  start(Profile::kCustom);
  const std::string_view status = "coap://192.0.2.7:5683XXXXX0";
  EXPECT_EQ(varlo_lwm2m_write(client, {0, 0, 0}, ValueView(status), false), WriteResult::kRefused);
  EXPECT_FALSE(ClientTest::exists("CUR/0_0_STS") &&
               read_file("CUR/0_0_STS").find("192.0.2.7") != std::string::npos);
  EXPECT_EQ(varlo_lwm2m_write(client, {0, 0, 0}, ValueView(status), true), WriteResult::kDone);
  bool found = false;
  for (const char* name : {"0_0_STS", "CUR/0_0_STS", "BST/0_0_STS", "DEF/0_0_STS"}) {
    found |=
        ClientTest::exists(name) && read_file(name).find("192.0.2.7:5683") != std::string::npos;
  }
  EXPECT_TRUE(found);
}

// What a host writes is saved with its instance and comes back at the next start, except a write
// that acts: the clock goes on from where it was set, and is not set back to that time.
TEST_F(HostAccess, SavedWritesComeBackExceptTheClock) {
  install_server(1, 101, "coap://192.0.2.1:5683");
  start(Profile::kCustom);
  Lwm2mClient_WriteToFileEnable(*client, true);
  const int64_t set_at = 1'800'000'000;
  const int64_t later = 3600;
  ASSERT_EQ(varlo_lwm2m_write(client, {3, 0, 14}, ValueView("+02:00"), false), WriteResult::kDone);
  ASSERT_EQ(varlo_lwm2m_write(client, {3, 0, 13}, ValueView::of(set_at), false),
            WriteResult::kDone);
  ASSERT_NE(read_file("CUR/3_0").find("13_0=1800000000"), std::string::npos);
  // Time goes on, and the zone changes without being saved.
  ASSERT_EQ(Lwm2mClient_Write(*client, {3, 0, 13}, ValueView::of(set_at + later)), Code::kChanged);
  ASSERT_EQ(Lwm2mClient_Write(*client, {3, 0, 14}, ValueView("+00:00")), Code::kChanged);

  EXPECT_EQ(Lwm2mClient_RestoreObjectValues(*client, "lwm2m/VLQ/CUR/3_0"), Result::kSuccess);
  EXPECT_EQ(read({3, 0, 14}), ReadResult::kDone);
  EXPECT_EQ(text, "+02:00");
  EXPECT_NEAR(read_number({3, 0, 13}), set_at + later, 2) << "the clock is not set back";
}

}  // namespace
}  // namespace lwm2m::objects
