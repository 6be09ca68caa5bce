// The supervisor module's members.
#include "shared-bindings/supervisor/__init__.h"

#include <cstring>

#include "extmod/vfs.h"
#include "main.h"
#include "py/argcheck.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/runtime.h"
#include "shared-bindings/supervisor/RunReason.h"
#include "shared-bindings/supervisor/Runtime.h"
#include "shared-bindings/supervisor/StatusBar.h"
#include "shared-module/supervisor/__init__.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/status_bar.h"

namespace {

// Passes on the same reason code that RunReason.SUPERVISOR_RELOAD stands for, which sets this kind
// of reload apart from an automatic one.
vl_obj_t supervisor_reload() {
    reload_initiate(RUN_REASON_SUPERVISOR_RELOAD);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_0(supervisor_reload_obj, supervisor_reload);

vl_obj_t supervisor_ticks_ms() {
    // The count is packed into a small int, so the shared function has to keep it within that
    // range.
    return vl_obj_new_small_int(shared_module_supervisor_ticks_ms());
}
VL_DEFINE_CONST_FUN_OBJ_0(supervisor_ticks_ms_obj, supervisor_ticks_ms);

vl_obj_t supervisor_get_previous_traceback() {
    return shared_module_supervisor_get_previous_traceback();
}
VL_DEFINE_CONST_FUN_OBJ_0(supervisor_get_previous_traceback_obj, supervisor_get_previous_traceback);

// Looks up a key in the settings and returns its value as an object. The default, None unless
// given, replaces a missing value but not a malformed one.
vl_obj_t supervisor_get_setting(size_t n_args, const vl_obj_t *args) {
    const vl_obj_t key = vl_arg_validate_type_string(args[0], VL_QSTR_key);
    const vl_obj_t default_value = n_args > 1 ? args[1] : vl_const_none;
    size_t len;
    const char *text = vl_obj_str_get_data(key, &len);
    vl_obj_t value = VL_OBJ_NULL;
    const settings_err_t err = settings_get_obj(text, &value);
    if (err == SETTINGS_OK) {
        return value;
    }
    // Settings that cannot be opened and a key that is not there are treated alike:
    // get_setting("X", 5) gives 5 in both cases.
    if (err == SETTINGS_ERR_OPEN || err == SETTINGS_ERR_NOT_FOUND) {
        return default_value;
    }
    // Other errors raise even when the caller gave a default, so a bad entry does not go
    // unnoticed.
    vl_raise_ValueError_varg(VL_ERROR_TEXT("Invalid %q"), VL_QSTR_value);
}
// The bounds of 1 and 2 are what make reading args[0] without a check valid.
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(supervisor_get_setting_obj, 1, 2, supervisor_get_setting);

// A str or bytes argument, or None (the empty text); *data null for None.
void text_or_none(vl_obj_t obj, qstr arg_name, const char **data, size_t *len) {
    // None and an empty text both have length 0; only the null pointer tells them apart, and the
    // working directory check relies on that.
    if (obj == vl_const_none) {
        *data = nullptr;
        *len = 0;
        return;
    }
    if (vl_obj_is_str(obj)) {
        *data = vl_obj_str_get_data(obj, len);
        return;
    }
    vl_buffer_info_t info;
    // The type test is exact, so a bytearray is refused although it could supply a buffer. The
    // text is not copied: the pointer refers to the object's own data.
    if (vl_obj_is_type(obj, &vl_type_bytes) && vl_get_buffer(obj, &info, VL_BUFFER_READ)) {
        *data = static_cast<const char *>(info.buf);
        *len = info.len;
        return;
    }
    vl_raise_TypeError_varg(VL_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name, VL_QSTR_str, VL_QSTR_None,
                            vl_obj_get_type_qstr(obj));
}

// A 0-terminated copy of a text on the GC heap (the file system wants paths that end).
const char *terminated(const char *data, size_t len) {
    // The extra byte holds the terminator, so "code.py" with 7 bytes takes 8. The data pointer
    // must not be null; both callers test for that first. The copy is left to the garbage
    // collector.
    char *copy = static_cast<char *>(m_malloc_without_collect(vl_size_add(len, 1)));
    memcpy(copy, data, len);
    copy[len] = '\0';
    return copy;
}

// Records which file runs next and under which conditions. The work goes in a fixed order: parse,
// unpack the texts, pack the flags, check the paths, then store, so a failed check leaves the
// earlier setting in place.
vl_obj_t supervisor_set_next_code_file(size_t n_args, const vl_obj_t *pos_args, vl_map_t *kw_args) {
    // These indexes follow the order of allowed_args, since the parser fills args by position in
    // that table. Adding or moving an entry means changing both.
    enum { ARG_filename, ARG_working_directory, ARG_reload_on_success, ARG_reload_on_error, ARG_sticky_on_success,
           ARG_sticky_on_error, ARG_sticky_on_reload };
    static const vl_arg_t allowed_args[] = {
        {VL_QSTR_filename, VL_ARG_REQUIRED | VL_ARG_OBJ, {}},
        {VL_QSTR_working_directory, VL_ARG_KW_ONLY | VL_ARG_OBJ, {VL_ROM_NONE}},
        {VL_QSTR_reload_on_success, VL_ARG_KW_ONLY | VL_ARG_BOOL, {false}},
        {VL_QSTR_reload_on_error, VL_ARG_KW_ONLY | VL_ARG_BOOL, {false}},
        {VL_QSTR_sticky_on_success, VL_ARG_KW_ONLY | VL_ARG_BOOL, {false}},
        {VL_QSTR_sticky_on_error, VL_ARG_KW_ONLY | VL_ARG_BOOL, {false}},
        {VL_QSTR_sticky_on_reload, VL_ARG_KW_ONLY | VL_ARG_BOOL, {false}},
    };
    vl_arg_val_t args[sizeof allowed_args / sizeof allowed_args[0]];
    vl_arg_parse_all(n_args, pos_args, kw_args, sizeof allowed_args / sizeof allowed_args[0], allowed_args, args);

    const char *filename;
    size_t filename_len;
    text_or_none(args[ARG_filename].u_obj, VL_QSTR_filename, &filename, &filename_len);
    const char *working_directory;
    size_t working_directory_len;
    text_or_none(args[ARG_working_directory].u_obj, VL_QSTR_working_directory, &working_directory,
                 &working_directory_len);

    // Packs the five flags into one byte, one bit each. With reload_on_success and sticky_on_error
    // set, the result is 0x01 | 0x08 = 0x09. The code that reads the options has to use the same
    // bits.
    uint8_t options = 0;
    if (args[ARG_reload_on_success].u_bool) {
        options |= 0x01;
    }
    if (args[ARG_reload_on_error].u_bool) {
        options |= 0x02;
    }
    if (args[ARG_sticky_on_success].u_bool) {
        options |= 0x04;
    }
    if (args[ARG_sticky_on_error].u_bool) {
        options |= 0x08;
    }
    if (args[ARG_sticky_on_reload].u_bool) {
        options |= 0x10;
    }
    // Both must exist before anything changes (the empty name counts as existing).
    if (filename_len > 0 && vl_vfs_import_stat(terminated(filename, filename_len)) == VL_IMPORT_STAT_NO_EXIST) {
        // Only a missing path is refused, so the name of a directory gets past this check.
        vl_raise_ValueError(VL_ERROR_TEXT("File not found"));
    }
    // Tests the pointer, not the length: None skips the check, while an empty string is still
    // looked up.
    if (working_directory != nullptr &&
        vl_vfs_import_stat(terminated(working_directory, working_directory_len)) == VL_IMPORT_STAT_NO_EXIST) {
        vl_raise_ValueError_varg(VL_ERROR_TEXT("Invalid %q"), VL_QSTR_working_directory);
    }
    // Used just for the error text below. It counts the record and each text with its terminator:
    // a 7-byte filename and a 4-byte directory add 8 + 5 = 13 bytes to the record.
    const size_t size = sizeof(supervisor_next_code_info_t) + filename_len + 1 +
                        (working_directory != nullptr ? working_directory_len + 1 : 0);
    // A filename of None becomes an empty text, so the callee gets a valid pointer with length 0.
    // The directory stays null, which keeps "not given" distinct from "empty".
    if (filename == nullptr) {
        filename = "";
    }
    if (!shared_module_supervisor_set_next_code_file(filename, filename_len, working_directory, working_directory_len,
                                                     options)) {
        vl_raise_msg_varg(&vl_type_MemoryError, VL_ERROR_TEXT("memory allocation failed, allocating %u bytes"),
                          unsigned(size));
    }
    return vl_const_none;
}
// The minimum of 1 means the filename has to be given by position; naming it is not enough.
VL_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_next_code_file_obj, 1, supervisor_set_next_code_file);

vl_obj_t supervisor_reset_terminal(vl_obj_t x_pixels, vl_obj_t y_pixels) {
    // The sizes are not used, but a value that is not an int still raises.
    vl_arg_validate_type_int(x_pixels, VL_QSTR_x_pixels);
    vl_arg_validate_type_int(y_pixels, VL_QSTR_y_pixels);
    // The display terminal is restarted here once displays exist; without one there is
    // nothing to restart.
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_2(supervisor_reset_terminal_obj, supervisor_reset_terminal);

// Registered with no minimum and with keywords allowed, so any call reaches NotImplementedError
// rather than an error about its arguments.
vl_obj_t supervisor_set_usb_identification(size_t n_args, const vl_obj_t *pos_args, vl_map_t *kw_args) {
    (void)n_args;
    (void)pos_args;
    (void)kw_args;
    vl_raise_msg_str(&vl_type_NotImplementedError, nullptr);
}
VL_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_usb_identification_obj, 0, supervisor_set_usb_identification);

// runtime and status_bar are ready-made instances, whereas RunReason is a type. SafeModeReason is
// present as None, so looking it up works but its members do not exist.
const vl_rom_map_elem_t supervisor_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_supervisor)},
    {VL_ROM_QSTR(VL_QSTR_runtime), VL_ROM_PTR(&common_hal_supervisor_runtime_obj)},
    {VL_ROM_QSTR(VL_QSTR_reload), VL_ROM_PTR(&supervisor_reload_obj)},
    {VL_ROM_QSTR(VL_QSTR_RunReason), VL_ROM_PTR(&supervisor_run_reason_type)},
    {VL_ROM_QSTR(VL_QSTR_SafeModeReason), VL_ROM_NONE},
    {VL_ROM_QSTR(VL_QSTR_set_next_code_file), VL_ROM_PTR(&supervisor_set_next_code_file_obj)},
    {VL_ROM_QSTR(VL_QSTR_ticks_ms), VL_ROM_PTR(&supervisor_ticks_ms_obj)},
    {VL_ROM_QSTR(VL_QSTR_get_previous_traceback), VL_ROM_PTR(&supervisor_get_previous_traceback_obj)},
    {VL_ROM_QSTR(VL_QSTR_get_setting), VL_ROM_PTR(&supervisor_get_setting_obj)},
    {VL_ROM_QSTR(VL_QSTR_reset_terminal), VL_ROM_PTR(&supervisor_reset_terminal_obj)},
    {VL_ROM_QSTR(VL_QSTR_set_usb_identification), VL_ROM_PTR(&supervisor_set_usb_identification_obj)},
    {VL_ROM_QSTR(VL_QSTR_status_bar), VL_ROM_PTR(&shared_module_supervisor_status_bar_obj)},
};
VL_DEFINE_CONST_DICT(supervisor_module_globals, supervisor_module_globals_table);

} // namespace

VL_DEFINE_CONST_MODULE(supervisor_module, supervisor_module_globals);
