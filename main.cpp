// The firmware's main function and its run cycle.
#include "main.h"

#include <atomic>

#include "hostos/hostos.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/host_control.h"
#include "supervisor/shared/safe_mode.h"

namespace {
std::atomic<bool> g_quit{false};
}

bool supervisor_host_quit_requested() {
    return g_quit.load(std::memory_order_acquire);
}

void supervisor_host_request_quit() {
    g_quit.store(true, std::memory_order_release);
    port_wake_main_task();
}

int brindle_main() {
    set_safe_mode(port_init());
    port_heap_init();
    // Until the interpreter and the drive are in place the board comes up, keeps its
    // services running and idles; background work still runs as it is queued.
    while (!supervisor_host_quit_requested()) {
        background_callback_run_all();
        if (!background_callback_pending() && !supervisor_host_quit_requested()) {
            port_idle_until_interrupt();
        }
    }
    return 0;
}
