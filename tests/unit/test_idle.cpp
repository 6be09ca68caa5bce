// Idle and wake of the main thread.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <thread>

#include "hostos/hostos.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/tick.h"

namespace {

// Whole milliseconds, rounded down, so the difference between two readings can be off by almost
// one. The bounds in the tests below leave more room than that.
int64_t now_ms() {
    return hostos::uptime_ns() / 1000000;
}

// User plus system time of the calling thread alone. RUSAGE_THREAD is a Linux extension.
double thread_cpu_ms() {
    struct rusage ru;
    getrusage(RUSAGE_THREAD, &ru);
    return ru.ru_utime.tv_sec * 1e3 + ru.ru_utime.tv_usec / 1e3 + ru.ru_stime.tv_sec * 1e3 +
           ru.ru_stime.tv_usec / 1e3;
}

double process_cpu_ms() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec * 1e3 + ru.ru_utime.tv_usec / 1e3 + ru.ru_stime.tv_sec * 1e3 +
           ru.ru_stime.tv_usec / 1e3;
}

TEST(Idle, AWakeFromAnotherThreadEndsTheIdle) {
    port_init();
    // Ten seconds at 1024 ticks a second. It is only a backstop: if the wake had no effect, the
    // idle would still end and the upper bound on the wait would fail, instead of the test
    // hanging.
    port_interrupt_after_ticks(10 * 1024);
    std::thread waker([] {
        hostos::sleep_ms(50);
        port_wake_main_task();
    });
    const int64_t t0 = now_ms();
    port_idle_until_interrupt();
    const int64_t waited = now_ms() - t0;
    waker.join();
    EXPECT_GE(waited, 40);
    EXPECT_LT(waited, 1000);
}

TEST(Idle, TheEarliestRequestedDeadlineEndsTheIdle) {
    port_init();
    port_interrupt_after_ticks(5 * 1024);
    // 102 / 1024 s is 99.6 ms, hence the lower bound of 95.
    port_interrupt_after_ticks(102);  // about 100 ms
    port_interrupt_after_ticks(2 * 1024); // later than the one stored: ignored
    const int64_t t0 = now_ms();
    port_idle_until_interrupt();
    const int64_t waited = now_ms() - t0;
    EXPECT_GE(waited, 95);
    EXPECT_LT(waited, 1000);
}

TEST(Idle, AWakeBeforeTheIdleIsNotLost) {
    port_init();
    port_wake_main_task();
    port_interrupt_after_ticks(10 * 1024);
    const int64_t t0 = now_ms();
    port_idle_until_interrupt();
    EXPECT_LT(now_ms() - t0, 500);
}

TEST(Idle, AnIdleBoardUsesNoCpu) {
    port_init();
    // The baselines are read after port_init, so its own cost is not counted as idle time.
    const double thread0 = thread_cpu_ms();
    const double process0 = process_cpu_ms();
    const int64_t t0 = now_ms();
    port_interrupt_after_ticks(512);  // half a second
    port_idle_until_interrupt();
    const int64_t waited = now_ms() - t0;
    const double thread_used = thread_cpu_ms() - thread0;
    const double process_used = process_cpu_ms() - process0;
    EXPECT_GE(waited, 490);
    // A busy loop would use ~500 ms; a few wake-ups use well under one.
    EXPECT_LT(thread_used, 5.0) << "main thread CPU ms while idle";
    EXPECT_LT(process_used, 10.0) << "whole-process CPU ms while idle (the tick is off)";
}

TEST(Idle, TheHeldTickWakesTheMainThreadWithBackgroundWork) {
    port_init();
    // Work left over from before would make the pending check below pass without any tick.
    background_callback_run_all();
    supervisor_enable_tick();
    port_interrupt_after_ticks(5 * 1024);
    const int64_t t0 = now_ms();
    port_idle_until_interrupt();
    const int64_t waited = now_ms() - t0;
    EXPECT_LT(waited, 200) << "the 1 ms tick queues work and wakes the idle";
    // The tick may have fired between the wake and here; either way work is queued.
    hostos::sleep_ms(5);
    EXPECT_TRUE(background_callback_pending());
    supervisor_disable_tick();
    // The first run drains what the tick queued. The sleep lets a tick already under way finish,
    // and the second run takes what that one queued.
    background_callback_run_all();
    hostos::sleep_ms(5);
    background_callback_run_all();
    EXPECT_FALSE(background_callback_pending()) << "a stopped tick queues nothing";
}

} // namespace
