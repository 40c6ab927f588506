// Real programs, from their start to their stop.
#include "kvax/os/heap.h"
#include "pondrix/rm/support.h"
#include "support/host_port.h"
#include "support/program_test.h"

namespace {

using support::eventually;
using support::Program;
using support::traced;

TEST(Programs, HelloGetsAnOwnerAndTraces) {
  const Program hello("hello");
  EXPECT_TRUE(eventually([] { return traced("QZ[00000004]:Hello from "); })) << support::trace();
}

TEST(Programs, EveryStartIsFreshAndAStopLeavesNothingBehind) {
  Program program("runtime_checks");
  program.expect_pass();
  EXPECT_TRUE(traced("]:100%n%s"));
  program.stop();

  const size_t level = kvax::heap_usage().available;
  program.restart();
  program.expect_pass();
  program.stop();
  EXPECT_EQ(kvax::heap_usage().available, level);
}

TEST(Programs, FilesStreamsAndListings) { Program("fs_checks").expect_pass(); }

TEST(Programs, OneServesAFamilyForAnotherAndForgedRequestsAreRefused) {
  Program server("route_server");
  server.expect_pass();
  Program client("route_client");
  client.expect_pass();
  EXPECT_TRUE(traced("kvax_rm_dispatcher_req_priv - kvax_data == NULL"));
  client.stop();
  server.stop();
}

TEST(Programs, OneCannotDeinitTheHardwareTimerOfAnother) {
  Program owner("timer_owner");
  ASSERT_TRUE(eventually([] { return traced("timer lent"); })) << support::trace();
  Program thief("timer_thief");
  thief.expect_pass();
  owner.expect_pass();
}

constexpr size_t kSerialBytes = 2000;
constexpr size_t kSerialBursts = 10;

void send_serial_bytes(support::HostPort& host, size_t opened) {
  ASSERT_TRUE(eventually([&] { return support::trace_count("serial open") == opened; }));
  std::string bytes;
  for (size_t i = 0; i < kSerialBytes; ++i) bytes.push_back(static_cast<char>(i));
  for (size_t burst = 0; burst < kSerialBursts; ++burst) {
    const size_t size = kSerialBytes / kSerialBursts;
    host.send(std::string_view(bytes).substr(burst * size, size));
  }
}

// The receiver answers one event at a time, so the events wait on the slots, and the ninth waits
// for a slot.
TEST(Programs, TwentyOverlappingEventsReachASlowReceiverOnAtMostEightSlots) {
  support::HostPort host("tty1");
  Program program("slow_receiver");
  send_serial_bytes(host, 1);
  program.expect_pass();
  program.stop();
  const auto no_dynamic_slot = [] { return pondrix::slot_usage().dynamic == 0; };
  ASSERT_TRUE(eventually(no_dynamic_slot));
  const size_t level = kvax::heap_usage().available;

  program.restart();
  send_serial_bytes(host, 2);
  program.expect_pass();
  const auto peak = pondrix::slot_usage().peak_dynamic;
  EXPECT_GT(peak, 0) << "the events did not overlap";
  EXPECT_LE(peak, pondrix::kMaxBusySlots - 3);
  program.stop();
  ASSERT_TRUE(eventually(no_dynamic_slot));
  EXPECT_EQ(kvax::heap_usage().available, level);
}

}  // namespace
