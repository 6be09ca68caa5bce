/*
 * Shows a prompt and collects typed bytes until carriage return, handling the control keys itself
 * because it reads raw characters and shows none of them.
 */
#include "shared-module/getpass/__init__.h"

#include "py/misc.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "supervisor/shared/serial.h"

vl_obj_t shared_module_getpass_getpass(const char *prompt, const vl_print_t *print) {
    if (print != nullptr) {
        vl_print_str(print, prompt);
    } else {
        vl_hal_stdout_tx_str(prompt);
    }
    vstr_t vstr;
    vstr_init(&vstr, 16);
    for (;;) {
        // Runs background work while it waits; a scheduled Ctrl-C is raised from there.
        const int c = vl_hal_stdin_rx_chr();
        if (c == 3) {
            vl_raise_msg(&vl_type_KeyboardInterrupt, nullptr);
        } else if (c == 4) {
            // Ctrl-D means end of input only on an empty line; after some text it is ignored.
            if (vstr.len == 0) {
                vl_raise_msg(&vl_type_EOFError, nullptr);
            }
        } else if (c == 8 || c == 127) {
            if (vstr.len > 0) {
                vstr_cut_tail_bytes(&vstr, 1);
            }
        } else if (c == 13) {
            // The Enter key is not echoed either, so the line break is written here. A line feed
            // (10) matches no branch and is skipped.
            vl_hal_stdout_tx_str("\r\n");
            return vl_obj_new_str_from_vstr(&vstr);
        } else if (c >= 32 && c <= 255) {
            vstr_add_byte(&vstr, uint8_t(c));
        }
    }
}
