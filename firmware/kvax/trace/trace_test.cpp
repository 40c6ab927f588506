#include "kvax/trace/trace.h"

#include "support/module_test.h"

KVAX_TRACE_SOURCE("trace_test", KVAX_TRACE_MODULE_NET);

namespace {

TEST(Trace, CarriesItsSourceLineSubsystemAndMask) {
  const int line = __LINE__ + 1;
  KVAX_TRACE_WARNING("cell %d of %s", 7, "many");
  EXPECT_THAT(support::trace(), ::testing::HasSubstr("9412/04 trace_test:" + std::to_string(line) +
                                                     " cell 7 of many\n"));
}

TEST(Trace, IsSwitchedByModule) {
  kvax_trace_disable(KVAX_TRACE_MODULE_NET);
  KVAX_TRACE_FATAL("muted");
  KVAX_TRACE_IN(KVAX_TRACE_MODULE_SMS, KVAX_TRACE_LEVEL_LOG, "other module");
  kvax_trace_enable(KVAX_TRACE_MODULE_NET);
  KVAX_TRACE_DEBUG("heard again");
  EXPECT_FALSE(support::traced("muted"));
  EXPECT_TRUE(support::traced("other module") && support::traced("heard again"));
}

TEST(Trace, RefusesUnknownModulesAndLevels) {
  const auto print = [](uint32_t module, uint32_t level) {
    return kvax_trace_print("trace_test", 1, module, level, "refused");
  };
  EXPECT_EQ(kvax_trace_enable(KVAX_TRACE_MODULE_COUNT), KVAX_SUCCESS);
  EXPECT_EQ(print(KVAX_TRACE_MODULE_COUNT, KVAX_TRACE_LEVEL_LOG), KVAX_BAD_ARGUMENT);
  EXPECT_EQ(print(KVAX_TRACE_MODULE_PSM, 0), KVAX_BAD_ARGUMENT);
  EXPECT_EQ(print(KVAX_TRACE_MODULE_PSM, 6), KVAX_BAD_ARGUMENT);
  kvax_trace_disable(KVAX_TRACE_MODULE_PSM);
  EXPECT_EQ(print(KVAX_TRACE_MODULE_PSM, 6), KVAX_SUCCESS);
  EXPECT_FALSE(support::traced("refused"));
}

}  // namespace
