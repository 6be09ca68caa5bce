// The process-wide warnings filter: one value in the interpreter's thread state that
// outlives interpreter instances (a filter set by boot.py holds for code.py).
#pragma once

#include "py/obj.h"

enum warnings_action_t {
    WARNINGS_DEFAULT = 0,
    WARNINGS_ERROR = 1,
    WARNINGS_IGNORE = 2,
    WARNINGS_ALWAYS = 3,
    WARNINGS_MODULE = 4,
    WARNINGS_ONCE = 5,
};

void common_hal_warnings_warn(const char *message, const vl_obj_type_t *category);
// False for an action text the filter does not know.
bool common_hal_warnings_simplefilter(const char *action);
