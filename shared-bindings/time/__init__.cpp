// The `time` module: monotonic clocks, sleeping, and calendar conversion through
// struct_time. The board has no real-time clock.
#include <cmath>

#include "py/argcheck.h"
#include "py/objint.h"
#include "py/objseq.h"
#include "py/runtime.h"
#include "shared/timeutils/timeutils.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

// ---- struct_time -----------------------------------------------------------------------
//
// A tuple of nine items whose type names the fields: instances are tuple records with
// this type, so indexing, iteration, length, comparison and hashing are the tuple's.

extern const vl_obj_type_t time_struct_time_type;

namespace {

// The constructor, the printer and mktime all depend on this length.
constexpr size_t STRUCT_TIME_FIELDS = 9;
// The order is the tuple index of each field: tm_year is item 0 and tm_isdst item 8. Printing and
// attribute lookup both use it.
constexpr qstr struct_time_fields[STRUCT_TIME_FIELDS] = {
    VL_QSTR_tm_year, VL_QSTR_tm_mon, VL_QSTR_tm_mday, VL_QSTR_tm_hour, VL_QSTR_tm_min,
    VL_QSTR_tm_sec, VL_QSTR_tm_wday, VL_QSTR_tm_yday, VL_QSTR_tm_isdst,
};

// Expects exactly nine items; both callers make sure of that.
vl_obj_t new_struct_time(const vl_obj_t *items) {
    vl_obj_t t = vl_obj_new_tuple(STRUCT_TIME_FIELDS, items);
    // The tuple was created just above, so changing its type affects no other holder. The memory
    // layout stays that of a tuple, which is why the tuple's operations can work on it.
    vl_obj_to_ptr<vl_obj_tuple_t>(t)->base.type = &time_struct_time_type;
    return t;
}

vl_obj_t struct_time_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    (void)type;
    // Takes exactly one positional argument, a sequence, and no keywords: struct_time((2000, 1, 1,
    // 0, 0, 0, 5, 1, -1)).
    vl_arg_check_num(n_args, n_kw, 1, 1, false);
    size_t len;
    vl_obj_t *items;
    vl_obj_get_array(args[0], &len, &items);
    // Must come before new_struct_time, which reads nine items without knowing the real length.
    // The values themselves are not checked.
    vl_arg_validate_length(len, STRUCT_TIME_FIELDS, VL_QSTR_value);
    return new_struct_time(items);
}

// Prints the field names with the repr of each value, as in struct_time(tm_year=2000, tm_mon=1,
// ...).
void struct_time_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    (void)kind;
    const vl_obj_tuple_t *self = vl_obj_to_ptr<const vl_obj_tuple_t>(self_in);
    vl_print_str(print, "struct_time(");
    for (size_t i = 0; i < self->len && i < STRUCT_TIME_FIELDS; i++) {
        if (i > 0) {
            vl_print_str(print, ", ");
        }
        vl_printf(print, "%q=", struct_time_fields[i]);
        vl_obj_print_helper(print, self->items[i], PRINT_REPR);
    }
    vl_print_str(print, ")");
}

void struct_time_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    // A non-null dest[0] means a store or delete. Returning with dest untouched tells the runtime
    // it was not handled, so the script gets an AttributeError.
    if (dest[0] != VL_OBJ_NULL) {
        return; // read-only
    }
    const vl_obj_tuple_t *self = vl_obj_to_ptr<const vl_obj_tuple_t>(self_in);
    for (size_t i = 0; i < STRUCT_TIME_FIELDS; i++) {
        // Names are interned, so comparing the qstr numbers is enough.
        if (struct_time_fields[i] == attr) {
            dest[0] = self->items[i];
            return;
        }
    }
    // Tuple methods (count, index) through the parent.
    dest[1] = VL_OBJ_SENTINEL;
}

// The tuple's own operations.
vl_obj_t struct_time_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    // Called through the tuple type's slot with the object unchanged, which works because both
    // share one layout. The two functions below do the same.
    return VL_OBJ_TYPE_GET_SLOT(&vl_type_tuple, unary_op)(op, self_in);
}
vl_obj_t struct_time_binary_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    return VL_OBJ_TYPE_GET_SLOT(&vl_type_tuple, binary_op)(op, lhs, rhs);
}
vl_obj_t struct_time_subscr(vl_obj_t self_in, vl_obj_t index, vl_obj_t value) {
    return VL_OBJ_TYPE_GET_SLOT(&vl_type_tuple, subscr)(self_in, index, value);
}

} // namespace

