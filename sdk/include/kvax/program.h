// What every customer program defines, and how it traces.
#pragma once

#include "kvax/trace.h"

KVAX_BEGIN_DECLS

// Runs on a task of its own at every start. The program lives on after it has returned, until it
// is stopped. All callbacks run one after another on a second task.
void kvax_main(void);

KVAX_END_DECLS

// printf to the module's trace.
#define KVAX_LOG(...)                                                                        \
  kvax_trace_print(__FILE_NAME__, __LINE__, KVAX_TRACE_MODULE_GENERAL, KVAX_TRACE_LEVEL_LOG, \
                   __VA_ARGS__)
