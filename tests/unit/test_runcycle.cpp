// Supervisor services of the run cycle: auto-reload timing and suspension, boot-output
// capture, cooked console output, safe mode, delays, ticks and the next-code record.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "console_capture.h"
#include "main.h"
#include "py/misc.h"
#include "py/vlstate.h"
#include "shared-module/supervisor/__init__.h"
#include "supervisor/port.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/tick.h"

namespace {

using std::chrono::milliseconds;

struct AutoReloadFixture : ::testing::Test {
    void SetUp() override {
        autoreload_resume(0xff);
        autoreload_enable();
        set_run_reason(RUN_REASON_STARTUP);
    }
    void TearDown() override {
        autoreload_disable();
        autoreload_reset();
        autoreload_resume(0xff);
    }
};

TEST(AutoReload, ReadinessRuleOnMillisecondStamps) {
    struct Case {
        uint32_t last, now;
        bool ready;
    } cases[] = {
        {1000, 1000, false},     {1000, 1750, false},      {1000, 1751, true},
        {1, 751, false},         {1, 752, true},
        // Across the 32-bit wrap the stamp skipped 0, so one less has passed.
        {0xFFFFFF00u, 494, false}, {0xFFFFFF00u, 495, false}, {0xFFFFFF00u, 496, true},
        // A trigger at ms 0 is stored as 1; at ms 0 nothing has passed.
        {1, 0, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(autoreload_ready_at(c.last, c.now), c.ready) << c.last << " -> " << c.now;
    }
}

TEST_F(AutoReloadFixture, TriggersMoveTheDeadlineAndOnlyTheFirstStartsTheReload) {
    autoreload_trigger();
    EXPECT_TRUE(autoreload_pending());
    EXPECT_EQ(get_run_reason(), RUN_REASON_AUTO_RELOAD);
    EXPECT_FALSE(autoreload_ready());
    EXPECT_GE(autoreload_ms_until_ready(), 740u);
    // Three triggers 500 ms apart: one reload, ready 750 ms after the third.
    set_run_reason(RUN_REASON_STARTUP);
    for (int i = 0; i < 2; i++) {
        std::this_thread::sleep_for(milliseconds(500));
        EXPECT_FALSE(autoreload_ready());
        autoreload_trigger();
    }
    EXPECT_EQ(get_run_reason(), RUN_REASON_STARTUP) << "later triggers only move the timestamp";
    const auto third = std::chrono::steady_clock::now();
    while (!autoreload_ready()) {
        std::this_thread::sleep_for(milliseconds(5));
        ASSERT_LT(std::chrono::steady_clock::now() - third, milliseconds(1500));
    }
    const auto waited = std::chrono::steady_clock::now() - third;
    EXPECT_GE(waited, milliseconds(745));
    EXPECT_LT(waited, milliseconds(900));
    EXPECT_EQ(autoreload_ms_until_ready(), 0u);
    autoreload_reset();
    EXPECT_FALSE(autoreload_pending());
    EXPECT_FALSE(autoreload_ready());
}

TEST_F(AutoReloadFixture, SuspendBitsAndDisableIgnoreTriggers) {
    for (uint32_t bit : {AUTORELOAD_SUSPEND_REPL, AUTORELOAD_SUSPEND_BLE, AUTORELOAD_SUSPEND_USB,
                         AUTORELOAD_SUSPEND_WEB}) {
        autoreload_suspend(bit);
        autoreload_trigger();
        EXPECT_FALSE(autoreload_pending()) << bit;
        autoreload_resume(bit);
        // The ignored trigger stays ignored once the bit is cleared.
        EXPECT_FALSE(autoreload_pending()) << bit;
    }
    // Two reasons at once: clearing one leaves the other in force.
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL | AUTORELOAD_SUSPEND_USB);
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);
    autoreload_trigger();
    EXPECT_FALSE(autoreload_pending());
    autoreload_resume(AUTORELOAD_SUSPEND_USB);

