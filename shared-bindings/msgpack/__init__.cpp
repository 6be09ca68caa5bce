// The `msgpack` module: pack(obj, stream, *, default=None), unpack(stream, *,
// ext_hook=None, use_list=True) and the ExtType type.
#include "shared-module/msgpack/__init__.h"

#include "py/argcheck.h"
#include "py/runtime.h"

namespace {

// ---- ExtType ---------------------------------------------------------------------------

vl_obj_t exttype_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    (void)type;
    // Exactly two positional arguments are taken, and keywords are refused.
    vl_arg_check_num(n_args, n_kw, 2, 2, false);
    // MessagePack stores the type code as a signed byte and reserves the negative values for its
    // own types, which leaves 0 to 127 for applications.
    const vl_int_t code = vl_arg_validate_int_range(vl_obj_get_int(args[0]), 0, 127, VL_QSTR_code);
    vl_buffer_info_t info;
    // Fetched only as a check that the argument is readable as a buffer; the contents of info are
    // not used afterwards.
    vl_get_buffer_raise(args[1], &info, VL_BUFFER_READ);
    mod_msgpack_extype_obj_t *o = vl_obj_malloc(mod_msgpack_extype_obj_t, &mod_msgpack_exttype_type);
    o->code = code;
    // Keeps a reference to the caller's object, not a copy of its bytes. If it is a bytearray,
    // later changes to it show through this ExtType.
    o->data = args[1];
    return vl_obj_from_ptr(o);
}

vl_obj_t exttype_get_code(vl_obj_t self_in) {
    return vl_obj_new_small_int(vl_obj_to_ptr<mod_msgpack_extype_obj_t>(self_in)->code);
}
VL_DEFINE_CONST_FUN_OBJ_1(exttype_get_code_obj, exttype_get_code);

vl_obj_t exttype_set_code(vl_obj_t self_in, vl_obj_t code_in) {
    const vl_int_t code = vl_obj_get_int(code_in);
    // Same range as in the constructor, but a bad value raises AttributeError here. The test
    // precedes the store, so the old code survives a refused assignment.
    if (code < 0 || code > 127) {
        vl_raise_AttributeError(VL_ERROR_TEXT("code outside range 0~127"));
    }
    vl_obj_to_ptr<mod_msgpack_extype_obj_t>(self_in)->code = code;
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_2(exttype_set_code_obj, exttype_set_code);

// Hands back the very object that was stored, so its type is whatever the script supplied.
vl_obj_t exttype_get_data(vl_obj_t self_in) {
    return vl_obj_to_ptr<mod_msgpack_extype_obj_t>(self_in)->data;
}
VL_DEFINE_CONST_FUN_OBJ_1(exttype_get_data_obj, exttype_get_data);

vl_obj_t exttype_set_data(vl_obj_t self_in, vl_obj_t data) {
    vl_obj_to_ptr<mod_msgpack_extype_obj_t>(self_in)->data = data;
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_2(exttype_set_data_obj, exttype_set_data);

void exttype_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    (void)kind;
    const mod_msgpack_extype_obj_t *self = vl_obj_to_ptr<const mod_msgpack_extype_obj_t>(self_in);
    // The cast makes the argument match %d whatever integer type the field has. With code 5 and
    // the bytes ab, the whole output reads ExtType(code=5, data=b'ab').
    vl_printf(print, "ExtType(code=%d, data=", int(self->code));
    vl_obj_print_helper(print, self->data, PRINT_REPR);
    vl_print_str(print, ")");
}

VL_DEFINE_CONST_PROP_GETSET(exttype_code_obj, exttype_get_code_obj, exttype_set_code_obj);
VL_DEFINE_CONST_PROP_GETSET(exttype_data_obj, exttype_get_data_obj, exttype_set_data_obj);

const vl_rom_map_elem_t exttype_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_code), VL_ROM_PTR(&exttype_code_obj)},
    {VL_ROM_QSTR(VL_QSTR_data), VL_ROM_PTR(&exttype_data_obj)},
};
VL_DEFINE_CONST_DICT(exttype_locals_dict, exttype_locals_table);

} // namespace

