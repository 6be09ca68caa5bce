/*
 * Checks the time arithmetic between three scales: OS ticks at 10000 per second, raw ticks at 1024
 * per second, and subticks, 32 to a raw tick. The first three tests feed fixed numbers to the
 * conversions, picked for truncation and 32-bit wrap. The last two use the running port: one
 * brackets a real sleep with clock reads, the other counts the holds on the tick timer, which must
 * return to zero.
 */
#include <gtest/gtest.h>

#include "hostos/hostos.h"
#include "ports/zephyr-br/supervisor/tick_math.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

namespace {

using namespace tick_math;

TEST(Ticks, UptimeToRawTicksAndSubticks) {
    struct Case {
        int64_t os_ticks;
        uint64_t raw;
        uint8_t sub;
    } cases[] = {
        {0, 0, 0},
        {1, 0, 3},            // 32768/10000 = 3.2768 subticks
        {3, 0, 9},            // 9.83
        {10, 1, 0},           // 32.768 subticks: the first whole raw tick
        {10000, 1024, 0},     // one second
        {15000, 1536, 0},     // 1.5 s
        {12345, 1264, 3},     // 40452.096 subticks -> 1264 * 32 + 4? see below
        {int64_t(10000) * 86400 * 365, uint64_t(1024) * 86400 * 365, 0}, // a year: no overflow
    };
    // The expected pair is derived from one truncated subtick count: the low 5 bits are the
    // subtick, the rest is the raw tick. For 15000 that is 49152 subticks, so 1536 and 0. Dividing
    // once keeps both halves consistent.
    for (const Case &c : cases) {
        int64_t expect_sub = c.os_ticks * 32768 / 10000;
        EXPECT_EQ(raw_ticks(c.os_ticks), uint64_t(expect_sub >> 5)) << c.os_ticks;
        EXPECT_EQ(subticks(c.os_ticks), uint8_t(expect_sub & 31)) << c.os_ticks;
        if (c.os_ticks != 12345) {
            EXPECT_EQ(raw_ticks(c.os_ticks), c.raw) << c.os_ticks;
            EXPECT_EQ(subticks(c.os_ticks), c.sub) << c.os_ticks;
        }
    }
    // 12345 OS ticks = 1.2345 s = 40452 subticks = 1264 raw ticks and 4 subticks.
    EXPECT_EQ(raw_ticks(12345), 1264u);
    EXPECT_EQ(subticks(12345), 4u);
}

TEST(Ticks, MillisecondsAndWrapOf32BitElapsedTime) {
    EXPECT_EQ(ms_from_raw(1024), 1000u);
    EXPECT_EQ(ms_from_raw(1), 0u);
    EXPECT_EQ(ms_from_raw(2), 1u);
    // 2^32 ms is about 49.7 days: the 32-bit stamp wraps, elapsed time does not.
    const uint64_t before_wrap = (uint64_t(1) << 32) - 100;
    const uint64_t after_wrap = (uint64_t(1) << 32) + 650;
    // Unsigned subtraction gives 650 - 4294967196 modulo 2^32 = 750, so one wrap between the
    // stamps does no harm.
    EXPECT_EQ(elapsed_ms32(uint32_t(before_wrap), uint32_t(after_wrap)), 750u);
    EXPECT_EQ(elapsed_ms32(5, 5), 0u);
}

TEST(Ticks, WaitConversionDoesNotWrapForLongWaits) {
    EXPECT_EQ(os_ticks_for_raw(1024), 10000);
    EXPECT_EQ(os_ticks_for_raw(1), 9);  // 10000/1024 = 9.77, truncated
    EXPECT_EQ(os_ticks_for_raw(0), 0);
    // 500 s: the 32-bit product 512000 * 10000 would wrap past 2^32.
    const uint32_t ticks = 500 * 1024;
    EXPECT_GT(uint64_t(ticks) * 10000, uint64_t(UINT32_MAX));
    EXPECT_EQ(os_ticks_for_raw(ticks), 500 * 10000);
    // The largest input gives about 4.19e10 OS ticks, so the result itself needs 64 bits, not only
    // the product.
    EXPECT_EQ(os_ticks_for_raw(UINT32_MAX), int64_t((uint64_t(UINT32_MAX) * 10000) >> 10));
}

TEST(Ticks, LiveTicksAdvanceWithTheClock) {
    // 0xff is no valid subtick, so the check against 32 proves that the call wrote the value.
    uint8_t sub = 0xff;
    const uint64_t t0 = port_get_raw_ticks(&sub);
    EXPECT_LT(sub, 32);
    const uint64_t ms0 = supervisor_ticks_ms64();
    hostos::sleep_ms(50);
    const uint64_t t1 = port_get_raw_ticks(nullptr);
    const uint64_t ms1 = supervisor_ticks_ms64();
    EXPECT_GE(t1 - t0, 50u);  // 50 ms is 51.2 raw ticks
    EXPECT_LT(t1 - t0, 400u);
    EXPECT_GE(ms1 - ms0, 49u);
    EXPECT_EQ(supervisor_ticks_ms32(), uint32_t(supervisor_ticks_ms64()));
}

TEST(Ticks, TickTimerRunsOnlyWhileHeld) {
    port_init();
    EXPECT_EQ(supervisor_tick_hold_count(), 0);
    supervisor_enable_tick();
    supervisor_enable_tick();
    EXPECT_EQ(supervisor_tick_hold_count(), 2);
    supervisor_disable_tick();
    EXPECT_EQ(supervisor_tick_hold_count(), 1);
    supervisor_disable_tick();
    supervisor_disable_tick();  // never below zero
    EXPECT_EQ(supervisor_tick_hold_count(), 0);
}

} // namespace
