#include "supervisor/shared/reload.h"

#include <atomic>

#include "py/obj.h"
#include "py/vlstate.h"
#include "main.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/tick.h"

namespace {
// Read and written by the main thread, the USB server and background work: single words.
std::atomic<bool> autoreload_enabled{false};
std::atomic<uint32_t> autoreload_suspended{0};
std::atomic<uint32_t> last_autoreload_trigger{0};
std::atomic<uint8_t> run_reason{RUN_REASON_STARTUP};
} // namespace

void autoreload_enable() {
    autoreload_enabled.store(true);
    last_autoreload_trigger.store(0);
}

void autoreload_disable() {
    autoreload_enabled.store(false);
}

bool autoreload_is_enabled() {
    return autoreload_enabled.load();
}

void autoreload_suspend(uint32_t mask) {
    autoreload_suspended.fetch_or(mask);
}

void autoreload_resume(uint32_t mask) {
    autoreload_suspended.fetch_and(~mask);
}

void autoreload_trigger() {
    if (!autoreload_enabled.load() || autoreload_suspended.load() != 0) {
        return;
    }
    uint32_t now = supervisor_ticks_ms32();
    if (now == 0) {
        now = 1; // 0 means "no trigger"
    }
    if (last_autoreload_trigger.exchange(now) == 0) {
        reload_initiate(RUN_REASON_AUTO_RELOAD);
    }
}

namespace {
// Milliseconds from the stamp to now, modulo 2^32 and one less across a wrap (the stamp
// skips 0). A trigger at ms 0 is stored as 1: seen at ms 0, nothing has passed yet (the
// wrap rule would take the stamp for one made 49.7 days ago).
uint32_t elapsed_since(uint32_t last_trigger, uint32_t now) {
    if (now < last_trigger) {
        if (last_trigger - now <= 1) {
            return 0;
        }
        return now - last_trigger - 1;
    }
    return now - last_trigger;
}
} // namespace

bool autoreload_ready_at(uint32_t last_trigger, uint32_t now) {
    return elapsed_since(last_trigger, now) > AUTORELOAD_QUIET_MS;
}

bool autoreload_ready() {
    const uint32_t last = last_autoreload_trigger.load();
    if (last == 0 || autoreload_suspended.load() != 0) {
        return false;
    }
    return autoreload_ready_at(last, supervisor_ticks_ms32());
}

uint32_t autoreload_ms_until_ready() {
    const uint32_t last = last_autoreload_trigger.load();
    if (last == 0) {
        return 0;
    }
    const uint32_t elapsed = elapsed_since(last, supervisor_ticks_ms32());
    return elapsed > AUTORELOAD_QUIET_MS ? 0 : AUTORELOAD_QUIET_MS + 1 - elapsed;
}

bool autoreload_pending() {
    return last_autoreload_trigger.load() != 0;
}

void autoreload_reset() {
    last_autoreload_trigger.store(0);
}

namespace {
// A reload asked for from any thread; the main thread turns it into the pending exception
// of the VM instance that runs when it sees it. Another thread never touches interpreter
// state: between instances the reload object belongs to a heap that is gone or not yet
// made, and a pointer read there would be raised in the next instance.
std::atomic<bool> reload_requested{false};
background_callback_t reload_cb;

void raise_reload(void *) {
    if (!reload_requested.exchange(false)) {
        return;
    }
    vl_obj_exception_t *exc = VL_STATE_VM(vl_reload_exception);
    if (vm_is_running() && exc != nullptr) {
        VL_STATE_THREAD(vl_pending_exception) = reinterpret_cast<vl_obj_t>(exc);
    }
}
} // namespace

void reload_initiate(supervisor_run_reason_t reason) {
    run_reason.store(reason);
    reload_requested.store(true);
    // Queuing wakes the main thread; the running program stops at its next check.
    background_callback_add(&reload_cb, raise_reload, nullptr);
}

void reload_forget_request() {
    reload_requested.store(false);
}

supervisor_run_reason_t get_run_reason() {
    return supervisor_run_reason_t(run_reason.load());
}

void set_run_reason(supervisor_run_reason_t reason) {
    run_reason.store(reason);
}
