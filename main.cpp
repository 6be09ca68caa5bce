// The firmware's main function and its run cycle.
#include "main.h"

#include <atomic>

#include "hostos/hostos.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "ports/zephyr-br/supervisor/usb_disk.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/host_control.h"
#include "supervisor/shared/safe_mode.h"

namespace {
std::atomic<bool> g_quit{false};
std::atomic<bool> g_reset{false};
}

bool supervisor_host_quit_requested() {
    return g_quit.load(std::memory_order_acquire);
}

void supervisor_host_request_quit() {
    g_quit.store(true, std::memory_order_release);
    port_wake_main_task();
}

void supervisor_host_request_reset() {
    g_reset.store(true, std::memory_order_release);
    g_quit.store(true, std::memory_order_release);
    port_wake_main_task();
}

int brindle_main() {
    set_safe_mode(port_init());
    port_heap_init();
    // Mount the internal drive, making it on the first boot; without it the board can
    // only run in safe mode.
    if (!filesystem_init(get_safe_mode() == SAFE_MODE_NONE, false)) {
        set_safe_mode(SAFE_MODE_NO_BRINDLE);
    }
    // The USB host may write the drive, Python may not (until boot.py remounts it).
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(true);
    if (get_safe_mode() == SAFE_MODE_NONE) {
        autoreload_enable();
    }
    usb_init();
    // Until the interpreter runs programs the board keeps its services running and
    // idles; background work (the drive's delayed flush) runs as it is queued.
    while (!supervisor_host_quit_requested()) {
        background_callback_run_all();
        if (!background_callback_pending() && !supervisor_host_quit_requested()) {
            port_idle_until_interrupt();
        }
    }
    usb_stop();
    filesystem_flush();
    if (g_reset.load(std::memory_order_acquire)) {
        reset_cpu();
    }
    return 0;
}
