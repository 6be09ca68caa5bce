// The serial channels of the USB device (console and data) as Python `usb_cdc.Serial`
// objects: a byte channel with a receive queue, read with a per-byte timeout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// One channel's operating-system device.
struct usb_cdc_channel_t {
    // Bytes waiting in the receive queue.
    size_t (*available)();
    // The next received byte, or -1 when none is waiting.
    int (*read_byte)();
    // Sends all of `data` (blocking until the channel takes it).
    void (*write)(const uint8_t *data, size_t len);
    // Empties the receive queue.
    void (*reset_input)();
    // Whether the device is ready.
    bool (*ready)();
};

// A wait without limit.
inline constexpr uint32_t USB_CDC_WAIT_FOREVER = UINT32_MAX;

struct usb_cdc_serial_obj_t {
    vl_obj_base_t base;
    const usb_cdc_channel_t *channel;
    uint32_t timeout;       // operating-system ticks (10 kHz), or USB_CDC_WAIT_FOREVER
    uint32_t write_timeout; // stored, not applied
};

extern const vl_obj_type_t usb_cdc_serial_type;

void common_hal_usb_cdc_serial_construct(usb_cdc_serial_obj_t *self, const usb_cdc_channel_t *channel);
// Reads up to len bytes, waiting at most `timeout` for each; stops at the first timeout.
size_t common_hal_usb_cdc_serial_read(usb_cdc_serial_obj_t *self, uint8_t *data, size_t len);
size_t common_hal_usb_cdc_serial_write(usb_cdc_serial_obj_t *self, const uint8_t *data, size_t len);
size_t common_hal_usb_cdc_serial_get_in_waiting(usb_cdc_serial_obj_t *self);
void common_hal_usb_cdc_serial_reset_input_buffer(usb_cdc_serial_obj_t *self);
bool common_hal_usb_cdc_serial_get_connected(usb_cdc_serial_obj_t *self);

// Seconds (a float, or None for no limit) to and from operating-system ticks: microseconds
// divided by 100, rounded up.
uint32_t usb_cdc_seconds_to_ticks(vl_obj_t seconds, qstr name);
vl_obj_t usb_cdc_ticks_to_seconds(uint32_t ticks);
