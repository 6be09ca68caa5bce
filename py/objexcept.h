// Exception objects, their traceback records and the built-in exception types.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "py/message.h"
#include "py/obj.h"

struct vl_obj_traceback_t {
    vl_obj_base_t base;
    uint16_t alloc; // words allocated in data
    uint16_t len;   // words used: entries of (file qstr, line, block qstr or 0)
    uintptr_t *data;
};

struct vl_obj_exception_t {
    vl_obj_base_t base;
    vl_obj_tuple_t *args; // never null: the shared empty tuple when there are none
    vl_obj_traceback_t *traceback; // the shared empty traceback until an entry is added
    vl_obj_exception_t *cause;
    vl_obj_exception_t *context;
    bool suppress_context;
    bool marked; // set only while printed as part of a chain
};

#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(vl_obj_exception_t) == 24, "the board's exception object: 24 bytes");
static_assert(sizeof(vl_obj_traceback_t) == 12, "the board's traceback record: 12 bytes");
#endif

extern const vl_obj_type_t vl_type_traceback;
extern const vl_obj_traceback_t vl_const_empty_traceback_obj;

// The 34 built-in exception types.
extern const vl_obj_type_t vl_type_BaseException;
extern const vl_obj_type_t vl_type_Exception;
extern const vl_obj_type_t vl_type_GeneratorExit;
extern const vl_obj_type_t vl_type_KeyboardInterrupt;
extern const vl_obj_type_t vl_type_ReloadException;
extern const vl_obj_type_t vl_type_SystemExit;
extern const vl_obj_type_t vl_type_ArithmeticError;
extern const vl_obj_type_t vl_type_AssertionError;
extern const vl_obj_type_t vl_type_AttributeError;
extern const vl_obj_type_t vl_type_EOFError;
extern const vl_obj_type_t vl_type_ImportError;
extern const vl_obj_type_t vl_type_LookupError;
extern const vl_obj_type_t vl_type_MemoryError;
extern const vl_obj_type_t vl_type_NameError;
extern const vl_obj_type_t vl_type_OSError;
extern const vl_obj_type_t vl_type_RuntimeError;
extern const vl_obj_type_t vl_type_StopAsyncIteration;
extern const vl_obj_type_t vl_type_StopIteration;
extern const vl_obj_type_t vl_type_SyntaxError;
extern const vl_obj_type_t vl_type_TypeError;
extern const vl_obj_type_t vl_type_ValueError;
extern const vl_obj_type_t vl_type_Warning;
extern const vl_obj_type_t vl_type_OverflowError;
extern const vl_obj_type_t vl_type_ZeroDivisionError;
extern const vl_obj_type_t vl_type_IndexError;
extern const vl_obj_type_t vl_type_KeyError;
extern const vl_obj_type_t vl_type_ConnectionError;
extern const vl_obj_type_t vl_type_TimeoutError;
extern const vl_obj_type_t vl_type_gaierror;
extern const vl_obj_type_t vl_type_BrokenPipeError;
extern const vl_obj_type_t vl_type_NotImplementedError;
extern const vl_obj_type_t vl_type_IndentationError;
extern const vl_obj_type_t vl_type_UnicodeError;
extern const vl_obj_type_t vl_type_FutureWarning;

// All of them, BaseException first (for the builtins table and tests).
extern const vl_obj_type_t *const vl_exception_types[34];

// Constructors. `type` must be a native exception type.
vl_obj_t vl_obj_exception_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args);
void vl_obj_exception_print(const vl_print_t *print, vl_obj_t exc, vl_print_kind_t kind);
void vl_obj_exception_attr(vl_obj_t self, qstr attr, vl_obj_t *dest);

vl_obj_t vl_obj_new_exception(const vl_obj_type_t *type);
vl_obj_t vl_obj_new_exception_args(const vl_obj_type_t *type, size_t n_args, const vl_obj_t *args);
vl_obj_t vl_obj_new_exception_arg1(const vl_obj_type_t *type, vl_obj_t arg);
vl_obj_t vl_obj_new_exception_msg(const vl_obj_type_t *type, vl_rom_error_text_t msg);
vl_obj_t vl_obj_new_exception_msg_varg(const vl_obj_type_t *type, vl_rom_error_text_t fmt, ...);
vl_obj_t vl_obj_new_exception_msg_vlist(const vl_obj_type_t *type, vl_rom_error_text_t fmt, va_list args);

void vl_obj_exception_initialize0(vl_obj_exception_t *exc, const vl_obj_type_t *type);
void vl_obj_exception_clear_traceback(vl_obj_t exc);

bool vl_obj_exception_match(vl_obj_t exc, const vl_obj_type_t *type);
// Whether native type `t` is `base` or derives from it through native parents.
bool vl_obj_type_is_subtype(const vl_obj_type_t *t, const vl_obj_type_t *base);
vl_obj_exception_t *vl_obj_exception_get_native(vl_obj_t o);
vl_obj_t vl_obj_exception_get_value(vl_obj_t exc);
void vl_obj_exception_add_traceback(vl_obj_t exc, qstr file, size_t line, qstr block);
void vl_obj_exception_get_traceback(vl_obj_t exc, size_t *n, uintptr_t **values);

void vl_obj_traceback_print(const vl_print_t *print, vl_obj_t o, vl_print_kind_t kind);

// A text for an errno value (into buf of len bytes), or null.
const char *vl_common_errno_to_str(vl_obj_t errno_val, char *buf, size_t len);

// The `errno` module's table: the board's error numbers and their names (py/moderrno.cpp).
extern const vl_obj_dict_t vl_errno_errorcode_dict;
// The symbolic name of an error number ("ETIMEDOUT"), or 0 when the board has no such number.
qstr vl_errno_name(vl_obj_t errno_val);

// Prints exc with its traceback and chain (the `traceback` module's shared routine).
void shared_module_traceback_print_exception(vl_obj_t exc, const vl_print_t *print, vl_int_t limit);
// The `traceback` module's functions (py/modtraceback.cpp).
extern const vl_obj_fun_builtin_var_t vl_traceback_print_exception_obj;
extern const vl_obj_fun_builtin_var_t vl_traceback_format_exception_obj;

// Allocates the emergency exception and traceback objects and the KeyboardInterrupt and
// reload objects of an interpreter instance (called when the instance starts).
void vl_obj_exception_state_init();

// How a Python-class instance gives its native exception sub-object; set by the class
// layer. Null until classes exist.
typedef vl_obj_exception_t *(*vl_exception_native_getter_t)(vl_obj_t o);
void vl_obj_exception_set_native_getter(vl_exception_native_getter_t getter);
