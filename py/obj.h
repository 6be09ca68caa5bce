// Object handles and type records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/vlconfig.h"

// One word per Python value. The encodings live in the low 32 bits on every build.
typedef uintptr_t vl_obj_t;
