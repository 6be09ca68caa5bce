// Messages on the console.
#include "py/message.h"
#include "py/print.h"

// Through sys.stdout, so that the text is captured with the rest of boot.py's output while
// that is being recorded.
void serial_write_compressed(vl_rom_error_text_t msg) {
    vl_printf(&vl_sys_stdout_print, "%S", msg);
}