    // A pending reload is not ready while suspended, even after the quiet time.
    autoreload_trigger();
    ASSERT_TRUE(autoreload_pending());
    autoreload_suspend(AUTORELOAD_SUSPEND_USB);
    std::this_thread::sleep_for(milliseconds(800));
    EXPECT_FALSE(autoreload_ready());
    autoreload_resume(AUTORELOAD_SUSPEND_USB);
    EXPECT_TRUE(autoreload_ready());
    autoreload_reset();

    autoreload_disable();
    EXPECT_FALSE(autoreload_is_enabled());
    autoreload_trigger();
    EXPECT_FALSE(autoreload_pending());
    // Enabling clears a stored trigger.
    autoreload_enable();
    autoreload_trigger();
    autoreload_enable();
    EXPECT_FALSE(autoreload_pending());
}

TEST(Reload, ARequestFromAnotherThreadReachesTheInterpreterOnlyThroughTheMainThread) {
    port_heap_init();
    // A reload object left from an instance that is gone.
    static vl_obj_base_t stale;
    VL_STATE_VM(vl_reload_exception) = reinterpret_cast<vl_obj_exception_t *>(&stale);
    VL_STATE_THREAD(vl_pending_exception) = VL_OBJ_NULL;
    std::thread usb([] { reload_initiate(RUN_REASON_AUTO_RELOAD); });
    usb.join();
    EXPECT_EQ(get_run_reason(), RUN_REASON_AUTO_RELOAD);
    EXPECT_EQ(VL_STATE_THREAD(vl_pending_exception), VL_OBJ_NULL) << "the other thread wrote nothing";
    EXPECT_TRUE(background_callback_pending()) << "the main thread is asked instead";
    background_callback_run_all();
    // No VM instance runs: the request is dropped, nothing stale is raised later.
    EXPECT_EQ(VL_STATE_THREAD(vl_pending_exception), VL_OBJ_NULL);
    VL_STATE_VM(vl_reload_exception) = nullptr;
    set_run_reason(RUN_REASON_STARTUP);
}

TEST(BootOutput, CaptureKeepsAtMost512BytesEndingWithTheNote) {
    const std::string note = "[truncated due to length]\n";
    struct Case {
        size_t first, second; // two writes of these sizes
        bool truncated;
    } cases[] = {
        {100, 100, false}, {486, 0, false}, {480, 6, false}, {487, 0, true}, {480, 7, true},
        {300, 300, true},  {1000, 0, true}, {0, 2000, true},
    };
    for (const Case &c : cases) {
        static char buf[SERIAL_BOOT_OUTPUT_MAX];
        vstr_t text;
        vstr_init_fixed_buf(&text, sizeof buf, buf);
        boot_output = &text;
        const std::string a(c.first, 'a'), b(c.second, 'b');
        vl_hal_stdout_tx_strn(a.data(), a.size());
        vl_hal_stdout_tx_strn(b.data(), b.size());
        const std::string got(text.buf, text.len);
        if (c.truncated) {
            EXPECT_EQ(got.size(), 512u) << c.first << "+" << c.second;
            EXPECT_EQ(got.substr(486), note);
            EXPECT_EQ(got.substr(0, 486), (a + b).substr(0, 486));
            EXPECT_EQ(boot_output, nullptr) << "capturing stops";
            // Later output is not captured.
            vl_hal_stdout_tx_strn("more", 4);
            EXPECT_EQ(text.len, 512u);
        } else {
            EXPECT_EQ(got, a + b);
            EXPECT_EQ(boot_output, &text);
        }
        boot_output = nullptr;
    }
}

TEST(Console, CookedOutputAddsCrOnlyBeforeBareLineFeeds) {
    ConsoleCapture console;
    struct Case {
        std::vector<std::string> writes;
        std::string out;
    } cases[] = {
        {{"a\nb\n"}, "a\r\nb\r\n"},
        {{"a\r\nb"}, "a\r\nb"},
        {{"\n\n"}, "\r\n\r\n"},
        {{"x\r", "\ny"}, "x\r\ny"},   // the CR ended the previous write
        {{"x", "\n"}, "x\r\n"},
        {{"\r\r\n"}, "\r\r\n"},
    };
    for (const Case &c : cases) {
        vl_hal_stdout_tx_strn_cooked("#", 1);
        for (const std::string &w : c.writes) {
            vl_hal_stdout_tx_strn_cooked(w.data(), w.size());
        }
        EXPECT_EQ(console.read(), "#" + c.out);
    }
}

