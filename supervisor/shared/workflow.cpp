#include "supervisor/shared/workflow.h"

#include "ports/zephyr-br/supervisor/usb_disk.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/serial.h"

namespace {
// The web workflow's background routine, once the web workflow has started.
background_callback_t workflow_background_cb;
} // namespace

void supervisor_workflow_start() {
    usb_init();
    serial_init();
    // The web workflow starts here once the radio exists.
}

void supervisor_workflow_reset() {
}

void supervisor_workflow_request_background() {
    if (workflow_background_cb.fun != nullptr) {
        background_callback_add_core(&workflow_background_cb);
    }
}
