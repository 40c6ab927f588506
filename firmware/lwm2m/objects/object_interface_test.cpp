#include "lwm2m/objects/object_interface.h"

#include "lwm2m/agent/task_table.h"
#include "lwm2m/objects/objects_testing.h"

namespace lwm2m::objects {
namespace {

using testing::Objects;

constexpr int32_t kTank = 30001;

class ObjectInterface : public Objects {
 protected:
  void SetUp() override {
    start(Profile::kVarlo);
    ASSERT_NE(agent::client_config(), nullptr);
    agent::set_client(client);
  }
  void TearDown() override {
    agent::set_client(nullptr);
    agent::release_agent_record();
    Objects::TearDown();
  }
};

TEST_F(ObjectInterface, KeepsLimitsAndKindsAsFirstGiven) {
  EXPECT_EQ(varlo_lwm2m_mgmt_get_object_data(client, 0, kCreate), nullptr);
  EXPECT_EQ(varlo_lwm2m_mgmt_get_object_data(client, 0xFFFF, kCreate), nullptr);
  EXPECT_EQ(varlo_lwm2m_mgmt_get_object_data(client, kTank, kLookUp), nullptr);
  ObjectData* tank =
      varlo_lwm2m_mgmt_get_object_data(client, kTank, kCreate, 2, ObjectKind::kDynamic);
  ASSERT_NE(tank, nullptr);
  EXPECT_EQ(tank->instance_limit, 2u);
  EXPECT_EQ(varlo_lwm2m_mgmt_get_object_data(nullptr, kTank, kLookUp), tank)
      << "the calling agent's client";

  size_t count = 0;
  EXPECT_NE(varlo_lwm2m_mgmt_get_instance_data(client, kTank, 0, &count, kCreate), nullptr);
  EXPECT_NE(varlo_lwm2m_mgmt_get_instance_data(client, kTank, 4, &count, kCreate), nullptr);
  EXPECT_EQ(varlo_lwm2m_mgmt_get_instance_data(client, kTank, 5, &count, kCreate), nullptr);
  EXPECT_EQ(count, 2u);
  EXPECT_TRUE(support::traced("Instances limit reached"));

  varlo_lwm2m_mgmt_get_object_data(client, kTank, kLookUp, 1, ObjectKind::kVendor);
  EXPECT_EQ(tank->instance_limit, 2u) << "not below the instances present";
  EXPECT_EQ(tank->kind, ObjectKind::kDynamic);
  EXPECT_TRUE(support::traced("already defined as 2"));

  const ResourceDefinitionRecord level{.id = 0, .type = ResourceType::kInteger};
  EXPECT_EQ(varlo_lwm2m_mgmt_define_resource(client, kTank, {.id = -1}, kCreate), nullptr);
  ResourceDefinitionRecord* defined =
      varlo_lwm2m_mgmt_define_resource(client, kTank, level, kCreate);
  ASSERT_NE(defined, nullptr);
  EXPECT_EQ(varlo_lwm2m_mgmt_define_resource(client, kTank, {.id = 0}, kCreate), defined);
}

Result count_deletion(Lwm2mClient&, const Path&);
int deletions = 0;
Result count_deletion(Lwm2mClient&, const Path&) {
  ++deletions;
  return Result::kSuccess;
}

TEST_F(ObjectInterface, RemovesAnInstanceFromTheCoreOnce) {
  deletions = 0;
  ASSERT_NE(varlo_lwm2m_mgmt_get_instance_data(client, kTank, 0, nullptr, kCreate), nullptr);
  ASSERT_NE(varlo_lwm2m_mgmt_get_instance_data(client, kTank, 1, nullptr, kCreate), nullptr);
  varlo_lwm2m_mgmt_remove_instance(client, count_deletion, kTank, 0);
  varlo_lwm2m_mgmt_remove_instance(client, count_deletion, kTank, 0);
  EXPECT_EQ(deletions, 1);
  varlo_lwm2m_mgmt_remove_object(client, count_deletion, kTank);
  EXPECT_EQ(deletions, 2);
  EXPECT_EQ(varlo_lwm2m_mgmt_get_object_data(client, kTank, kLookUp), nullptr);
}

TEST_F(ObjectInterface, MakesARegisteredInstanceAgain) {
  // The Device object registered its creation when the agent declared it.
  ASSERT_EQ(Lwm2mClient_DeleteObjectInstance(*client, {kDeviceObject, 0}), Result::kSuccess);
  varlo_lwm2m_mgmt_remove_instance(client, nullptr, kDeviceObject, 0);
  EXPECT_TRUE(create_registered_instance(*client, {kDeviceObject, 0, 13}));
  EXPECT_TRUE(exists({kDeviceObject, 0, 13})) << "with its optional resources";
  EXPECT_FALSE(create_registered_instance(*client, {kDeviceObject, 1}))
      << "a single-instance object";

  EXPECT_EQ(varlo_lwm2m_call_object_handler(client, nullptr, 3, 0), -1);
  EXPECT_EQ(varlo_lwm2m_call_object_handler(client, agent::find_init_fn(nullptr, 3), 3, 0xFFFF),
            -1);
  EXPECT_EQ(varlo_lwm2m_call_object_handler(nullptr, agent::find_init_fn(nullptr, 3), 3, 0), -1);
}

TEST(ApplicationContext, ResetKeepsTheFormatsAndThePollTime) {
  AppContext* context = varlo_lwm2m_static_create_app_context();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->fallback_format, ContentType::kTlv);
  context->default_format = ContentType::kText;
  context->last_poll_s = 77;
  context->slot_b = 5;
  context->text[1] = 'x';
  ASSERT_EQ(context->blob.set_text("scratch"), Code::kContent);
  EXPECT_EQ(varlo_lwm2m_static_reset_tmp(context), 0);
  EXPECT_EQ(context->slot_b, 0u);
  EXPECT_EQ(context->text[1], 0);
  EXPECT_TRUE(context->blob.empty());
  EXPECT_EQ(context->default_format, ContentType::kText);
  EXPECT_EQ(context->last_poll_s, 77);
  varlo_lwm2m_static_free_app_context(context);
  EXPECT_EQ(varlo_lwm2m_static_reset_tmp(nullptr), -1);
}

TEST(ResourceTypeSize, FixedSizesAndDeclaredOnes) {
  struct Case {
    ResourceType type;
    size_t declared;
    size_t size;
  };
  constexpr Case kCases[] = {
      {ResourceType::kInteger, 0, 4}, {ResourceType::kBoolean, 0, 4}, {ResourceType::kFloat, 0, 4},
      {ResourceType::kFloat, 8, 8},   {ResourceType::kTime, 0, 8},    {ResourceType::kString, 0, 0},
      {ResourceType::kOpaque, 0, 0},  {ResourceType::kInvalid, 0, 0},
  };
  for (const Case& one : kCases) {
    EXPECT_EQ(getResourceTypeSize(one.type, one.declared), one.size) << static_cast<int>(one.type);
  }
  EXPECT_TRUE(support::traced("getResourceTypeSize: invalid type 0"));
}

}  // namespace
}  // namespace lwm2m::objects
