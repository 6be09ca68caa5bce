// The status bar: the terminal title (OSC 0) on the serial consoles and the status line
// of the display terminal.
#pragma once

#include "py/obj.h"

struct supervisor_status_bar_obj_t {
    vl_obj_base_t base;
    bool console;
    bool display;
    bool updated;
};

// supervisor.status_bar (static: it survives interpreter instances).
extern supervisor_status_bar_obj_t shared_module_supervisor_status_bar_obj;

void supervisor_status_bar_init();
void supervisor_status_bar_update();
void supervisor_status_bar_request_update(bool force_dirty);
void supervisor_status_bar_suspend();
void supervisor_status_bar_resume();
void supervisor_status_bar_clear();

// supervisor.status_bar.console / .display.
bool shared_module_supervisor_status_bar_get_console(supervisor_status_bar_obj_t *self);
void shared_module_supervisor_status_bar_set_console(supervisor_status_bar_obj_t *self, bool enabled);
bool shared_module_supervisor_status_bar_get_display(supervisor_status_bar_obj_t *self);
void shared_module_supervisor_status_bar_set_display(supervisor_status_bar_obj_t *self, bool enabled);

// The web part of the title, and whether it changed since it was last written.
void supervisor_web_workflow_status();
bool supervisor_web_workflow_status_dirty();
// The run cycle's part of the title (main.cpp).
void supervisor_execution_status();
