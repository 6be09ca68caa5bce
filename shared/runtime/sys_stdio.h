// sys.stdin, sys.stdout and sys.stderr: constant stream objects over the console.
#pragma once

#include "py/obj.h"

struct sys_stdio_obj_t {
    vl_obj_base_t base;
    int fd;
};

extern const vl_obj_type_t stdio_obj_type;
extern const sys_stdio_obj_t vl_sys_stdin_obj;
extern const sys_stdio_obj_t vl_sys_stdout_obj;
extern const sys_stdio_obj_t vl_sys_stderr_obj;
