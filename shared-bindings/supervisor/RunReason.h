// supervisor.RunReason: why the current program run started.
#pragma once

#include "py/obj.h"
#include "supervisor/shared/reload.h"

// An enumeration member: a constant object with its value and name.
struct supervisor_enum_obj_t {
    vl_obj_base_t base;
    int16_t value;
    uint16_t name;
};

extern const vl_obj_type_t supervisor_run_reason_type;
// The member for a run reason.
vl_obj_t supervisor_run_reason_obj(supervisor_run_reason_t reason);