TEST(SafeMode, MessagesNameTheReason) {
    ConsoleCapture console;
    struct Case {
        safe_mode_t reason;
        const char *contains;
    } cases[] = {
        {SAFE_MODE_NO_BRINDLE, "could not find or create its internal drive."},
        {SAFE_MODE_USER, "You pressed the boot button at start up."},
        {SAFE_MODE_PROGRAMMATIC, "boot into safe mode."},
        {SAFE_MODE_NLR_JUMP_FAIL, "Brindle core code crashed hard. Whoops!\r\nNLR jump failed."},
        {SAFE_MODE_NO_HEAP, "crashed hard. Whoops!\r\nNot enough memory for the heap."},
        {SAFE_MODE_GC_ALLOC_OUTSIDE_VM, "Heap allocation when VM not running."},
        {safe_mode_t(40), "crashed hard. Whoops!\r\nUnknown reason."},
    };
    for (const Case &c : cases) {
        print_safe_mode_message(c.reason);
        const std::string out = console.read();
        EXPECT_EQ(out.rfind("\r\nYou are in safe mode because:\r\n", 0), 0u) << out;
        EXPECT_NE(out.find(c.contains), std::string::npos) << int(c.reason) << ": " << out;
        const std::string tail = "\r\nPress reset to exit safe mode.\r\n";
        EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    }
    print_safe_mode_message(SAFE_MODE_NONE);
    EXPECT_EQ(console.read(100), "");
}

// This board keeps no word across a reset, so a reset into safe mode would start normally,
// meet the same fault again and reset for ever: the board stays in safe mode in the
// current start instead, says why on the console and waits. Each case runs in a child
// process, since the call never returns; a child that exits has reset.
TEST(SafeMode, WithoutASavedWordTheBoardStaysInSafeModeInsteadOfResettingForEver) {
    ConsoleCapture console;
    struct Case {
        safe_mode_t current, reason;
        bool resets;
        const char *says; // on the console, nullptr for nothing
    } cases[] = {
        {SAFE_MODE_NONE, SAFE_MODE_NO_HEAP, false, "crashed hard. Whoops!\r\nNot enough memory for the heap."},
        {SAFE_MODE_NONE, SAFE_MODE_NLR_JUMP_FAIL, false, "NLR jump failed. Likely memory corruption."},
        {SAFE_MODE_NONE, SAFE_MODE_GC_ALLOC_OUTSIDE_VM, false, "Heap allocation when VM not running."},
        // Already in safe mode: it stops too, with nothing on the console.
        {SAFE_MODE_USER, SAFE_MODE_NO_HEAP, false, nullptr},
        // A plain reset needs no saved word and still resets.
        {SAFE_MODE_NONE, SAFE_MODE_NONE, true, nullptr},
    };
    for (const Case &c : cases) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            set_safe_mode(c.current);
            reset_into_safe_mode(c.reason);
        }
        int status = 0;
        pid_t done = 0;
        const auto end = std::chrono::steady_clock::now() + milliseconds(c.resets ? 10000 : 400);
        while (done == 0 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(milliseconds(10));
            done = waitpid(child, &status, WNOHANG);
        }
        EXPECT_EQ(done == child, c.resets) << int(c.current) << " -> " << int(c.reason);
        if (done == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        const std::string out = console.read(c.says != nullptr ? 2000 : 100);
        if (c.says == nullptr) {
            EXPECT_EQ(out, "") << int(c.reason);
        } else {
            EXPECT_EQ(out.rfind("\r\nYou are in safe mode because:\r\n", 0), 0u) << out;
            EXPECT_NE(out.find(c.says), std::string::npos) << int(c.reason) << ": " << out;
        }
    }
    set_safe_mode(SAFE_MODE_NONE);
}

