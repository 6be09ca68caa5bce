// The `traceback` module: print_exception and format_exception over the one printer of
// exceptions with their tracebacks and chains.
#include "py/argcheck.h"
#include "py/misc.h"
#include "py/moduletable.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"
#include "py/stream.h"

// Writes an exception with its traceback and chain, either to a stream or into a string. Both
// script functions go through traceback_exception_common, which parses the arguments, picks the
// exception and the destination, and then calls this printer. The requested traceback and chain
// setting are passed by changing the exception object itself for the duration of the call, so its
// fields are saved before and put back afterwards however the printing ends.
void shared_module_traceback_print_exception(vl_obj_t exc, const vl_print_t *print, vl_int_t limit) {
    vl_obj_print_exception_with_limit(print, exc, limit);
}

namespace {

// The order must match traceback_args, since the parsed values are read by these indexes.
enum { ARG_exc, ARG_value, ARG_tb, ARG_limit, ARG_file, ARG_chain };

// `exc` is positional only: its name is the empty string, which no keyword can be.
constexpr vl_arg_t traceback_args[] = {
    {VL_QSTR_, VL_ARG_OBJ | VL_ARG_REQUIRED, {}},
    {VL_QSTR_value, VL_ARG_OBJ, {}},
    {VL_QSTR_tb, VL_ARG_OBJ, {}},
    {VL_QSTR_limit, VL_ARG_OBJ, {VL_ROM_NONE}},
    {VL_QSTR_file, VL_ARG_OBJ, {VL_ROM_NONE}},
    {VL_QSTR_chain, VL_ARG_BOOL, {true}},
};

// The common routine of print_exception (print == null: to `file` or the console) and
// format_exception (print: a text buffer).
void traceback_exception_common(bool is_print_exception, const vl_print_t *print, size_t n_args, const vl_obj_t *pos_args,
                                vl_map_t *kw_args) {
    vl_arg_val_t args[6];
    // A missing `value` or `tb` arrives as null, which keeps it distinct from an explicit None;
    // `limit` and `file` default to None instead.
    vl_arg_parse_all(n_args, pos_args, kw_args, 6, traceback_args, args);

    // The value to print: `value` when given (None included), else `exc`.
    vl_obj_t exc = args[ARG_value].u_obj != VL_OBJ_NULL ? args[ARG_value].u_obj : args[ARG_exc].u_obj;

    // Declared outside the block because print may point to it until the printing below is
    // finished.
    vl_print_t file_print;
    if (args[ARG_file].u_obj != vl_const_none) {
        // Both functions share one argument table, so format_exception has to refuse `file` here;
        // an explicit None still passes.
        if (!is_print_exception) {
            vl_raise_TypeError_varg(VL_ERROR_TEXT("unexpected keyword argument '%q'"), VL_QSTR_file);
        }
        vl_obj_t file = args[ARG_file].u_obj;
        // An object that cannot be written to raises here, before the exception has been changed.
        vl_get_stream_raise(file, VL_STREAM_OP_WRITE);
        file_print.data = vl_obj_to_ptr<void>(file);
        file_print.print_strn = vl_stream_write_adaptor;
        print = &file_print;
    }

    if (!vl_obj_is_exception_instance(exc)) {
        vl_raise_TypeError(VL_ERROR_TEXT("invalid exception"));
    }

    vl_int_t limit = 0;
    if (args[ARG_limit].u_obj != vl_const_none) {
        limit = vl_obj_get_int(args[ARG_limit].u_obj);
    }

    vl_obj_exception_t *native = vl_obj_exception_get_native(exc);
    vl_obj_traceback_t *const saved_traceback = native->traceback;
    vl_obj_exception_t *const saved_context = native->context;
    vl_obj_exception_t *const saved_cause = native->cause;

    vl_obj_t tb = args[ARG_tb].u_obj;
    vl_obj_traceback_t *use_traceback = saved_traceback;
    if (tb != VL_OBJ_NULL) {
        if (tb == vl_const_none || limit == 0) {
            use_traceback = const_cast<vl_obj_traceback_t *>(&vl_const_empty_traceback_obj);
        } else {
            // A wrong type raises while the exception's fields are still untouched, so nothing
            // needs restoring.
            vl_arg_validate_type(tb, &vl_type_traceback, VL_QSTR_tb);
            use_traceback = vl_obj_to_ptr<vl_obj_traceback_t>(tb);
        }
    }

    if (!args[ARG_chain].u_bool) {
        // The printer finds the chain through these fields, so clearing them leaves just this
        // exception to print.
        native->context = nullptr;
        native->cause = nullptr;
    }
    native->traceback = use_traceback;

    // The exception's own fields come back also when printing raises (a failing write,
    // Ctrl-C).
    nlr_buf_t nlr;
    // nlr_push returns 0 on the first pass and comes back with another value when something raises
    // inside. The saved pointers are set before it and never changed, so they are still valid on
    // that second return.
    if (nlr_push(&nlr) == 0) {
        shared_module_traceback_print_exception(exc, print, limit);
        // The handler must be unlinked on the normal path before the function returns, or a later
        // raise would jump into a dead stack frame.
        nlr_pop();
        native->traceback = saved_traceback;
        native->context = saved_context;
        native->cause = saved_cause;
    } else {
        native->traceback = saved_traceback;
        native->context = saved_context;
        native->cause = saved_cause;
        // The error is raised again once the fields are restored, so the caller sees the failure
        // of the write and not a silent success.
        nlr_jump(nlr.ret_val);
    }
}

vl_obj_t traceback_print_exception(size_t n_args, const vl_obj_t *pos_args, vl_map_t *kw_args) {
    traceback_exception_common(true, &vl_plat_print, n_args, pos_args, kw_args);
    return vl_const_none;
}

vl_obj_t traceback_format_exception(size_t n_args, const vl_obj_t *pos_args, vl_map_t *kw_args) {
    vl_print_t print;
    vstr_t vstr;
    // This ties the printer to the buffer, so everything printed collects in vstr.
    vstr_init_print(&vstr, 0, &print);
    traceback_exception_common(false, &print, n_args, pos_args, kw_args);
    // The string has to be made before vstr_clear releases the buffer it is built from.
    vl_obj_t text = vl_obj_new_str(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    // The list holds one string with the whole text, where CPython returns several strings;
    // joining the items works for both.
    return vl_obj_new_list(1, &text);
}

} // namespace

VL_DEFINE_CONST_FUN_OBJ_KW(vl_traceback_print_exception_obj, 1, traceback_print_exception);
VL_DEFINE_CONST_FUN_OBJ_KW(vl_traceback_format_exception_obj, 1, traceback_format_exception);

namespace {

constinit const vl_rom_map_elem_t traceback_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_traceback)},
    {VL_ROM_QSTR(VL_QSTR_format_exception), VL_ROM_PTR(&vl_traceback_format_exception_obj)},
    {VL_ROM_QSTR(VL_QSTR_print_exception), VL_ROM_PTR(&vl_traceback_print_exception_obj)},
};
VL_DEFINE_CONST_DICT(traceback_module_globals, traceback_module_globals_table);

} // namespace

VL_DEFINE_CONST_MODULE(vl_module_traceback, traceback_module_globals);
