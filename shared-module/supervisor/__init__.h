// The work behind the supervisor module.
#pragma once

#include <cstdint>

#include "py/obj.h"

// Replaces the next-code record (null filename: the empty name). Returns false when the
// outer heap has no room for the record (there is then no record).
bool shared_module_supervisor_set_next_code_file(const char *filename, size_t filename_len,
                                                 const char *working_directory, size_t working_directory_len,
                                                 uint8_t options);
// The previous traceback as a str over the stored text, or None.
vl_obj_t shared_module_supervisor_get_previous_traceback();
// supervisor.ticks_ms(): milliseconds since start minus 65536, in 29 bits.
vl_int_t shared_module_supervisor_ticks_ms();
