#include "lwm2m/agent/hook_value.h"

#include <string>

#include "support/module_test.h"

namespace lwm2m::agent {
namespace {

TEST(HookValueTest, TextBecomesTheResourceType) {
  Value value;
  ASSERT_TRUE(hook_value(ResourceType::kBoolean, "0", value));
  EXPECT_EQ(value.view().boolean(), false) << "not true for being a non-empty text";
  ASSERT_TRUE(hook_value(ResourceType::kBoolean, "1", value));
  EXPECT_EQ(value.view().boolean(), true);
  EXPECT_FALSE(hook_value(ResourceType::kBoolean, "yes", value));

  ASSERT_TRUE(hook_value(ResourceType::kInteger, "-42", value));
  EXPECT_EQ(value.size(), 4u);
  EXPECT_EQ(value.view().integer(), -42);
  EXPECT_FALSE(hook_value(ResourceType::kInteger, "4294967296", value)) << "beyond 32 bits";
  EXPECT_FALSE(hook_value(ResourceType::kInteger, "12x", value));

  ASSERT_TRUE(hook_value(ResourceType::kFloat, "1.5", value));
  EXPECT_EQ(value.size(), 4u);
  EXPECT_EQ(value.view().real(), 1.5);

  ASSERT_TRUE(hook_value(ResourceType::kTime, "5000000000", value));
  EXPECT_EQ(value.size(), 8u);
  EXPECT_EQ(value.view().integer(), 5'000'000'000);

  ASSERT_TRUE(hook_value(ResourceType::kOpaque, "00FFa1", value));
  EXPECT_EQ(value.text(), std::string("\x00\xff\xa1", 3));
  EXPECT_FALSE(hook_value(ResourceType::kOpaque, "0F0", value));

  ASSERT_TRUE(hook_value(ResourceType::kString, std::string(255, 's'), value));
  EXPECT_EQ(value.size(), 255u);
  EXPECT_FALSE(hook_value(ResourceType::kString, std::string(256, 's'), value));
  EXPECT_FALSE(hook_value(ResourceType::kObjectLink, "3:0", value));
  EXPECT_FALSE(hook_value(ResourceType::kNone, "", value));
}

}  // namespace
}  // namespace lwm2m::agent
