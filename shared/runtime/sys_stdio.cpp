// The console streams. Reading (fd 0) takes exactly the requested number of bytes with the
// blocking console input, CR read as LF; writing (fd 1 and 2) goes to the cooked console
// output; anything else is refused with EPERM.
#include "shared/runtime/sys_stdio.h"

#include "py/print.h"
#include "py/stream.h"
#include "supervisor/shared/serial.h"

namespace {

constexpr int kEPERM = 1;
constexpr int kEINVAL = 22;

void stdio_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    (void)kind;
    const sys_stdio_obj_t *self = vl_obj_to_ptr<const sys_stdio_obj_t>(self_in);
    vl_printf(print, "<io.%s %d>", qstr_str(vl_obj_get_type_qstr(self_in)), self->fd);
}

vl_uint_t stdio_read(vl_obj_t self_in, void *buf, vl_uint_t size, int *errcode) {
    const sys_stdio_obj_t *self = vl_obj_to_ptr<const sys_stdio_obj_t>(self_in);
    if (self->fd != 0) {
        *errcode = kEPERM;
        return VL_STREAM_ERROR;
    }
    uint8_t *out = static_cast<uint8_t *>(buf);
    if (serial_direct_stdin()) {
        // Direct mode: the process's stdin as it comes; a short read at its end.
        for (vl_uint_t i = 0; i < size; i++) {
            const int c = serial_direct_read_byte();
            if (c < 0) {
                return i;
            }
            out[i] = uint8_t(c);
        }
        return size;
    }
    for (vl_uint_t i = 0; i < size; i++) {
        int c = vl_hal_stdin_rx_chr();
        if (c == '\r') {
            c = '\n';
        }
        out[i] = uint8_t(c);
    }
    return size;
}

vl_uint_t stdio_write(vl_obj_t self_in, const void *buf, vl_uint_t size, int *errcode) {
    const sys_stdio_obj_t *self = vl_obj_to_ptr<const sys_stdio_obj_t>(self_in);
    if (self->fd != 1 && self->fd != 2) {
        *errcode = kEPERM;
        return VL_STREAM_ERROR;
    }
    vl_hal_stdout_tx_strn_cooked(static_cast<const char *>(buf), size);
    return size;
}

vl_uint_t stdio_ioctl(vl_obj_t self_in, vl_uint_t request, uintptr_t arg, int *errcode) {
    (void)self_in;
    if (request == VL_STREAM_POLL) {
        return vl_hal_stdio_poll(arg);
    }
    if (request == VL_STREAM_FLUSH) {
        // Console output is written through at once: there is nothing left to flush.
        return 0;
    }
    *errcode = kEINVAL;
    return VL_STREAM_ERROR;
}

const vl_rom_map_elem_t stdio_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_read), VL_ROM_PTR(&vl_stream_read_obj)},
    {VL_ROM_QSTR(VL_QSTR_readinto), VL_ROM_PTR(&vl_stream_readinto_obj)},
    {VL_ROM_QSTR(VL_QSTR_readline), VL_ROM_PTR(&vl_stream_unbuffered_readline_obj)},
    {VL_ROM_QSTR(VL_QSTR_readlines), VL_ROM_PTR(&vl_stream_unbuffered_readlines_obj)},
    {VL_ROM_QSTR(VL_QSTR_write), VL_ROM_PTR(&vl_stream_write_obj)},
    {VL_ROM_QSTR(VL_QSTR_flush), VL_ROM_PTR(&vl_stream_flush_obj)},
    {VL_ROM_QSTR(VL_QSTR_close), VL_ROM_PTR(&vl_stream_close_obj)},
    {VL_ROM_QSTR(VL_QSTR___enter__), VL_ROM_PTR(&vl_stream___enter___obj)},
    {VL_ROM_QSTR(VL_QSTR___exit__), VL_ROM_PTR(&vl_stream___exit___obj)},
};
VL_DEFINE_CONST_DICT(stdio_locals_dict, stdio_locals_table);

constinit const vl_stream_p_t stdio_stream_p = {0, stdio_read, stdio_write, stdio_ioctl, 1, 0, 0, 0};

} // namespace

VL_DEFINE_CONST_OBJ_TYPE(stdio_obj_type, VL_QSTR_FileIO, VL_TYPE_ITER_STREAM,
    print, stdio_print,
    protocol, &stdio_stream_p,
    locals_dict, &stdio_locals_dict);

constinit const sys_stdio_obj_t vl_sys_stdin_obj = {{&stdio_obj_type}, 0};
constinit const sys_stdio_obj_t vl_sys_stdout_obj = {{&stdio_obj_type}, 1};
constinit const sys_stdio_obj_t vl_sys_stderr_obj = {{&stdio_obj_type}, 2};
