// Native function objects: fixed arity 0-3 and variable arity with an optional keyword
// map. Their call slots check the argument counts against the signature.
#include "py/map.h"
#include "py/runtime.h"

namespace {

// Raises TypeError unless the counts fit the packed signature, so the call slots below can index
// args without further checks. Keyword arguments are refused first, whatever the positional count.
void check_num_sig(size_t n_args, size_t n_kw, uint32_t sig) {
    size_t min = vl_fun_sig_min(sig);
    size_t max = vl_fun_sig_max(sig);
    if (n_kw != 0 && !vl_fun_sig_takes_kw(sig)) {
        vl_raise_TypeError(VL_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    // Equal bounds mean a fixed arity, which gets the message with the exact count. With bounds 1
    // and 3, no arguments reports 1 missing, and 5 reports at most 3 expected, got 5.
    if (min == max) {
        if (n_args != min) {
            vl_raise_TypeError_varg(VL_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                    int(min), int(n_args));
        }
    } else if (n_args < min) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("function missing %d required positional arguments"),
                                int(min - n_args));
    } else if (n_args > max) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("function expected at most %d arguments, got %d"), int(max),
                                int(n_args));
    }
}

// Unchecked cast: it relies on self having one of the fixed-arity types, whose call slots are the
// callers.
const vl_obj_fun_builtin_fixed_t *fixed(vl_obj_t self) {
    return vl_obj_to_ptr<const vl_obj_fun_builtin_fixed_t>(self);
}

vl_obj_t fun_builtin_0_call(vl_obj_t self, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    (void)args;
    check_num_sig(n_args, n_kw, vl_fun_sig(0, 0, false));
    return fixed(self)->fun._0();
}

// The arity in the signature must match both the union member called and the number of args read.
// The same holds for the two- and three-argument slots.
vl_obj_t fun_builtin_1_call(vl_obj_t self, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    check_num_sig(n_args, n_kw, vl_fun_sig(1, 1, false));
    return fixed(self)->fun._1(args[0]);
}

vl_obj_t fun_builtin_2_call(vl_obj_t self, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    check_num_sig(n_args, n_kw, vl_fun_sig(2, 2, false));
    return fixed(self)->fun._2(args[0], args[1]);
}

vl_obj_t fun_builtin_3_call(vl_obj_t self, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    check_num_sig(n_args, n_kw, vl_fun_sig(3, 3, false));
    return fixed(self)->fun._3(args[0], args[1], args[2]);
}

vl_obj_t fun_builtin_var_call(vl_obj_t self_in, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    const vl_obj_fun_builtin_var_t *self = vl_obj_to_ptr<const vl_obj_fun_builtin_var_t>(self_in);
    check_num_sig(n_args, n_kw, self->sig);
    if (vl_fun_sig_takes_kw(self->sig)) {
        // A fixed map over the (name, value) pairs after the positional values: no copy.
        vl_map_t kw_args;
        // args holds n_args positional values followed by n_kw pairs, hence the offset. The map is
        // a local over the caller's array, so the native function must not keep a pointer to it
        // after returning.
        vl_map_init_fixed_table(&kw_args, n_kw, args + n_args);
        return self->fun.kw(n_args, args, &kw_args);
    }
    return self->fun.var(n_args, args);
}

} // namespace

// Shared by the five types below, which differ only in their call slot.
#define VL_FUN_BUILTIN_FLAGS (VL_TYPE_FLAG_METHOD_BINDING | VL_TYPE_FLAG_NATIVE_FUNCTION)

VL_DEFINE_CONST_OBJ_TYPE(vl_type_fun_builtin_0, VL_QSTR_function, VL_FUN_BUILTIN_FLAGS, call, fun_builtin_0_call);
VL_DEFINE_CONST_OBJ_TYPE(vl_type_fun_builtin_1, VL_QSTR_function, VL_FUN_BUILTIN_FLAGS, call, fun_builtin_1_call);
VL_DEFINE_CONST_OBJ_TYPE(vl_type_fun_builtin_2, VL_QSTR_function, VL_FUN_BUILTIN_FLAGS, call, fun_builtin_2_call);
VL_DEFINE_CONST_OBJ_TYPE(vl_type_fun_builtin_3, VL_QSTR_function, VL_FUN_BUILTIN_FLAGS, call, fun_builtin_3_call);
VL_DEFINE_CONST_OBJ_TYPE(vl_type_fun_builtin_var, VL_QSTR_function, VL_FUN_BUILTIN_FLAGS, call, fun_builtin_var_call);