VL_DEFINE_CONST_OBJ_TYPE(mod_msgpack_exttype_type, VL_QSTR_ExtType, VL_TYPE_FLAG_SPECIAL_ACCESSORS,
    make_new, exttype_make_new,
    print, exttype_print,
    locals_dict, &exttype_locals_dict);

namespace {

// ---- pack and unpack -------------------------------------------------------------------

void validate_function(vl_obj_t f, vl_rom_error_text_t message) {
    // Compares the name of the object's type and does not ask whether it can be called, so a
    // callable whose type has another name is refused. None passes and means that no callback was
    // given. The message comes from the caller so that the error names the right argument.
    if (f != vl_const_none && vl_obj_get_type(f)->name != VL_QSTR_function) {
        vl_raise_ValueError(message);
    }
}

vl_obj_t msgpack_pack(size_t n_args, const vl_obj_t *pos_args, vl_map_t *kw_args) {
    // Indexes the parsed arguments, so it has to follow the order of the table below.
    enum { ARG_obj, ARG_stream, ARG_default };
    static const vl_arg_t allowed_args[] = {
        {VL_QSTR_obj, VL_ARG_OBJ | VL_ARG_REQUIRED, {}},
        {VL_QSTR_stream, VL_ARG_OBJ | VL_ARG_REQUIRED, {}},
        {VL_QSTR_default, VL_ARG_OBJ | VL_ARG_KW_ONLY, vl_arg_val_t(VL_ROM_NONE)},
    };
    vl_arg_val_t args[3];
    vl_arg_parse_all(n_args, pos_args, kw_args, 3, allowed_args, args);
    // Done before packing starts, so a bad callback raises before anything is written to the
    // stream.
    validate_function(args[ARG_default].u_obj, VL_ERROR_TEXT("default is not a function"));
    common_hal_msgpack_pack(args[ARG_obj].u_obj, args[ARG_stream].u_obj, args[ARG_default].u_obj);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_KW(msgpack_pack_obj, 0, msgpack_pack);

// Both options can be given by keyword only. Without them there is no hook for extension types and
// use_list is true.
vl_obj_t msgpack_unpack(size_t n_args, const vl_obj_t *pos_args, vl_map_t *kw_args) {
    enum { ARG_stream, ARG_ext_hook, ARG_use_list };
    static const vl_arg_t allowed_args[] = {
        {VL_QSTR_stream, VL_ARG_OBJ | VL_ARG_REQUIRED, {}},
        {VL_QSTR_ext_hook, VL_ARG_OBJ | VL_ARG_KW_ONLY, vl_arg_val_t(VL_ROM_NONE)},
        {VL_QSTR_use_list, VL_ARG_BOOL | VL_ARG_KW_ONLY, vl_arg_val_t(true)},
    };
    vl_arg_val_t args[3];
    vl_arg_parse_all(n_args, pos_args, kw_args, 3, allowed_args, args);
    // Done before the stream is handed on, so a bad hook raises with no input consumed.
    validate_function(args[ARG_ext_hook].u_obj, VL_ERROR_TEXT("ext_hook is not a function"));
    return common_hal_msgpack_unpack(args[ARG_stream].u_obj, args[ARG_ext_hook].u_obj, args[ARG_use_list].u_bool);
}
VL_DEFINE_CONST_FUN_OBJ_KW(msgpack_unpack_obj, 0, msgpack_unpack);

const vl_rom_map_elem_t msgpack_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_msgpack)},
    {VL_ROM_QSTR(VL_QSTR_ExtType), VL_ROM_PTR(&mod_msgpack_exttype_type)},
    {VL_ROM_QSTR(VL_QSTR_pack), VL_ROM_PTR(&msgpack_pack_obj)},
    {VL_ROM_QSTR(VL_QSTR_unpack), VL_ROM_PTR(&msgpack_unpack_obj)},
};
VL_DEFINE_CONST_DICT(msgpack_module_globals, msgpack_module_globals_table);

} // namespace

// A const object at namespace scope has internal linkage in C++ unless it was declared extern
// first. Without this line other source files could not link to the module.
extern const vl_obj_module_t vl_module_msgpack;
VL_DEFINE_CONST_MODULE(vl_module_msgpack, msgpack_module_globals);
