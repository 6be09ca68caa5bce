// The USB device: which functions it offers (console and data serial channels, the
// mass-storage unit), its start after boot.py, and the serial channel objects.
#pragma once

#include "ports/zephyr-br/common-hal/usb_cdc/Serial.h"

// Console on, data off: called just before boot.py runs, which may change them.
void usb_set_defaults();
// Sets the channels the next USB start creates (usb_cdc.enable/disable).
void usb_cdc_set_enabled(bool console, bool data);
bool usb_cdc_console_enabled();
bool usb_cdc_data_enabled();

// Starts the USB functions once (after boot.py): the serial channels that are enabled,
// published as usb_cdc.console / usb_cdc.data, and the mass-storage unit.
void usb_init();
// Stops what usb_init started (host shutdown and reset).
void usb_stop();
bool usb_started();

// No effect on this board.
void usb_setup_with_vm();
void usb_disconnect();
// Always false on this board.
bool usb_connected();

// The console channel's object when the console channel was created, else null.
usb_cdc_serial_obj_t *usb_cdc_serial_get_console();

// Host: where the data channel's pseudo-terminal is linked (DIR/data).
void usb_set_data_link_path(const char *path);
