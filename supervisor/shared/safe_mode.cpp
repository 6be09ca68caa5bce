#include "supervisor/shared/safe_mode.h"

#include <unistd.h>

#include "hostos/hostos.h"
#include "supervisor/port.h"
#include "supervisor/shared/host_control.h"

namespace {
safe_mode_t _safe_mode = SAFE_MODE_NONE;

constexpr uint32_t kSavedWordFrame = 0xAD0000AF;
} // namespace

safe_mode_t get_safe_mode() {
    return _safe_mode;
}

void set_safe_mode(safe_mode_t mode) {
    _safe_mode = mode;
}

void safe_mode_on_next_reset(safe_mode_t reason) {
    port_set_saved_word(kSavedWordFrame | (uint32_t(reason) << 8));
}

void reset_into_safe_mode(safe_mode_t reason) {
    if (_safe_mode == SAFE_MODE_NONE || _safe_mode == SAFE_MODE_BROWNOUT || reason == SAFE_MODE_NONE ||
        reason == SAFE_MODE_BROWNOUT) {
        hostos::printk("reset into safe mode, reason %d\n", int(reason));
        safe_mode_on_next_reset(reason);
        reset_cpu();
    }
    hostos::printk("Already in safe mode\n");
    hostos::printk("Reason: %d\n", int(reason));
    hostos::printk("Current safe mode: %d\n", int(_safe_mode));
    // Idle for ever; on the host the board can still be stopped from outside.
    for (;;) {
        port_idle_until_interrupt();
        if (supervisor_host_quit_requested()) {
            hostos::run_shutdown_hooks();
            _exit(1);
        }
    }
}
