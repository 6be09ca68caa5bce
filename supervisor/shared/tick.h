// Supervisor ticks: 1/1024 s raw ticks, milliseconds, and the 1 ms tick held by users.
#pragma once

#include <cstdint>

uint64_t supervisor_ticks_ms64();
uint32_t supervisor_ticks_ms32();
// The timer-interrupt function, run every 1 ms while the tick is held.
void supervisor_tick();
void supervisor_enable_tick();
void supervisor_disable_tick();
// Number of holders (for tests).
int supervisor_tick_hold_count();

// Waits ms milliseconds, running background work meanwhile; returns early when an
// exception becomes pending in the interpreter (it is raised at the next check).
void vl_hal_delay_ms(uint32_t ms);
