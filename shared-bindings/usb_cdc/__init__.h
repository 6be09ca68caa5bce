// The `usb_cdc` module.
#pragma once

#include "ports/zephyr-br/common-hal/usb_cdc/Serial.h"

extern const vl_obj_module_t vl_module_usb_cdc;

// Sets the module's `console` and `data` (null: None).
void usb_cdc_publish(usb_cdc_serial_obj_t *console, usb_cdc_serial_obj_t *data);
