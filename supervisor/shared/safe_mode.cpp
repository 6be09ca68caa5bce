#include "supervisor/shared/safe_mode.h"

#include <unistd.h>

#include "hostos/hostos.h"
#include "supervisor/port.h"
#include "py/message.h"
#include "supervisor/shared/host_control.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/tick.h"

namespace {
safe_mode_t _safe_mode = SAFE_MODE_NONE;

constexpr uint32_t kSavedWordFrame = 0xAD0000AF;
constexpr uint32_t kSavedWordFrameMask = 0xFF0000FF;

// The processor's reset cause: this board always reports undetermined.
int reset_reason = 6;

// What went wrong, for reasons 2-12 (index reason - 2).
const vl_rom_error_text_t crash_descriptions[] = {
    VL_ERROR_TEXT("Failed to write internal flash."),
    VL_ERROR_TEXT("Heap allocation when VM not running."),
    VL_ERROR_TEXT("Fault detected by hardware."),
    VL_ERROR_TEXT("Interrupt error."),
    VL_ERROR_TEXT("Safe mode entered manually."),
    VL_ERROR_TEXT("NLR jump failed. Likely memory corruption."),
    VL_ERROR_TEXT("The internal drive could not be mounted."),
    VL_ERROR_TEXT("Not enough memory for the heap."),
    VL_ERROR_TEXT("Safe mode was requested by a program."),
    VL_ERROR_TEXT("Error in safemode.py."),
    VL_ERROR_TEXT("The system software reported a fatal error."),
};
} // namespace

void safe_mode_set_reset_reason_for_tests(int reason) {
    reset_reason = reason;
}

safe_mode_t wait_for_safe_mode_reset() {
    const uint32_t saved = port_get_saved_word();
    const safe_mode_t saved_reason = safe_mode_t((saved >> 8) & 0xFF);
    if ((saved & kSavedWordFrameMask) == kSavedWordFrame && saved_reason != SAFE_MODE_NONE) {
        port_set_saved_word(kSavedWordFrame);
        return saved_reason;
    }
    // Power-on (0), software (2), reset pin (4) and undetermined (6) resets open the
    // window; any other cause continues at once.
    if (reset_reason != 0 && reset_reason != 2 && reset_reason != 4 && reset_reason != 6) {
        return SAFE_MODE_NONE;
    }
    // A reset during the window starts in safe mode.
    safe_mode_on_next_reset(SAFE_MODE_USER);
    const uint64_t start = supervisor_ticks_ms64();
    safe_mode_t result = SAFE_MODE_NONE;
    for (;;) {
        if (port_boot_button_pressed()) {
            result = SAFE_MODE_USER;
            break;
        }
        const uint64_t elapsed = supervisor_ticks_ms64() - start;
        if (elapsed >= SAFE_MODE_WAIT_MS) {
            break;
        }
        // Poll the button every 10 ms; the host's stop request ends the wait early.
        if (supervisor_host_quit_requested()) {
            break;
        }
        uint64_t left = SAFE_MODE_WAIT_MS - elapsed;
        port_interrupt_after_ticks(uint32_t((left < 10 ? left : 10) * 1024 / 1000 + 1));
        port_idle_until_interrupt();
    }
    port_set_saved_word(saved);
    return result;
}

void print_safe_mode_message(safe_mode_t reason) {
    if (reason == SAFE_MODE_NONE) {
        return;
    }
    serial_write_compressed(VL_ERROR_TEXT("\nYou are in safe mode because:\n"));
    vl_rom_error_text_t message = nullptr;
    switch (reason) {
        case SAFE_MODE_BROWNOUT:
            message = VL_ERROR_TEXT("The power dipped. Make sure you are providing enough power.");
            break;
        case SAFE_MODE_NO_BRINDLE:
            message = VL_ERROR_TEXT("Brindle could not find or create its internal drive.");
            break;
        case SAFE_MODE_PROGRAMMATIC:
            message = VL_ERROR_TEXT("The `microcontroller` module was used to boot into safe mode.");
            break;
        case SAFE_MODE_STACK_OVERFLOW:
            message = VL_ERROR_TEXT("Stack overflow. Increase stack size.");
            break;
        case SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO:
            message = VL_ERROR_TEXT("Boot device must be first (interface #0).");
            break;
        case SAFE_MODE_USB_TOO_MANY_ENDPOINTS:
            message = VL_ERROR_TEXT("USB devices need more endpoints than are available.");
            break;
        case SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES:
            message = VL_ERROR_TEXT("USB devices specify too many interface names.");
            break;
        case SAFE_MODE_USER:
            message = VL_ERROR_TEXT("You pressed the boot button at start up.");
            break;
        case SAFE_MODE_WATCHDOG:
            message = VL_ERROR_TEXT("Internal watchdog timer expired.");
            break;
        default:
            break;
    }
    if (message != nullptr) {
        serial_write_compressed(message);
        serial_write_compressed(VL_ERROR_TEXT("\n"));
    } else {
        serial_write_compressed(VL_ERROR_TEXT("Brindle core code crashed hard. Whoops!\n"));
        const size_t index = size_t(reason) - 2;
        const size_t count = sizeof(crash_descriptions) / sizeof(crash_descriptions[0]);
        serial_write_compressed(index < count ? crash_descriptions[index] : VL_ERROR_TEXT("Unknown reason."));
        serial_write_compressed(VL_ERROR_TEXT("\nPlease file an issue with your program at https://github.com/orrin/brindle/issues.\n"));
    }
    serial_write_compressed(VL_ERROR_TEXT("\nPress reset to exit safe mode.\n"));
}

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
        const uint32_t saved = kSavedWordFrame | (uint32_t(reason) << 8);
        if (reason == SAFE_MODE_NONE || reason == SAFE_MODE_BROWNOUT || port_get_saved_word() == saved) {
            reset_cpu();
        }
        // This board keeps no word across a reset: the next start would know nothing of the
        // reason, meet the same fault (the same heap shortage, the same program) and reset
        // again, for ever. So the board stays in this start, in safe mode: it says why on the
        // console and waits until it is reset or stopped.
        hostos::printk("the reason would not survive a reset: staying in safe mode\n");
        _safe_mode = reason;
        print_safe_mode_message(reason);
    } else {
        hostos::printk("Already in safe mode\n");
        hostos::printk("Reason: %d\n", int(reason));
        hostos::printk("Current safe mode: %d\n", int(_safe_mode));
    }
    // Idle for ever; on the host the board can still be reset or stopped from outside.
    for (;;) {
        port_idle_until_interrupt();
        if (supervisor_host_reset_requested()) {
            reset_cpu();
        }
        if (supervisor_host_quit_requested()) {
            hostos::run_shutdown_hooks();
            _exit(1);
        }
    }
}