VL_DEFINE_CONST_OBJ_TYPE(time_struct_time_type, VL_QSTR_struct_time, VL_TYPE_FLAG_EQ_ANY_TYPE,
    make_new, struct_time_make_new,
    print, struct_time_print,
    unary_op, struct_time_unary_op,
    binary_op, struct_time_binary_op,
    attr, struct_time_attr,
    subscr, struct_time_subscr,
    iter, vl_obj_tuple_getiter,
    parent, &vl_type_tuple);

namespace {

// ---- clocks and sleeping ---------------------------------------------------------------

vl_obj_t time_monotonic() {
    // The count becomes a float before the division, so fine steps get lost as the uptime grows;
    // monotonic_ns stays in integers.
    return vl_obj_new_float(vl_float_t(supervisor_ticks_ms64()) / 1000.0f);
}
VL_DEFINE_CONST_FUN_OBJ_0(time_monotonic_obj, time_monotonic);

vl_obj_t time_monotonic_ns() {
    uint8_t subticks = 0;
    const uint64_t ticks = port_get_raw_ticks(&subticks);
    // Each tick adds 976562.5 ns, and ticks / 2 supplies the halves without floating point, so
    // 1024 ticks make exactly 1000000000. For 3 ticks and 2 subticks: 2929686 + 1 + 61036 =
    // 2990723.
    const uint64_t ns = ticks * 976562u + ticks / 2 + uint64_t(subticks) * 30518u;
    return vl_obj_new_int_from_ull(ns);
}
VL_DEFINE_CONST_FUN_OBJ_0(time_monotonic_ns_obj, time_monotonic_ns);

vl_obj_t time_sleep(vl_obj_t seconds_in) {
    const vl_float_t seconds = vl_arg_validate_obj_float_non_negative(seconds_in, 0.0f, VL_QSTR_seconds);
    // Adding 0.5 makes the later truncation round to the nearest millisecond: 0.0016 s gives 2.1
    // and sleeps 2 ms, while 0.0004 s gives 0.9 and sleeps 0 ms. Using double keeps the limit test
    // below exact.
    const double ms = double(seconds) * 1000.0 + 0.5;
    // A NaN or a duration beyond the millisecond counter is refused, not wrapped.
    if (!(ms < 4294967296.0)) {
        vl_raise_OverflowError_varg(VL_ERROR_TEXT("%q out of range"), VL_QSTR_seconds);
    }
    // The test above must stay ahead of this cast, because converting a double that does not fit
    // in uint32_t is undefined.
    vl_hal_delay_ms(uint32_t(ms));
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_1(time_sleep_obj, time_sleep);

VL_NORETURN void raise_no_rtc() {
    vl_raise_RuntimeError(VL_ERROR_TEXT("RTC is not supported on this board"));
}

vl_obj_t time_time() {
    raise_no_rtc();
}
VL_DEFINE_CONST_FUN_OBJ_0(time_time_obj, time_time);

// ---- calendar --------------------------------------------------------------------------

vl_obj_t time_localtime(size_t n_args, const vl_obj_t *args) {
    // Without a timestamp the current time would be needed, and there is no clock to supply it.
    if (n_args == 0 || args[0] == vl_const_none) {
        raise_no_rtc();
    }
    vl_obj_t secs_in = args[0];
    if (vl_obj_is_float(secs_in)) {
        vl_float_t f = vl_obj_float_value(secs_in);
        // Beyond any supported date: refused below rather than converted.
        secs_in = std::isfinite(f) && fabsf(f) < 1e15f ? vl_obj_new_int_from_float(f) : vl_obj_new_small_int(0);
        // Repeats the test above: infinities, NaN and huge values skipped the conversion and got a
        // placeholder 0, which never goes further than this raise.
        if (!(std::isfinite(f) && fabsf(f) < 1e15f)) {
            vl_raise_OverflowError_varg(VL_ERROR_TEXT("timestamp out of range for platform time_t"));
        }
    }
    long long secs;
    // Small ints are read directly, big ints through a conversion that checks the range of long
    // long, and other objects through the general one, which raises if they are not integers.
    if (vl_obj_is_small_int(secs_in)) {
        secs = vl_obj_small_int_value(secs_in);
    } else if (vl_obj_is_type(secs_in, &vl_type_int)) {
        secs = vl_obj_int_get_ll_checked(secs_in);
    } else {
        secs = vl_obj_get_int(secs_in);
    }
    // From 2000-01-01T00:00:00 up to the last second of year 65535 (the record's year is
    // 16 bits: later times would wrap).
    constexpr long long last = 2005949145599LL;
    // 946684799 is the last second of 1999, hence "<=": the first accepted value is 946684800,
    // which gives 2000-01-01 00:00:00.
    if (secs <= 946684799LL || secs > last) {
        vl_raise_OverflowError_varg(VL_ERROR_TEXT("timestamp out of range for platform time_t"));
    }
    timeutils_struct_time_t tm;
    timeutils_seconds_since_1970_to_struct_time(secs, &tm);
    // The items follow the order of struct_time_fields. The last one is -1, meaning that daylight
    // saving is unknown.
    vl_obj_t items[STRUCT_TIME_FIELDS] = {
        vl_obj_new_small_int(tm.tm_year), vl_obj_new_small_int(tm.tm_mon),  vl_obj_new_small_int(tm.tm_mday),
        vl_obj_new_small_int(tm.tm_hour), vl_obj_new_small_int(tm.tm_min),  vl_obj_new_small_int(tm.tm_sec),
        vl_obj_new_small_int(tm.tm_wday), vl_obj_new_small_int(tm.tm_yday), vl_obj_new_small_int(-1),
    };
    return new_struct_time(items);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(time_localtime_obj, 0, 1, time_localtime);

// Accepts a struct_time or a plain sequence of nine items and returns seconds since 1970.
vl_obj_t time_mktime(vl_obj_t t) {
    size_t len = 0;
    vl_obj_t *items = nullptr;
    vl_obj_get_array(t, &len, &items);
    if (len != STRUCT_TIME_FIELDS) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                int(STRUCT_TIME_FIELDS), int(len));
    }
    // Only year to second count. Weekday, day of year and the daylight saving flag are neither
    // used nor checked for type.
    vl_int_t v[6];
    for (size_t i = 0; i < 6; i++) {
        v[i] = vl_obj_get_int(items[i]);
    }
    // Of the six values only the year is checked here, and only downwards; the others go to
    // timeutils as given.
    if (v[0] < 2000) {
        vl_raise_OverflowError_varg(VL_ERROR_TEXT("%q out of range"), VL_QSTR_tm_year);
    }
    return vl_obj_new_int_from_ll(timeutils_mktime_1970(v[0], v[1], v[2], v[3], v[4], v[5]));
}
VL_DEFINE_CONST_FUN_OBJ_1(time_mktime_obj, time_mktime);

const vl_rom_map_elem_t time_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_time)},
    {VL_ROM_QSTR(VL_QSTR_monotonic), VL_ROM_PTR(&time_monotonic_obj)},
    {VL_ROM_QSTR(VL_QSTR_monotonic_ns), VL_ROM_PTR(&time_monotonic_ns_obj)},
    {VL_ROM_QSTR(VL_QSTR_sleep), VL_ROM_PTR(&time_sleep_obj)},
    {VL_ROM_QSTR(VL_QSTR_time), VL_ROM_PTR(&time_time_obj)},
    {VL_ROM_QSTR(VL_QSTR_localtime), VL_ROM_PTR(&time_localtime_obj)},
    {VL_ROM_QSTR(VL_QSTR_mktime), VL_ROM_PTR(&time_mktime_obj)},
    {VL_ROM_QSTR(VL_QSTR_struct_time), VL_ROM_PTR(&time_struct_time_type)},
};
VL_DEFINE_CONST_DICT(time_module_globals, time_module_globals_table);

} // namespace

// A const object at namespace scope is local to its file in C++ unless declared extern first, so
// this line makes the module visible to other files.
extern const vl_obj_module_t vl_module_time;
VL_DEFINE_CONST_MODULE(vl_module_time, time_module_globals);
