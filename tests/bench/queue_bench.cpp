// What a hand-over between two tasks costs, against the host's own way of doing it.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "bench/ratio.h"
#include "kvax/os/queue.h"
#include "kvax/os/task.h"
#include "support/module.h"

namespace {

struct Message {
  uint32_t words[4];
};

// Each iteration is two hand-overs, a request out and its reply back. The caller sends nothing new
// until the reply has come, so a depth of 1 is enough for either queue.
void queue_round_trip(benchmark::State& state) {
  support::run_in_module([&] {
    kvax::Queue<Message> requests;
    kvax::Queue<Message> replies;
    const auto echo = [&] {
      while (const auto request = requests.receive()) replies.send(*request);
    };
    // Declared after the queues and the lambda, so it is destroyed before them, as its code refers
    // to all three.
    kvax::Task task;
    if (!requests.create("Requests", 1) || !replies.create("Replies", 1) ||
        !task.create({.name = "Echo", .priority = 100, .stack_size = 2048}, echo)) {
      return state.SkipWithError("no memory");
    }
    for (auto _ : state) {
      requests.send({});
      benchmark::DoNotOptimize(replies.receive());
    }
  });
}
BENCHMARK(queue_round_trip)->UseRealTime();

void condition_variable_round_trip(benchmark::State& state) {
  enum class Turn { kCaller, kEcho, kNobody } turn = Turn::kCaller;
  std::mutex mutex;
  std::condition_variable changed;
  const auto pass_to = [&](Turn next) {
    std::unique_lock lock(mutex);
    turn = next;
    lock.unlock();
    changed.notify_one();
  };
  const auto wait_while = [&](Turn other) {
    std::unique_lock lock(mutex);
    // The predicate looks at the turn itself, so a notification sent before this wait began is not
    // lost and a spurious wake-up goes back to waiting.
    changed.wait(lock, [&] { return turn != other; });
    return turn;
  };

  std::thread echo([&] {
    while (wait_while(Turn::kCaller) == Turn::kEcho) pass_to(Turn::kCaller);
  });
  for (auto _ : state) {
    pass_to(Turn::kEcho);
    wait_while(Turn::kEcho);
  }
  // After the loop the echo thread waits for the caller's turn to end. kNobody ends that wait
  // without equalling kEcho, so its loop stops; without this, join() would never return.
  pass_to(Turn::kNobody);
  echo.join();
}
BENCHMARK(condition_variable_round_trip)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench::run(argc, argv,
                    {{"A queue round trip between two tasks, against two host threads",
                      "queue_round_trip", "condition_variable_round_trip", 0.5}});
}
