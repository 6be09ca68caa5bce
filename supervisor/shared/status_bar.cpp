/*
 * Writes the terminal title as one escape sequence made up of the web workflow's text, the run
 * state and the firmware version. A request only queues a core background callback, which redraws
 * when the forced flag is set or the web workflow reports a change. While suspended, an update
 * just leaves the forced flag set, and resuming queues the callback that finds it. The two
 * switches in the shared object decide which outputs a redraw reaches, and changing one redraws at
 * once. Init has to run before the first request, since it gives the callback its function.
 */
#include "supervisor/shared/status_bar.h"

#include "py/obj.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/version.h"
#include "shared-bindings/supervisor/StatusBar.h"

supervisor_status_bar_obj_t shared_module_supervisor_status_bar_obj = {{&supervisor_status_bar_type}, true, true, false};

namespace {
bool _suspended = false;
bool _forced_dirty = false;
background_callback_t status_bar_background_cb;

void status_bar_background(void *) {
    if (_suspended) {
        return;
    }
    if (_forced_dirty || supervisor_web_workflow_status_dirty()) {
        supervisor_status_bar_update();
    }
}
} // namespace

// The board has no radio running until the web workflow starts it.
void supervisor_web_workflow_status() {
    serial_write("Wi-Fi: off");
}

bool supervisor_web_workflow_status_dirty() {
    return false;
}

void supervisor_status_bar_init() {
    // Requests queue this callback without filling it in, so its function must be set here first.
    status_bar_background_cb.fun = status_bar_background;
    status_bar_background_cb.data = nullptr;
    shared_module_supervisor_status_bar_obj.console = true;
    shared_module_supervisor_status_bar_obj.display = true;
    shared_module_supervisor_status_bar_obj.updated = false;
    _suspended = false;
    _forced_dirty = false;
}

void supervisor_status_bar_update() {
    if (_suspended) {
        // The forced flag outlives the suspension: the callback returns early without clearing it,
        // and resume queues the callback again.
        supervisor_status_bar_request_update(true);
        return;
    }
    // Cleared before the writing starts, so a forced request made during the writes is kept for
    // the next callback.
    _forced_dirty = false;
    supervisor_status_bar_obj_t *bar = &shared_module_supervisor_status_bar_obj;
    bar->updated = true;
    // Without a console to show it to, or when switched off, the title skips the console.
    const bool disable_console = !(bar->console && serial_connected());
    // The previous state is kept and put back after the title, so an output that was already
    // disabled stays disabled.
    const bool old_console = disable_console ? serial_console_write_disable(true) : false;
    const bool old_display = !bar->display ? serial_display_write_disable(true) : false;

    serial_write("\x1b]0;");
    serial_write("\xf0\x9f\x90\x8d"); // the snake
    supervisor_web_workflow_status();
    serial_write(" | ");
    supervisor_execution_status();
    serial_write(" | ");
    serial_write(BRINDLE_FIRMWARE_VERSION);
    serial_write("\x1b\\");

    if (disable_console) {
        serial_console_write_disable(old_console);
    }
    if (!bar->display) {
        serial_display_write_disable(old_display);
    }
}

void supervisor_status_bar_request_update(bool force_dirty) {
    if (force_dirty) {
        _forced_dirty = true;
    }
    background_callback_add_core(&status_bar_background_cb);
}

void supervisor_status_bar_suspend() {
    _suspended = true;
}

void supervisor_status_bar_resume() {
    _suspended = false;
    // False leaves the forced flag as it is, so a redraw follows only if one was asked for during
    // the suspension or the web part changed.
    supervisor_status_bar_request_update(false);
}

void supervisor_status_bar_clear() {
    if (!_suspended) {
        serial_write("\x1b]0;\x1b\\");
    }
}

bool shared_module_supervisor_status_bar_get_console(supervisor_status_bar_obj_t *self) {
    return self->console;
}

void shared_module_supervisor_status_bar_set_console(supervisor_status_bar_obj_t *self, bool enabled) {
    if (self->console == enabled) {
        return;
    }
    // The update below skips a console that is switched off, so the old title would stay on it
    // unless cleared first.
    if (self->updated) {
        supervisor_status_bar_clear();
    }
    self->console = enabled;
    supervisor_status_bar_update();
}

bool shared_module_supervisor_status_bar_get_display(supervisor_status_bar_obj_t *self) {
    return self->display;
}

void shared_module_supervisor_status_bar_set_display(supervisor_status_bar_obj_t *self, bool enabled) {
    if (self->display == enabled) {
        return;
    }
    // The display terminal's status line is cleared here once displays exist.
    self->display = enabled;
    supervisor_status_bar_update();
}
