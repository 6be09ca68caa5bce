// Reading and writing a USB serial channel from Python.
#include "ports/zephyr-br/common-hal/usb_cdc/Serial.h"

#include <cmath>

#include "py/argcheck.h"
#include "py/runtime.h"
#include "py/vlstate.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"

namespace {

// Raw ticks are 1/1024 s; operating-system ticks 1/10,000 s.
uint64_t os_ticks_to_raw(uint32_t ticks) {
    return (uint64_t(ticks) * 1024 + 9999) / 10000;
}

// Waits until a byte is waiting or the deadline (raw ticks; UINT64_MAX: none) passes,
// running background work and raising a pending exception (a keyboard interrupt).
bool wait_for_byte(const usb_cdc_channel_t *ch, uint64_t deadline) {
    for (;;) {
        if (ch->available() > 0) {
            return true;
        }
        background_callback_run_all();
        if (VL_STATE_THREAD(vl_pending_exception) != VL_OBJ_NULL) {
            vl_handle_pending(VL_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        }
        if (ch->available() > 0) {
            return true;
        }
        const uint64_t now = port_get_raw_ticks(nullptr);
        if (deadline != UINT64_MAX && now >= deadline) {
            return false;
        }
        // The channel's receiver wakes the main task when a byte arrives.
        const uint64_t wait = deadline == UINT64_MAX ? 1024 : deadline - now;
        port_interrupt_after_ticks(uint32_t(wait > 1024 ? 1024 : wait));
        port_idle_until_interrupt();
    }
}

} // namespace

void common_hal_usb_cdc_serial_construct(usb_cdc_serial_obj_t *self, const usb_cdc_channel_t *channel) {
    self->base.type = &usb_cdc_serial_type;
    self->channel = channel;
    self->timeout = USB_CDC_WAIT_FOREVER;
    self->write_timeout = USB_CDC_WAIT_FOREVER;
}

size_t common_hal_usb_cdc_serial_read(usb_cdc_serial_obj_t *self, uint8_t *data, size_t len) {
    size_t got = 0;
    while (got < len) {
        uint64_t deadline = UINT64_MAX;
        if (self->timeout != USB_CDC_WAIT_FOREVER) {
            deadline = port_get_raw_ticks(nullptr) + os_ticks_to_raw(self->timeout);
        }
        if (!wait_for_byte(self->channel, deadline)) {
            break;
        }
        const int c = self->channel->read_byte();
        if (c < 0) {
            continue;
        }
        data[got++] = uint8_t(c);
    }
    return got;
}

size_t common_hal_usb_cdc_serial_write(usb_cdc_serial_obj_t *self, const uint8_t *data, size_t len) {
    self->channel->write(data, len);
    return len;
}

size_t common_hal_usb_cdc_serial_get_in_waiting(usb_cdc_serial_obj_t *self) {
    return self->channel->available();
}

void common_hal_usb_cdc_serial_reset_input_buffer(usb_cdc_serial_obj_t *self) {
    self->channel->reset_input();
}

bool common_hal_usb_cdc_serial_get_connected(usb_cdc_serial_obj_t *self) {
    return self->channel->ready();
}

uint32_t usb_cdc_seconds_to_ticks(vl_obj_t seconds, qstr name) {
    if (seconds == vl_const_none) {
        return USB_CDC_WAIT_FOREVER;
    }
    const double s = double(vl_arg_validate_obj_float_non_negative(seconds, 0.0f, name));
    if (s != s) {
        vl_raise_ValueError_varg(VL_ERROR_TEXT("%q must be >= %d"), name, 0);
    }
    const double ticks = std::ceil(s * 1e6 / 100.0);
    // Longer than the counter holds: no limit, as the largest wait would be.
    if (ticks >= double(USB_CDC_WAIT_FOREVER)) {
        return USB_CDC_WAIT_FOREVER;
    }
    return uint32_t(ticks);
}

vl_obj_t usb_cdc_ticks_to_seconds(uint32_t ticks) {
    if (ticks == USB_CDC_WAIT_FOREVER) {
        return vl_const_none;
    }
    return vl_obj_new_float(vl_float_t(double(ticks) * 100.0 / 1e6));
}
