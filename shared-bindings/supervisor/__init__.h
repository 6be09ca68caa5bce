// The `supervisor` module: how a program talks to the supervisor.
#pragma once

#include "py/obj.h"

extern const vl_obj_module_t supervisor_module;
