// The `random` module: seeding, bits, floats, ranges and choices from the firmware's
// generator.
#include "shared-module/random/__init__.h"

#include "py/objint.h"
#include "py/objseq.h"
#include "py/runtime.h"

namespace {

// Checks script arguments and maps them onto the shared generator. randrange and randint both
// reduce to a start, a step and a count that draw turns into a value, and choice picks an index in
// the same way. Each of them refuses an empty range before asking for a number.
vl_obj_t random_seed(vl_obj_t seed_in) {
    // The cast keeps 32 bits, so a seed of -1 becomes 4294967295.
    shared_modules_random_seed(uint32_t(vl_obj_get_int_truncated(seed_in)));
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_1(random_seed_obj, random_seed);

vl_obj_t random_getrandbits(vl_obj_t num_in) {
    const vl_int_t n = vl_obj_get_int(num_in);
    // A negative count is refused like one above 32 (it would otherwise wrap).
    if (n < 0 || n > 32) {
        vl_raise_msg(&vl_type_ValueError, nullptr);
    }
    // Converted as unsigned because a 32-bit draw can exceed the largest signed 32-bit value.
    return vl_obj_new_int_from_uint(shared_modules_random_getrandbits(uint8_t(n)));
}
VL_DEFINE_CONST_FUN_OBJ_1(random_getrandbits_obj, random_getrandbits);

// start + step * (a value below count).
vl_obj_t draw(vl_int_t start, vl_int_t step, int64_t count) {
    const uint32_t v = shared_modules_random_below(uint32_t(count));
    // Widened to 64 bits before multiplying, so the product cannot overflow a narrower vl_int_t.
    // With start 10, step -3 and v 2 the result is 4.
    return vl_obj_new_int_from_ll(int64_t(start) + int64_t(step) * int64_t(v));
}

vl_obj_t random_randrange(size_t n_args, const vl_obj_t *args) {
    vl_int_t start = 0, stop, step = 1;
    // A single argument is the stop, and start keeps its default of 0.
    if (n_args == 1) {
        stop = vl_obj_get_int(args[0]);
    } else {
        start = vl_obj_get_int(args[0]);
        stop = vl_obj_get_int(args[1]);
    }
    if (n_args <= 2) {
        // stop is exclusive, so equal bounds leave nothing to choose and are refused too.
        if (start >= stop) {
            vl_raise_ValueError(VL_ERROR_TEXT("stop not reachable from start"));
        }
        return draw(start, 1, int64_t(stop) - int64_t(start));
    }
    step = vl_obj_get_int(args[2]);
    // Has to precede the length calculation, since a zero step never reaches stop.
    if (step == 0) {
        vl_raise_ValueError_varg(VL_ERROR_TEXT("%q step cannot be zero"), VL_QSTR_randrange);
    }
    const int64_t count = vl_range_len(start, stop, step);
    // Catches a step that points away from stop, as in randrange(0, 10, -1).
    if (count <= 0) {
        vl_raise_ValueError(VL_ERROR_TEXT("invalid step"));
    }
    return draw(start, step, count);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(random_randrange_obj, 1, 3, random_randrange);

vl_obj_t random_randint(vl_obj_t a_in, vl_obj_t b_in) {
    const vl_int_t a = vl_obj_get_int(a_in);
    const vl_int_t b = vl_obj_get_int(b_in);
    if (b < a) {
        vl_raise_msg(&vl_type_ValueError, nullptr);
    }
    // The + 1 is there because both ends are included: randint(1, 6) has 6 - 1 + 1 = 6 values.
    // Equal bounds give a count of 1 and return a.
    return draw(a, 1, int64_t(b) - int64_t(a) + 1);
}
VL_DEFINE_CONST_FUN_OBJ_2(random_randint_obj, random_randint);

// Uses only the length and subscript operations, so any object that supports both with integer
// indexes will do.
vl_obj_t random_choice(vl_obj_t seq) {
    const vl_int_t len = vl_obj_get_int(vl_obj_len(seq));
    if (len <= 0) {
        vl_raise_IndexError(VL_ERROR_TEXT("empty sequence"));
    }
    const uint32_t i = shared_modules_random_below(uint32_t(len));
    return vl_obj_subscr(seq, vl_obj_new_small_int(vl_int_t(i)), VL_OBJ_SENTINEL);
}
VL_DEFINE_CONST_FUN_OBJ_1(random_choice_obj, random_choice);

vl_obj_t random_random() {
    return vl_obj_new_float(shared_modules_random_random());
}
VL_DEFINE_CONST_FUN_OBJ_0(random_random_obj, random_random);

vl_obj_t random_uniform(vl_obj_t a, vl_obj_t b) {
    return vl_obj_new_float(shared_modules_random_uniform(vl_obj_get_float(a), vl_obj_get_float(b)));
}
VL_DEFINE_CONST_FUN_OBJ_2(random_uniform_obj, random_uniform);

const vl_rom_map_elem_t random_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_random)},
    {VL_ROM_QSTR(VL_QSTR_seed), VL_ROM_PTR(&random_seed_obj)},
    {VL_ROM_QSTR(VL_QSTR_getrandbits), VL_ROM_PTR(&random_getrandbits_obj)},
    {VL_ROM_QSTR(VL_QSTR_randrange), VL_ROM_PTR(&random_randrange_obj)},
    {VL_ROM_QSTR(VL_QSTR_randint), VL_ROM_PTR(&random_randint_obj)},
    {VL_ROM_QSTR(VL_QSTR_choice), VL_ROM_PTR(&random_choice_obj)},
    {VL_ROM_QSTR(VL_QSTR_random), VL_ROM_PTR(&random_random_obj)},
    {VL_ROM_QSTR(VL_QSTR_uniform), VL_ROM_PTR(&random_uniform_obj)},
};
VL_DEFINE_CONST_DICT(random_module_globals, random_module_globals_table);

} // namespace

// Gives the const module object external linkage, which C++ would otherwise deny it.
extern const vl_obj_module_t vl_module_random;
VL_DEFINE_CONST_MODULE(vl_module_random, random_module_globals);
