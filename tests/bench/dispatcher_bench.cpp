// What the request dispatcher adds to a program's call, against the cheapest lock of the OS layer.
// The handler of the call measured does next to nothing, so the call is all dispatcher.
#include "bench/program_owner.h"
#include "bench/ratio.h"
#include "kvax/fs.h"
#include "kvax/fs/file.h"
#include "kvax/os/sync.h"
#include "pondrix/rm/dispatcher.h"
#include "records/fs.h"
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

  // A program's stat of a file some folders deep, whose path the firmware checks on the way.
  int32_t stat(const char* path, KVAX_FS_STAT* status) {
    fs::Stat request{.size = fs::kStat.kRequestSize, .path = path, .status = status};
    Response<int32_t> response{.size = fs::kStat.kResponseSize};
    KVAX_RM_REQUEST record{.size = sizeof record,
                           .owner = owner_,
                           .family = KVAX_RM_FAMILY_FS,
                           .subfamily = fs::kStat.subfamily,
                           .request = &request,
                           .response = &response};
    call(record);
    return response.result;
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

constexpr const char* kDeepFile = "mod/data/logs/day.txt";

void program_stat(benchmark::State& state) {
  support::run_in_module([&] {
    Caller caller;
    if (!caller.start()) return state.SkipWithError("no owner");
    kvax::fs::make_directories("mod/data/logs");
    kvax::fs::write_file(kDeepFile, std::string_view("a day"));
    KVAX_FS_STAT status;
    for (auto _ : state) benchmark::DoNotOptimize(caller.stat(kDeepFile, &status));
  });
}
BENCHMARK(program_stat);

void firmware_stat(benchmark::State& state) {
  support::run_in_module([&] {
    kvax::fs::make_directories("mod/data/logs");
    kvax::fs::write_file(kDeepFile, std::string_view("a day"));
    KVAX_FS_STAT status;
    for (auto _ : state) benchmark::DoNotOptimize(kvax_fs_stat(kDeepFile, &status));
  });
}
BENCHMARK(firmware_stat);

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
        "dispatched_call", "mutex_lock_and_unlock", 10},
       {"A program's stat, whose path the firmware checks for the secure storage, against the "
        "firmware's own",
        "program_stat", "firmware_stat", 8}});
}
