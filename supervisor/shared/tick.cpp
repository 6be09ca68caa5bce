/*
 * Converts the port's raw ticks of 1/1024 s into milliseconds, keeps the periodic tick running
 * while it has holders, and provides a delay that runs background work. The tick itself only
 * notifies the filesystem and queues a callback, which does the longer filesystem work outside the
 * tick function.
 */
#include "supervisor/shared/tick.h"

#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/filesystem.h"
#include "py/vlstate.h"

namespace {
background_callback_t tick_callback;
int tick_enable_count = 0;

void supervisor_background_tick(void *) {
    // The display refresh joins here with the display drivers.
    filesystem_background();
}
} // namespace

uint64_t supervisor_ticks_ms64() {
    // 2048 raw ticks are two seconds: 2048 * 1000 / 1024 = 2000.
    return port_get_raw_ticks(nullptr) * 1000 / 1024;
}

uint32_t supervisor_ticks_ms32() {
    return uint32_t(supervisor_ticks_ms64());
}

void supervisor_tick() {
    filesystem_tick();
    background_callback_add(&tick_callback, supervisor_background_tick, nullptr);
}

void supervisor_enable_tick() {
    common_hal_mcu_disable_interrupts();
    // Only the first holder starts the timer and only the last one stops it; interrupts are off so
    // that count and timer change together.
    if (tick_enable_count++ == 0) {
        port_enable_tick();
    }
    common_hal_mcu_enable_interrupts();
}

void supervisor_disable_tick() {
    common_hal_mcu_disable_interrupts();
    if (tick_enable_count > 0 && --tick_enable_count == 0) {
        port_disable_tick();
    }
    common_hal_mcu_enable_interrupts();
}

int supervisor_tick_hold_count() {
    return tick_enable_count;
}

namespace {
uint64_t now_subticks() {
    uint8_t sub = 0;
    const uint64_t ticks = port_get_raw_ticks(&sub);
    // A raw tick has 32 subticks, so the result counts 1/32768 s.
    return (ticks << 5) | sub;
}
} // namespace

void vl_hal_delay_ms(uint32_t ms) {
    // 10 ms becomes 327 subticks: ten whole raw ticks of sleep, with the last 7 subticks polled.
    const uint64_t end = now_subticks() + uint64_t(ms) * 32768 / 1000;
    for (;;) {
        if (VL_STATE_THREAD(vl_pending_exception) != VL_OBJ_NULL) {
            return;
        }
        background_callback_run_all();
        if (VL_STATE_THREAD(vl_pending_exception) != VL_OBJ_NULL) {
            return;
        }
        const uint64_t now = now_subticks();
        if (now >= end) {
            return;
        }
        const uint64_t remaining = end - now;
        if (remaining >= 32) {
            // Sleep in whole raw ticks; a queued callback or an interrupt wakes earlier.
            port_interrupt_after_ticks(uint32_t(remaining >> 5));
            port_idle_until_interrupt();
        }
    }
}
