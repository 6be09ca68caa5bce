// Runtime operations on objects and the raise helpers.
//
// Every error reaches Python as an exception raised by a non-local jump (py/nlr.h); the
// helpers below never return. `msg` and `fmt` are message records written with
// VL_ERROR_TEXT("..."); formats are those of vl_printf, with %q for an interned string.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "py/message.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/objexcept.h"

// ---- Raising ---------------------------------------------------------------------------

VL_NORETURN void vl_raise_msg(const vl_obj_type_t *exc_type, vl_rom_error_text_t msg);
VL_NORETURN void vl_raise_msg_varg(const vl_obj_type_t *exc_type, vl_rom_error_text_t fmt, ...);
VL_NORETURN void vl_raise_msg_vlist(const vl_obj_type_t *exc_type, vl_rom_error_text_t fmt, va_list args);
// A plain (not compressed) text as the message; null text: no arguments.
VL_NORETURN void vl_raise_msg_str(const vl_obj_type_t *exc_type, const char *text);

VL_NORETURN void vl_raise_ValueError(vl_rom_error_text_t msg);
VL_NORETURN void vl_raise_ValueError_varg(vl_rom_error_text_t fmt, ...);
VL_NORETURN void vl_raise_TypeError(vl_rom_error_text_t msg);
VL_NORETURN void vl_raise_TypeError_varg(vl_rom_error_text_t fmt, ...);
VL_NORETURN void vl_raise_IndexError(vl_rom_error_text_t msg);
VL_NORETURN void vl_raise_IndexError_varg(vl_rom_error_text_t fmt, ...);
VL_NORETURN void vl_raise_RuntimeError(vl_rom_error_text_t msg);
VL_NORETURN void vl_raise_RuntimeError_varg(vl_rom_error_text_t fmt, ...);
VL_NORETURN void vl_raise_AttributeError(vl_rom_error_text_t msg);
VL_NORETURN void vl_raise_NotImplementedError(vl_rom_error_text_t msg);
VL_NORETURN void vl_raise_NotImplementedError_varg(vl_rom_error_text_t fmt, ...);
VL_NORETURN void vl_raise_OverflowError_varg(vl_rom_error_text_t fmt, ...);
VL_NORETURN void vl_raise_ConnectionError(vl_rom_error_text_t msg);
VL_NORETURN void vl_raise_OSError_msg(vl_rom_error_text_t msg);
VL_NORETURN void vl_raise_OSError_msg_varg(vl_rom_error_text_t fmt, ...);
VL_NORETURN void vl_raise_OSError(int errno_);
VL_NORETURN void vl_raise_OSError_errno_str(int errno_, vl_obj_t str);
VL_NORETURN void vl_raise_BrokenPipeError();
VL_NORETURN void vl_raise_StopIteration(vl_obj_t arg);
VL_NORETURN void vl_raise_type_arg(const vl_obj_type_t *exc_type, vl_obj_t arg);
VL_NORETURN void vl_raise_TypeError_int_conversion(vl_obj_t obj);
VL_NORETURN void vl_raise_ZeroDivisionError();
VL_NORETURN void vl_raise_recursion_depth();
// KeyError carrying the key.
VL_NORETURN void vl_raise_KeyError(vl_obj_t key);
// Raises an exception object (or an exception type, which is instantiated).
VL_NORETURN void vl_raise_obj(vl_obj_t exc);

// ---- Hooks of the object core -----------------------------------------------------------

// Registers the collector's finaliser hook (the __del__ call) and any other hooks of the
// object core; called when an interpreter instance starts.
void vl_obj_core_init();

// object.__new__(cls) for a Python class: set by the class layer.
typedef vl_obj_t (*vl_object_new_hook_t)(const vl_obj_type_t *cls);
void vl_object_set_new_hook(vl_object_new_hook_t hook);

// The sys module's own attribute handler (its mutable entries): set by the sys module.
typedef void (*vl_module_attr_hook_t)(vl_obj_t module, qstr attr, vl_obj_t *dest);
void vl_module_set_sys_attr_hook(vl_module_attr_hook_t hook);
vl_obj_t vl_obj_new_module_with_globals(vl_obj_dict_t *globals);

// The property's three entries (getter, setter, deleter).
const vl_obj_t *vl_obj_property_get(vl_obj_t self_in);

// Looks a name up in a type's locals dict and those of its native bases; null when absent.
vl_obj_t vl_type_lookup_member(const vl_obj_type_t *type, qstr name);

// The `gc` module.
extern const vl_obj_module_t vl_module_gc;

// ---- Runtime operations (implemented with the virtual machine) -------------------------

void vl_init();
void vl_deinit();

vl_obj_t vl_unary_op(vl_unary_op_t op, vl_obj_t arg);
vl_obj_t vl_binary_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs);

vl_obj_t vl_load_name(qstr qst);
vl_obj_t vl_load_global(qstr qst);
void vl_store_name(qstr qst, vl_obj_t obj);
void vl_store_global(qstr qst, vl_obj_t obj);
void vl_delete_name(qstr qst);
void vl_delete_global(qstr qst);

vl_obj_t vl_load_attr(vl_obj_t base, qstr attr);
void vl_load_method(vl_obj_t base, qstr attr, vl_obj_t *dest);
void vl_load_method_maybe(vl_obj_t base, qstr attr, vl_obj_t *dest);
void vl_load_method_protected(vl_obj_t obj, qstr attr, vl_obj_t *dest, bool catch_all_exc);
void vl_store_attr(vl_obj_t base, qstr attr, vl_obj_t value);
void vl_convert_member_lookup(vl_obj_t obj, const vl_obj_type_t *type, vl_obj_t member, vl_obj_t *dest);

vl_obj_t vl_call_function_0(vl_obj_t fun);
vl_obj_t vl_call_function_1(vl_obj_t fun, vl_obj_t arg);
vl_obj_t vl_call_function_2(vl_obj_t fun, vl_obj_t arg1, vl_obj_t arg2);
vl_obj_t vl_call_function_n_kw(vl_obj_t fun, size_t n_args, size_t n_kw, const vl_obj_t *args);
vl_obj_t vl_call_method_n_kw(size_t n_args, size_t n_kw, const vl_obj_t *args);
vl_obj_t vl_call_method_self_n_kw(vl_obj_t meth, vl_obj_t self, size_t n_args, size_t n_kw, const vl_obj_t *args);
// Calls fun(arg); an exception is printed to the console and the null handle returned.
vl_obj_t vl_call_function_1_protected(vl_obj_t fun, vl_obj_t arg);

vl_obj_t vl_getiter(vl_obj_t o, vl_obj_iter_buf_t *iter_buf);
vl_obj_t vl_iternext(vl_obj_t o);
vl_obj_t vl_iternext_allow_raise(vl_obj_t o);

void vl_cstack_check();

// Pending events (Ctrl-C, reload).
enum : int {
    VL_HANDLE_PENDING_CALLBACKS_ONLY = 0,
    VL_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS = 1,
    VL_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS = 2,
};
void vl_handle_pending(int behaviour);
void vl_sched_keyboard_interrupt();
