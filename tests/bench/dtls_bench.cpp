// What a DTLS handshake takes from OsHeap, and that it gives all of it back.
#include "bench/ratio.h"
#include "lwm2m/dtls/test_support.h"
#include "support/module.h"

namespace {

// Both roles run here, so one end alone needs about half of the peak.
void handshake_of_both_ends(benchmark::State& state) {
  support::run_in_module([&] {
    const size_t before = kvax::heap_usage().available;
    for (auto _ : state) {
      lwm2m::testing::DtlsEnd client, server;
      if (!connect(client, server)) return state.SkipWithError("no connection");
    }
    const kvax::HeapUsage after = kvax::heap_usage();
    if (after.available != before) return state.SkipWithError("OsHeap is not at its level");
    state.counters["peak_heap_bytes"] = static_cast<double>(before - after.least_available);
  });
}
BENCHMARK(handshake_of_both_ends)->Iterations(100);

}  // namespace

int main(int argc, char** argv) { return bench::run(argc, argv, {}); }
