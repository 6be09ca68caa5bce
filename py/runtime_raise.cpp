// The raise helpers: build an exception and jump to the newest handler.
#include <cstring>

#include "py/objexcept.h"
#include "py/runtime.h"

// Each helper here picks an exception type, has an instance built and hands it to nlr_raise, and
// the code relies on that call not returning: the null-message branch has no return of its own.
// Fixed messages go through vl_raise_msg, formatted ones through a va_list, and exceptions
// carrying a single object through vl_raise_type_arg. vl_raise_obj differs in taking the
// exception, or its class, from the caller.
void vl_raise_msg(const vl_obj_type_t *exc_type, vl_rom_error_text_t msg) {
    if (msg == nullptr) {
        nlr_raise(vl_obj_new_exception(exc_type));
    }
    nlr_raise(vl_obj_new_exception_msg(exc_type, msg));
}

void vl_raise_msg_vlist(const vl_obj_type_t *exc_type, vl_rom_error_text_t fmt, va_list args) {
    nlr_raise(vl_obj_new_exception_msg_vlist(exc_type, fmt, args));
}

void vl_raise_msg_varg(const vl_obj_type_t *exc_type, vl_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vl_obj_t exc = vl_obj_new_exception_msg_vlist(exc_type, fmt, ap);
    // The list must be ended before the jump, because nothing after nlr_raise runs. For the same
    // reason the exception is built first and kept in a local.
    va_end(ap);
    nlr_raise(exc);
}

// The text travels as the argument of "%s" and not as the format itself, so a percent sign in it,
// as in "100% full", is printed and not taken for a conversion.
void vl_raise_msg_str(const vl_obj_type_t *exc_type, const char *text) {
    if (text == nullptr) {
        nlr_raise(vl_obj_new_exception(exc_type));
    }
    vl_raise_msg_varg(exc_type, VL_ERROR_TEXT("%s"), text);
}

// A variadic function can't pass its "..." on to vl_raise_msg_varg, so each one expands this body
// instead. The enclosing function must name its last fixed parameter `fmt`, and must not declare
// `ap` or `exc` itself.
#define VL_RAISE_VARG_BODY(type)                                            \
    va_list ap;                                                             \
    va_start(ap, fmt);                                                      \
    vl_obj_t exc = vl_obj_new_exception_msg_vlist(&(type), fmt, ap);        \
    va_end(ap);                                                             \
    nlr_raise(exc)

void vl_raise_ValueError(vl_rom_error_text_t msg) {
    vl_raise_msg(&vl_type_ValueError, msg);
}
void vl_raise_ValueError_varg(vl_rom_error_text_t fmt, ...) {
    VL_RAISE_VARG_BODY(vl_type_ValueError);
}
void vl_raise_TypeError(vl_rom_error_text_t msg) {
    vl_raise_msg(&vl_type_TypeError, msg);
}
void vl_raise_TypeError_varg(vl_rom_error_text_t fmt, ...) {
    VL_RAISE_VARG_BODY(vl_type_TypeError);
}
void vl_raise_IndexError(vl_rom_error_text_t msg) {
    vl_raise_msg(&vl_type_IndexError, msg);
}
void vl_raise_IndexError_varg(vl_rom_error_text_t fmt, ...) {
    VL_RAISE_VARG_BODY(vl_type_IndexError);
}
void vl_raise_RuntimeError(vl_rom_error_text_t msg) {
    vl_raise_msg(&vl_type_RuntimeError, msg);
}
void vl_raise_RuntimeError_varg(vl_rom_error_text_t fmt, ...) {
    VL_RAISE_VARG_BODY(vl_type_RuntimeError);
}
void vl_raise_AttributeError(vl_rom_error_text_t msg) {
    vl_raise_msg(&vl_type_AttributeError, msg);
}
void vl_raise_NotImplementedError(vl_rom_error_text_t msg) {
    vl_raise_msg(&vl_type_NotImplementedError, msg);
}
void vl_raise_NotImplementedError_varg(vl_rom_error_text_t fmt, ...) {
    VL_RAISE_VARG_BODY(vl_type_NotImplementedError);
}
void vl_raise_OverflowError_varg(vl_rom_error_text_t fmt, ...) {
    VL_RAISE_VARG_BODY(vl_type_OverflowError);
}
void vl_raise_ConnectionError(vl_rom_error_text_t msg) {
    vl_raise_msg(&vl_type_ConnectionError, msg);
}
void vl_raise_OSError_msg(vl_rom_error_text_t msg) {
    vl_raise_msg(&vl_type_OSError, msg);
}
void vl_raise_OSError_msg_varg(vl_rom_error_text_t fmt, ...) {
    VL_RAISE_VARG_BODY(vl_type_OSError);
}

void vl_raise_OSError(int errno_) {
    vl_raise_type_arg(&vl_type_OSError, vl_obj_new_small_int(errno_));
}

// The number comes first and `str` second in the exception's arguments, whereas vl_raise_OSError
// gives the number alone.
void vl_raise_OSError_errno_str(int errno_, vl_obj_t str) {
    vl_obj_t args[2] = {vl_obj_new_small_int(errno_), str};
    nlr_raise(vl_obj_new_exception_args(&vl_type_OSError, 2, args));
}

void vl_raise_BrokenPipeError() {
    vl_raise_type_arg(&vl_type_BrokenPipeError, vl_obj_new_small_int(32));
}

void vl_raise_StopIteration(vl_obj_t arg) {
    // The null handle means that there is no value. None is a real object, so it takes the other
    // path and becomes the exception's argument.
    if (arg == VL_OBJ_NULL) {
        nlr_raise(vl_obj_new_exception(&vl_type_StopIteration));
    }
    vl_raise_type_arg(&vl_type_StopIteration, arg);
}

void vl_raise_type_arg(const vl_obj_type_t *exc_type, vl_obj_t arg) {
    nlr_raise(vl_obj_new_exception_arg1(exc_type, arg));
}

// The key object itself is the argument, not a text made from it, so a handler can get it back.
void vl_raise_KeyError(vl_obj_t key) {
    vl_raise_type_arg(&vl_type_KeyError, key);
}

void vl_raise_TypeError_int_conversion(vl_obj_t obj) {
    vl_raise_TypeError_varg(VL_ERROR_TEXT("can't convert %s to int"), vl_obj_get_type_str(obj));
}

void vl_raise_ZeroDivisionError() {
    vl_raise_msg(&vl_type_ZeroDivisionError, VL_ERROR_TEXT("division by zero"));
}

void vl_raise_recursion_depth() {
    vl_raise_RuntimeError(VL_ERROR_TEXT("maximum recursion depth exceeded"));
}

void vl_raise_obj(vl_obj_t exc) {
    // A class is accepted as well as an instance, and is called with no arguments to make one. The
    // type test comes first because the conversion to vl_obj_type_t below is valid for type
    // objects only.
    if (vl_obj_is_type(exc, &vl_type_type) && vl_obj_is_exception_type(exc)) {
        const vl_obj_type_t *t = vl_obj_to_ptr<const vl_obj_type_t>(exc);
        exc = VL_OBJ_TYPE_GET_SLOT(t, make_new)(t, 0, 0, nullptr);
    }
    // This runs after the instantiation too, so a make_new that gives back something else is also
    // replaced by a TypeError, and nlr_raise receives an exception instance either way.
    if (!vl_obj_is_exception_instance(exc)) {
        exc = vl_obj_new_exception_msg(&vl_type_TypeError, VL_ERROR_TEXT("exceptions must derive from BaseException"));
    }
    nlr_raise(exc);
}
