// What the request dispatcher adds to a program's call, against the cheapest lock of the OS layer.
// The handler of the call measured does next to nothing, so the call is all dispatcher.
#include "bench/program_owner.h"
#include "bench/ratio.h"
#include "kvax/os/sync.h"
#include "pondrix/rm/dispatcher.h"
#include "records/os.h"
#include "support/module.h"

namespace {

using namespace kvax::rm;

// A call as a program's library makes it, from a firmware task, which may use any owner.
class Caller {
 public:
  bool start() {
    owner_ = bench::new_program_owner();
    return owner_ != KVAX_RM_NO_OWNER;
  }

  int32_t tick_period() {
    request_.size = os::kTickPeriod.kRequestSize;
    response_.size = os::kTickPeriod.kResponseSize;
    KVAX_RM_REQUEST record{.size = sizeof record,
                           .owner = owner_,
                           .family = KVAX_RM_FAMILY_OS,
                           .subfamily = os::kTickPeriod.subfamily,
                           .request = &request_,
                           .response = &response_};
    return call(record);
  }

 private:
  static int32_t call(KVAX_RM_REQUEST& record) {
    return pondrix::kvax_rm_request_entry(EntryKind::kRequest, nullptr, &record);
  }

  OwnerId owner_ = KVAX_RM_NO_OWNER;
  BlankRequest<2> request_{};
  Response<float, 12> response_{};
};

void dispatched_call(benchmark::State& state) {
  support::run_in_module([&] {
    Caller caller;
    if (!caller.start()) return state.SkipWithError("no owner");
    for (auto _ : state) benchmark::DoNotOptimize(caller.tick_period());
  });
}
BENCHMARK(dispatched_call);

void mutex_lock_and_unlock(benchmark::State& state) {
  support::run_in_module([&] {
    kvax::Mutex mutex;
    if (!mutex.create("BenchMtx")) return state.SkipWithError("no mutex");
    for (auto _ : state) {
      mutex.lock();
      mutex.unlock();
    }
  });
}
BENCHMARK(mutex_lock_and_unlock);

}  // namespace

int main(int argc, char** argv) {
  return bench::run(
      argc, argv,
      {{"A program's call through the dispatcher, against a kvax mutex lock and unlock",
        "dispatched_call", "mutex_lock_and_unlock", 10}});
}
