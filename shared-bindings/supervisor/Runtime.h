// supervisor.runtime: the run reason, console state and auto-reload switch.
#pragma once

#include "py/obj.h"

struct supervisor_runtime_obj_t {
    vl_obj_base_t base;
};

extern const vl_obj_type_t supervisor_runtime_type;
extern const supervisor_runtime_obj_t common_hal_supervisor_runtime_obj;
