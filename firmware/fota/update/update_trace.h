// The update trace: every line goes to the maker trace, whatever its level; the level only
// decides what the call gives back (1 when it is below the verbose level set at init).
#pragma once

#include <cstdint>

int kvax_fota_printfInit(uint16_t trace_speed, uint16_t verbose_level);
int kvax_fota_printf(uint32_t level, uint32_t unused, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The levels that the agents use.
inline constexpr uint32_t kFotaTraceStart = 0;
inline constexpr uint32_t kFotaTraceProgress = 1;
inline constexpr uint32_t kFotaTraceBlocks = 2;
