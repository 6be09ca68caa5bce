// The `math` module: the single-precision functions of the C library. Every argument is
// converted to float; results are floats unless noted.
#include <cmath>

#include "py/objfloat.h"
#include "py/objint.h"
#include "py/runtime.h"

namespace {

// Wraps the C library's float functions as script functions and lists them in a constant module
// table. The macros generate both the wrapper and its function object where converting the
// arguments is enough; functions with a domain check, an optional argument or a tuple result are
// written out by hand. Only sqrt and log raise this domain error, while the macro functions return
// whatever the C library gives, such as nan for `acos(2)`. A function becomes reachable from
// scripts through its row in the table.
VL_NORETURN void math_domain_error() {
    vl_raise_ValueError(VL_ERROR_TEXT("math domain error"));
}

inline vl_obj_t float_result(vl_float_t f) {
    return vl_obj_new_float(f);
}

// One-argument functions without domain checks.
#define MATH_FUN_1(py_name, c_fun)                                   \
    vl_obj_t math_##py_name(vl_obj_t x) {                            \
        return float_result(c_fun(vl_obj_get_float(x)));             \
    }                                                                \
    VL_DEFINE_CONST_FUN_OBJ_1(math_##py_name##_obj, math_##py_name)

// C++ does not fix which of the two arguments is converted first, so when both are unsuitable
// either one may be reported.
#define MATH_FUN_2(py_name, c_fun)                                                  \
    vl_obj_t math_##py_name(vl_obj_t x, vl_obj_t y) {                               \
        return float_result(c_fun(vl_obj_get_float(x), vl_obj_get_float(y)));      \
    }                                                                               \
    VL_DEFINE_CONST_FUN_OBJ_2(math_##py_name##_obj, math_##py_name)

// Integer results (of any size).
#define MATH_FUN_1_TO_INT(py_name, c_fun)                                 \
    vl_obj_t math_##py_name(vl_obj_t x) {                                 \
        return vl_obj_new_int_from_float(c_fun(vl_obj_get_float(x)));     \
    }                                                                     \
    VL_DEFINE_CONST_FUN_OBJ_1(math_##py_name##_obj, math_##py_name)

#define MATH_FUN_1_TO_BOOL(py_name, test)                         \
    vl_obj_t math_##py_name(vl_obj_t x) {                         \
        return vl_obj_new_bool(test(vl_obj_get_float(x)));        \
    }                                                             \
    VL_DEFINE_CONST_FUN_OBJ_1(math_##py_name##_obj, math_##py_name)

// Overflow is not an error here: `exp(100)` exceeds the float range and comes back as inf.
MATH_FUN_1(exp, expf);
MATH_FUN_1(cos, cosf);
MATH_FUN_1(sin, sinf);
MATH_FUN_1(tan, tanf);
MATH_FUN_1(acos, acosf);
MATH_FUN_1(asin, asinf);
MATH_FUN_1(atan, atanf);
MATH_FUN_1(fabs, fabsf);
MATH_FUN_2(pow, powf);
// The first script argument is the ordinate, although the macro calls it x: `atan2(1, 0)` is about
// 1.5708.
MATH_FUN_2(atan2, atan2f);
MATH_FUN_2(copysign, copysignf);
// The result takes the sign of the first argument, so `fmod(-7, 3)` is -1, where Python's %
// operator gives 2.
MATH_FUN_2(fmod, fmodf);
// The three differ on negative input: -2.5 becomes -2 with ceil, -3 with floor and -2 with trunc.
MATH_FUN_1_TO_INT(ceil, ceilf);
MATH_FUN_1_TO_INT(floor, floorf);
MATH_FUN_1_TO_INT(trunc, truncf);

bool is_finite(vl_float_t f) {
    return std::isfinite(f);
}
bool is_inf(vl_float_t f) {
    return std::isinf(f);
}
bool is_nan(vl_float_t f) {
    return std::isnan(f);
}
MATH_FUN_1_TO_BOOL(isfinite, is_finite);
MATH_FUN_1_TO_BOOL(isinf, is_inf);
MATH_FUN_1_TO_BOOL(isnan, is_nan);

vl_obj_t math_sqrt(vl_obj_t x_in) {
    vl_float_t x = vl_obj_get_float(x_in);
    // A nan compares false and passes through to sqrtf, which returns nan. Negative zero is not
    // below zero either, so it is accepted.
    if (x < 0) {
        math_domain_error();
    }
    return float_result(sqrtf(x));
}
VL_DEFINE_CONST_FUN_OBJ_1(math_sqrt_obj, math_sqrt);

vl_obj_t math_log(size_t n_args, const vl_obj_t *args) {
    vl_float_t x = vl_obj_get_float(args[0]);
    // Zero is refused as well, unlike in sqrt, because its logarithm would be minus infinity.
    if (x <= 0) {
        math_domain_error();
    }
    vl_float_t l = logf(x);
    if (n_args == 1) {
        return float_result(l);
    }
    vl_float_t base = vl_obj_get_float(args[1]);
    // A base of 1 has logarithm 0 and would make the division below a division by zero. The base
    // is converted only after x has passed its own check, so a bad x is reported first.
    if (base <= 0 || base == 1) {
        math_domain_error();
    }
    // For `log(8, 2)` this is about 2.0794 / 0.6931, which is 3 up to single-precision rounding.
    return float_result(l / logf(base));
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(math_log_obj, 1, 2, math_log);

vl_obj_t math_frexp(vl_obj_t x) {
    int e = 0;
    // The mantissa's magnitude lies from 0.5 up to but not including 1, so 8.0 gives (0.5, 4);
    // zero gives (0.0, 0).
    vl_float_t m = frexpf(vl_obj_get_float(x), &e);
    vl_obj_t items[2] = {vl_obj_new_float(m), vl_obj_new_small_int(e)};
    return vl_obj_new_tuple(2, items);
}
VL_DEFINE_CONST_FUN_OBJ_1(math_frexp_obj, math_frexp);

vl_obj_t math_ldexp(vl_obj_t x, vl_obj_t i) {
    vl_float_t f = vl_obj_get_float(x);
    vl_int_t e = vl_obj_get_int(i);
    // This reverses frexp: 0.5 with exponent 4 gives 8.0. A result too large for a float becomes
    // inf.
    return float_result(ldexpf(f, int(e)));
}
VL_DEFINE_CONST_FUN_OBJ_2(math_ldexp_obj, math_ldexp);

vl_obj_t math_modf(vl_obj_t x) {
    vl_float_t ip;
    // Both parts keep the sign of the argument and the fraction comes first in the tuple: -2.5
    // gives (-0.5, -2.0).
    vl_float_t frac = modff(vl_obj_get_float(x), &ip);
    vl_obj_t items[2] = {vl_obj_new_float(frac), vl_obj_new_float(ip)};
    return vl_obj_new_tuple(2, items);
}
VL_DEFINE_CONST_FUN_OBJ_1(math_modf_obj, math_modf);

vl_obj_t math_radians(vl_obj_t x) {
    // The factor is pi / 180 in single precision, so 180 gives pi only to about seven digits.
    return float_result(vl_obj_get_float(x) * 0.017453292f);
}
VL_DEFINE_CONST_FUN_OBJ_1(math_radians_obj, math_radians);

vl_obj_t math_degrees(vl_obj_t x) {
    return float_result(vl_obj_get_float(x) * 57.295776f);
}
VL_DEFINE_CONST_FUN_OBJ_1(math_degrees_obj, math_degrees);

// The constants e and pi are written with more digits than a float holds; the f suffix rounds
// them, pi to about 3.1415927.
const vl_rom_map_elem_t math_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_math)},
    {VL_ROM_QSTR(VL_QSTR_e), VL_ROM_FLOAT(2.718281828459045f)},
    {VL_ROM_QSTR(VL_QSTR_pi), VL_ROM_FLOAT(3.141592653589793f)},
    {VL_ROM_QSTR(VL_QSTR_sqrt), VL_ROM_PTR(&math_sqrt_obj)},
    {VL_ROM_QSTR(VL_QSTR_pow), VL_ROM_PTR(&math_pow_obj)},
    {VL_ROM_QSTR(VL_QSTR_exp), VL_ROM_PTR(&math_exp_obj)},
    {VL_ROM_QSTR(VL_QSTR_log), VL_ROM_PTR(&math_log_obj)},
    {VL_ROM_QSTR(VL_QSTR_cos), VL_ROM_PTR(&math_cos_obj)},
    {VL_ROM_QSTR(VL_QSTR_sin), VL_ROM_PTR(&math_sin_obj)},
    {VL_ROM_QSTR(VL_QSTR_tan), VL_ROM_PTR(&math_tan_obj)},
    {VL_ROM_QSTR(VL_QSTR_acos), VL_ROM_PTR(&math_acos_obj)},
    {VL_ROM_QSTR(VL_QSTR_asin), VL_ROM_PTR(&math_asin_obj)},
    {VL_ROM_QSTR(VL_QSTR_atan), VL_ROM_PTR(&math_atan_obj)},
    {VL_ROM_QSTR(VL_QSTR_atan2), VL_ROM_PTR(&math_atan2_obj)},
    {VL_ROM_QSTR(VL_QSTR_ceil), VL_ROM_PTR(&math_ceil_obj)},
    {VL_ROM_QSTR(VL_QSTR_copysign), VL_ROM_PTR(&math_copysign_obj)},
    {VL_ROM_QSTR(VL_QSTR_fabs), VL_ROM_PTR(&math_fabs_obj)},
    {VL_ROM_QSTR(VL_QSTR_floor), VL_ROM_PTR(&math_floor_obj)},
    {VL_ROM_QSTR(VL_QSTR_fmod), VL_ROM_PTR(&math_fmod_obj)},
    {VL_ROM_QSTR(VL_QSTR_frexp), VL_ROM_PTR(&math_frexp_obj)},
    {VL_ROM_QSTR(VL_QSTR_ldexp), VL_ROM_PTR(&math_ldexp_obj)},
    {VL_ROM_QSTR(VL_QSTR_modf), VL_ROM_PTR(&math_modf_obj)},
    {VL_ROM_QSTR(VL_QSTR_isfinite), VL_ROM_PTR(&math_isfinite_obj)},
    {VL_ROM_QSTR(VL_QSTR_isinf), VL_ROM_PTR(&math_isinf_obj)},
    {VL_ROM_QSTR(VL_QSTR_isnan), VL_ROM_PTR(&math_isnan_obj)},
    {VL_ROM_QSTR(VL_QSTR_trunc), VL_ROM_PTR(&math_trunc_obj)},
    {VL_ROM_QSTR(VL_QSTR_radians), VL_ROM_PTR(&math_radians_obj)},
    {VL_ROM_QSTR(VL_QSTR_degrees), VL_ROM_PTR(&math_degrees_obj)},
};
VL_DEFINE_CONST_DICT(math_module_globals, math_module_globals_table);

} // namespace

VL_DEFINE_CONST_MODULE(vl_module_math, math_module_globals);
