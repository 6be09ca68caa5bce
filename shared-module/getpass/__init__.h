// Password input: one line from the console without echo.
#pragma once

#include "py/obj.h"

// Writes prompt to `print` (the console when null), reads a line and returns it as a str.
vl_obj_t shared_module_getpass_getpass(const char *prompt, const vl_print_t *print);
