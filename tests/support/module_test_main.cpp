

/*
 * Hands each isolated test to the module as a task, after enabling traces.
 */
#include "kvax/trace.h"
#include "support/isolation.h"
#include "support/module.h"

int main(int argc, char** argv) {
  return support::run_isolated_tests(argc, argv, [](const std::function<void()>& test) {
    kvax_trace_enable_all();
    support::run_in_module(test);
  });
}
