// Auto-reload: a file change (from the USB host or the web workflow) stops the running
// program and, after 750 ms without further changes, restarts it.
#pragma once

#include <cstdint>

enum supervisor_run_reason_t : uint8_t {
    RUN_REASON_STARTUP = 0,
    RUN_REASON_AUTO_RELOAD = 1,
    RUN_REASON_SUPERVISOR_RELOAD = 2,
    RUN_REASON_REPL_RELOAD = 3,
};

enum : uint32_t {
    AUTORELOAD_SUSPEND_REPL = 0x1,
    AUTORELOAD_SUSPEND_BLE = 0x2,
    AUTORELOAD_SUSPEND_USB = 0x4,
    AUTORELOAD_SUSPEND_WEB = 0x8,
};

void autoreload_enable();
void autoreload_disable();
bool autoreload_is_enabled();
void autoreload_suspend(uint32_t mask);
void autoreload_resume(uint32_t mask);
void autoreload_trigger();
bool autoreload_ready();
bool autoreload_pending();
void autoreload_reset();

// Records the reason and asks the main thread to stop the running program with the
// reload exception (at its next check). Callable from any thread.
void reload_initiate(supervisor_run_reason_t reason);
// A new VM instance starts: a request made before it does not apply to it.
void reload_forget_request();
supervisor_run_reason_t get_run_reason();
void set_run_reason(supervisor_run_reason_t reason);

// Milliseconds until autoreload_ready() can become true (0 when no trigger is stored or
// the quiet time has passed).
uint32_t autoreload_ms_until_ready();

// The quiet time after the last trigger, in milliseconds.
inline constexpr uint32_t AUTORELOAD_QUIET_MS = 750;
// The readiness rule on 32-bit millisecond stamps (elapsed time modulo 2^32, one less
// across a wrap).
bool autoreload_ready_at(uint32_t last_trigger, uint32_t now);