TEST(SafeMode, StartUpWindowWaitsOneSecondOnlyAfterTheListedResets) {
    port_heap_init();
    for (int reason : {0, 2, 4, 6}) {
        safe_mode_set_reset_reason_for_tests(reason);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(wait_for_safe_mode_reset(), SAFE_MODE_NONE);
        const auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_GE(took, milliseconds(995)) << reason;
        EXPECT_LT(took, milliseconds(1200)) << reason;
    }
    for (int reason : {1, 3, 5}) {
        safe_mode_set_reset_reason_for_tests(reason);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(wait_for_safe_mode_reset(), SAFE_MODE_NONE);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, milliseconds(50)) << reason;
    }
    safe_mode_set_reset_reason_for_tests(6);
}

double cpu_seconds() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TEST(Delay, SleepsWithoutCpuAndEndsEarlyOnAPendingException) {
    port_heap_init();
    const double cpu0 = cpu_seconds();
    auto t0 = std::chrono::steady_clock::now();
    vl_hal_delay_ms(300);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, milliseconds(299));
    EXPECT_LT(took, milliseconds(400));
    EXPECT_LT(cpu_seconds() - cpu0, 0.03) << "the delay sleeps";

    // Another context makes an exception pending: the delay ends soon after.
    static vl_obj_base_t fake_exception;
    std::thread other([] {
        std::this_thread::sleep_for(milliseconds(50));
        __atomic_store_n(&VL_STATE_THREAD(vl_pending_exception), vl_obj_from_ptr(&fake_exception), __ATOMIC_SEQ_CST);
        port_wake_main_task();
    });
    t0 = std::chrono::steady_clock::now();
    vl_hal_delay_ms(2000);
    took = std::chrono::steady_clock::now() - t0;
    other.join();
    EXPECT_LT(took, milliseconds(300));
    VL_STATE_THREAD(vl_pending_exception) = VL_OBJ_NULL;
}

TEST(Ticks, SupervisorTicksMsStartsJustBelowTheWrap) {
    port_heap_init();
    const vl_int_t t = shared_module_supervisor_ticks_ms();
    // 2^29 - 65536 at start; the test process has run for a moment only.
    EXPECT_GE(t, 536805376);
    EXPECT_LT(t, 536805376 + 60000);
}

TEST(NextCode, RecordLivesInOneOuterHeapBlock) {
    port_heap_init();
    const size_t used0 = port_heap_used();
    ASSERT_TRUE(shared_module_supervisor_set_next_code_file("other.py", 8, "/lib", 4, 0x05));
    ASSERT_NE(next_code_configuration, nullptr);
    EXPECT_STREQ(next_code_configuration->filename, "other.py");
    EXPECT_STREQ(next_code_configuration->working_directory, "/lib");
    EXPECT_EQ(next_code_configuration->options, 0x05 | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET);
    // The texts follow the record in the same block.
    const char *base = reinterpret_cast<const char *>(next_code_configuration);
    EXPECT_EQ(next_code_configuration->filename, base + sizeof(supervisor_next_code_info_t));
    EXPECT_EQ(next_code_configuration->working_directory, next_code_configuration->filename + 9);
    EXPECT_GE(port_heap_used() - used0, sizeof(supervisor_next_code_info_t) + 9 + 5);

    // No directory: none stored.
    ASSERT_TRUE(shared_module_supervisor_set_next_code_file("a.py", 4, nullptr, 0, 0));
    EXPECT_EQ(next_code_configuration->working_directory, nullptr);
    EXPECT_EQ(next_code_configuration->options, SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET);
    // Options with the empty name keep a record; the empty name without options clears it.
    ASSERT_TRUE(shared_module_supervisor_set_next_code_file("", 0, nullptr, 0, 0x04));
    ASSERT_NE(next_code_configuration, nullptr);
    EXPECT_STREQ(next_code_configuration->filename, "");
    ASSERT_TRUE(shared_module_supervisor_set_next_code_file("", 0, nullptr, 0, 0));
    EXPECT_EQ(next_code_configuration, nullptr);
    EXPECT_EQ(port_heap_used(), used0) << "every replaced record was freed";
}

} // namespace
