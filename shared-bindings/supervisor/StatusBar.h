// supervisor.status_bar: whether the title goes to the serial consoles and the display.
#pragma once

#include "py/obj.h"

extern const vl_obj_type_t supervisor_status_bar_type;
