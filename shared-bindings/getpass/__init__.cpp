// The `getpass` module: getpass(prompt=None, stream=None).
#include "shared-module/getpass/__init__.h"

#include "py/argcheck.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"

namespace {

// Turns the optional prompt and stream arguments into a C string and a printer, then leaves the
// prompting and reading to shared_module_getpass_getpass. A prompt of None selects the default
// text.
vl_obj_t getpass_getpass(size_t n_args, const vl_obj_t *pos_args, vl_map_t *kw_args) {
    enum { ARG_prompt, ARG_stream };
    static const vl_arg_t allowed_args[] = {
        {VL_QSTR_prompt, VL_ARG_OBJ, vl_arg_val_t(VL_ROM_NONE)},
        {VL_QSTR_stream, VL_ARG_OBJ, vl_arg_val_t(VL_ROM_NONE)},
    };
    vl_arg_val_t args[2];
    vl_arg_parse_all(n_args, pos_args, kw_args, 2, allowed_args, args);
    const char *prompt = "Password: ";
    if (args[ARG_prompt].u_obj != vl_const_none) {
        prompt = vl_obj_str_get_str(vl_arg_validate_type_string(args[ARG_prompt].u_obj, VL_QSTR_prompt));
    }
    vl_print_t print;
    // Stays null when no stream is given, which is how the callee can tell the two cases apart.
    const vl_print_t *printer = nullptr;
    if (args[ARG_stream].u_obj != vl_const_none) {
        // Run before the adaptor is set up, so an object that cannot be written to as a stream
        // raises here.
        vl_get_stream_raise(args[ARG_stream].u_obj, VL_STREAM_OP_WRITE);
        print.data = VL_OBJ_TO_PTR(args[ARG_stream].u_obj);
        print.print_strn = vl_stream_write_adaptor;
        // Points at a local of this function, so it is valid only until the call below returns.
        printer = &print;
    }
    return shared_module_getpass_getpass(prompt, printer);
}
VL_DEFINE_CONST_FUN_OBJ_KW(getpass_getpass_obj, 0, getpass_getpass);

const vl_rom_map_elem_t getpass_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_getpass)},
    {VL_ROM_QSTR(VL_QSTR_getpass), VL_ROM_PTR(&getpass_getpass_obj)},
};
VL_DEFINE_CONST_DICT(getpass_module_globals, getpass_module_globals_table);

} // namespace

extern const vl_obj_module_t vl_module_getpass;
VL_DEFINE_CONST_MODULE(vl_module_getpass, getpass_module_globals);
