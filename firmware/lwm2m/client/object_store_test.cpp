#include "lwm2m/client/object_store.h"

#include <gtest/gtest.h>

#include "lwm2m/client/core.h"
#include "lwm2m/client/testing.h"

namespace lwm2m {
namespace {

constexpr int32_t kTank = 30001;

Lwm2mResourceDefinition definition(ResourceType type, Multiplicity instances) {
  Lwm2mResourceDefinition resource;
  resource.id = 0;
  resource.type = type;
  resource.instances = instances;
  return resource;
}

util::Bytes bytes(std::string_view text) { return util::as_bytes(text); }

class ObjectStoreTest : public kvax::testing::LeakCheckedTest {
 protected:
  void TearDown() override {
    store.clear();
    LeakCheckedTest::TearDown();
  }

  ObjectStore store;
};

TEST_F(ObjectStoreTest, InstancesTakeTheSmallestFreeIdWithinTheLimit) {
  EXPECT_EQ(store.create_instance(kTank, kNoId, 3), 0);
  EXPECT_EQ(store.create_instance(kTank, 2, 3), 2);
  EXPECT_EQ(store.create_instance(kTank, 2, 3), kNoId);
  EXPECT_EQ(store.last_result(), StoreCode::kNotAllowed);
  EXPECT_EQ(store.create_instance(kTank, kNoId, 3), 1);
  EXPECT_EQ(store.create_instance(kTank, kNoId, 3), kNoId);
  EXPECT_TRUE(support::traced("already contains a maximum number of instances"));
  EXPECT_EQ(store.count({kTank}), 3u);
  EXPECT_EQ(store.next_id({kTank}, 0), 1);
  EXPECT_EQ(store.next_id({kTank}, 2), kNoId);
}

TEST_F(ObjectStoreTest, ResourcesStartWithTheirDefaults) {
  ASSERT_EQ(store.create_instance(kTank, 0, 1), 0);
  EXPECT_EQ(store.create_resource(nullptr, {kTank, 0, 9}), kNoId);
  EXPECT_TRUE(support::traced("No definition for object ID 30001 Resource ID 9"));
  const auto single = definition(ResourceType::kInteger, kMandatory);
  ASSERT_EQ(store.create_resource(&single, {kTank, 0, 0}), 0);
  ASSERT_TRUE(store.get_value({kTank, 0, 0, 0}));
  EXPECT_EQ(store.get_value({kTank, 0, 0, 0})->integer(), 0);
  const auto optional_many = definition(ResourceType::kString, {0, 8});
  ASSERT_EQ(store.create_resource(&optional_many, {kTank, 0, 1}), 1);
  EXPECT_EQ(store.count({kTank, 0, 1}), 0u) << "its instances come with their first writes";
}

TEST_F(ObjectStoreTest, ValuesNeedTheirResourceAndFitTheirSize) {
  bool changed = false;
  const auto resource = definition(ResourceType::kOpaque, {0, 4});
  EXPECT_EQ(store.set_value({kTank, 0, 0, 0}, 2, 0, bytes("ab"), changed), -1);
  EXPECT_TRUE(support::traced("Failed to lookup object 30001\n"));
  ASSERT_EQ(store.create_instance(kTank, 0, 1), 0);
  EXPECT_EQ(store.set_value({kTank, 1, 0, 0}, 2, 0, bytes("ab"), changed), -1);
  EXPECT_TRUE(support::traced("Failed to lookup object 30001 instance 1\n"));
  EXPECT_EQ(store.set_value({kTank, 0, 0, 0}, 2, 0, bytes("ab"), changed), -1);
  EXPECT_TRUE(support::traced("Failed to lookup object 30001 instance 0 resource 0"));
  EXPECT_EQ(store.last_result(), StoreCode::kNotFound);
  ASSERT_EQ(store.create_resource(&resource, {kTank, 0, 0}), 0);

  const Path item{kTank, 0, 0, 2};
  EXPECT_EQ(store.set_value(item, 4, 1, bytes("ab"), changed), 2);
  EXPECT_TRUE(changed);
  EXPECT_EQ(store.get_value(item)->bytes().size(), 4u) << "zeroed to the total size";
  EXPECT_EQ(store.set_value(item, 4, 1, bytes("ab"), changed), 2);
  EXPECT_FALSE(changed) << "the same bytes again";
  EXPECT_EQ(store.set_value(item, 4, 3, bytes("ab"), changed), -1);
  EXPECT_EQ(store.last_result(), StoreCode::kBadRequest);
  EXPECT_EQ(store.remove(item), 0);
  EXPECT_EQ(store.remove(item), -1);
  EXPECT_FALSE(store.get_value(item));
}

}  // namespace
}  // namespace lwm2m
