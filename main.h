#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "supervisor/shared/safe_mode.h"

// Brings the board up and runs the run cycle. Returns only when the host asks the board
// to stop; the result is the process exit status.
int brindle_main();

// The next-code record (supervisor.set_next_code_file): one outer-heap block holding the
// record, the file name and (when given) the working directory.
struct supervisor_next_code_info_t {
    uint8_t options;
    const char *working_directory; // may be null
    const char *filename;          // never null; empty: the default names
};

enum : uint8_t {
    SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS = 0x01,
    SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR = 0x02,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS = 0x04,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR = 0x08,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD = 0x10,
    SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET = 0x20,
};

extern supervisor_next_code_info_t *next_code_configuration;
// Text of the last run's uncaught exception (outer heap), or null.
extern char *prev_traceback_string;

// Opens and closes a VM instance. `exception` of cleanup_after_vm: the run's uncaught
// exception, the null handle (discard the stored traceback) or VL_OBJ_SENTINEL (keep it).
void start_vl(safe_mode_t safe_mode);
void cleanup_after_vm(vl_obj_t exception);
bool vm_is_running();
// Releases a buffer that may live on either heap.
void brindle_free_obj(vl_obj_t obj);
