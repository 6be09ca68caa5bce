// Native argument checking: signature checks, argument descriptions, validators.
#include "test_vm_support.h"

#include "py/argcheck.h"

namespace {

// GoogleTest builds a new fixture object for each test, so vm is constructed before the test body
// runs and destroyed after it. Objects created in a body must not be kept in statics for a later
// test.
struct ArgTest : ::testing::Test {
    VmFixture vm;
};

// "" when f raises nothing, else "Type: message".
template <typename F>
std::string outcome(F f) {
    // catch_raise hands back VL_OBJ_NULL when f returns normally. That case has to be split off
    // before exc_text, which needs a real exception object.
    vl_obj_t exc = catch_raise(f);
    return exc == VL_OBJ_NULL ? std::string() : exc_text(exc);
}

TEST_F(ArgTest, SignatureChecks) {
    // Each row breaks at most one rule, so the expected text does not depend on the order of the
    // checks: in {1, 1, 1, 2, false} the count fits 1..2 and only the keyword is refused. Equal
    // bounds select the "takes 3 positional arguments" wording, for too few and too many alike.
    // With a range, the missing number is min - n_args, so 0 given for 3..5 reports 3. The 70000
    // row guards against narrowing the count: cut to 16 bits it would be 4464 and pass.
    struct {
        size_t n_args, n_kw, min, max;
        bool kw;
        const char *want;
    } cases[] = {
        {1, 0, 1, 2, false, ""},
        {2, 0, 1, 2, false, ""},
        {3, 0, 1, 2, false, "TypeError: function expected at most 2 arguments, got 3"},
        {0, 0, 1, 2, false, "TypeError: function missing 1 required positional arguments"},
        {0, 0, 3, 5, false, "TypeError: function missing 3 required positional arguments"},
        {1, 1, 1, 2, false, "TypeError: function doesn't take keyword arguments"},
        {1, 1, 1, 2, true, ""},
        {2, 0, 3, 3, false, "TypeError: function takes 3 positional arguments but 2 were given"},
        {4, 0, 3, 3, false, "TypeError: function takes 3 positional arguments but 4 were given"},
        {0, 0, 0, 0, false, ""},
        {70000, 0, 0, VL_OBJ_FUN_ARGS_MAX, false, "TypeError: function expected at most 65535 arguments, got 70000"},
    };
    for (auto &c : cases) {
        // The check is wrapped in a lambda so that it runs inside outcome, where its exception is
        // caught; called directly, it would raise outside that handler. The streamed counts name
        // the failing row, since several rows share similar texts.
        EXPECT_EQ(outcome([&] { vl_arg_check_num(c.n_args, c.n_kw, c.min, c.max, c.kw); }), c.want)
            << c.n_args << "/" << c.n_kw << " in " << c.min << ".." << c.max;
    }
}

// value (int, required), name (bool, default True), self (object, keyword-only, default None)
const vl_arg_t allowed[] = {
    {VL_QSTR_value, VL_ARG_INT | VL_ARG_REQUIRED, {}},
    {VL_QSTR_name, VL_ARG_BOOL, vl_arg_val_t(true)},
    {VL_QSTR_self, VL_ARG_OBJ | VL_ARG_KW_ONLY, vl_arg_val_t(VL_ROM_NONE)},
};

// Covers how positional and keyword arguments fill the slots described by allowed, and which error
// is raised when they do not fit. Results come back in the order of that table, whatever order the
// caller used.
TEST_F(ArgTest, ParseAll) {
    const vl_obj_t qv = vl_obj_new_qstr(VL_QSTR_value), qn = vl_obj_new_qstr(VL_QSTR_name),
                   qs = vl_obj_new_qstr(VL_QSTR_self), qx = vl_obj_new_qstr(VL_QSTR_x);
    const vl_obj_t one = vl_obj_new_small_int(1), zero = vl_obj_new_small_int(0);
    struct {
        // kw alternates name and value, so two entries make one keyword argument and the list must
        // have an even length.
        std::initializer_list<vl_obj_t> pos, kw;
        const char *want; // error, or the parsed values "value,name,self"
    } cases[] = {
        {{one}, {}, "1,1,None"},
        {{one, zero}, {}, "1,0,None"},
        {{}, {qv, one, qs, one}, "1,1,1"},
        {{one}, {qn, zero}, "1,0,None"},
        {{}, {}, "TypeError: 'value' argument required"},
        {{}, {qn, one}, "TypeError: 'value' argument required"},
        {{one, one, one}, {}, "TypeError: extra positional arguments given"},
        {{one}, {qx, one}, "TypeError: unexpected keyword argument 'x'"},
        {{one}, {qv, one}, "TypeError: unexpected keyword argument 'value'"},
        {{one}, {qn, one, qn, zero}, "TypeError: extra keyword arguments given"},
        {{vl_const_none}, {}, "TypeError: can't convert NoneType to int"},
    };
    for (auto &c : cases) {
        // The longest row has one positional and two keyword arguments, 1 + 2 * 2 = 5 objects. A
        // row with more than eight needs a larger array, as the copy loops do not check.
        vl_obj_t args[8];
        size_t n = 0;
        for (vl_obj_t o : c.pos) {
            args[n++] = o;
        }
        // Keyword pairs follow the positionals with no gap, which is the layout the parser takes.
        // For {one}, {qn, zero} the array is 1, name, 0, passed with the counts 1 and 1.
        for (vl_obj_t o : c.kw) {
            args[n++] = o;
        }
        // One slot per entry of allowed. The 3 passed to the parser must match both this size and
        // that table.
        vl_arg_val_t vals[3];
        std::string got = outcome(
            [&] { vl_arg_parse_all_kw_array(c.pos.size(), c.kw.size() / 2, args, 3, allowed, vals); });
        // The slots are read only when nothing was raised, because an error can leave them unset.
        // Each slot is read through the member that fits its flag in allowed: u_int, u_bool, then
        // u_obj. With a single positional 1, name falls back to true and self to None, giving
        // "1,1,None".
        if (got.empty()) {
            got = std::to_string(vals[0].u_int) + "," + std::to_string(int(vals[1].u_bool)) + "," +
                  (vals[2].u_obj == vl_const_none ? std::string("None")
                                                  : std::to_string(vl_obj_small_int_value(vals[2].u_obj)));
        }
        EXPECT_EQ(got, c.want) << c.want;
    }
}

// Runs each validator on both sides of its limit where that matters, and checks the exception type
// as well as the text: a bad index gives IndexError, a bad value ValueError, a wrong type
// TypeError.
TEST_F(ArgTest, Validators) {
    const vl_obj_t f_neg = vl_obj_new_float(-0.5f);
    const vl_obj_t tup = vl_const_empty_tuple;
    // Some rows pin down less obvious rules. VL_OBJ_NULL stands for an omitted timeout and is
    // accepted with the default 1.0, while an explicit None is a TypeError. NaN must be refused
    // although it compares false with both bounds, so a test of the form "below min or above max"
    // would let it through. True is accepted as an int.
    struct {
        // A std::function lets lambdas with and without captures share one table. The capturing
        // ones hold references to f_neg and tup, so they must run before this test returns.
        std::function<void()> f;
        const char *want;
    } cases[] = {
        {[] { vl_arg_validate_int(3, 3, VL_QSTR_bits); }, ""},
        {[] { vl_arg_validate_int(4, 3, VL_QSTR_bits); }, "ValueError: bits must be 3"},
        {[] { vl_arg_validate_int_min(-1, 0, VL_QSTR_bits); }, "ValueError: bits must be >= 0"},
        {[] { vl_arg_validate_int_min(0, 0, VL_QSTR_bits); }, ""},
        {[] { vl_arg_validate_int_max(9, 8, VL_QSTR_bits); }, "ValueError: bits must be <= 8"},
        {[] { vl_arg_validate_int_range(9, 1, 8, VL_QSTR_bits); }, "ValueError: bits must be 1-8"},
        {[] { vl_arg_validate_int_range(0, 1, 8, VL_QSTR_bits); }, "ValueError: bits must be 1-8"},
        {[] { vl_arg_validate_int_range(8, 1, 8, VL_QSTR_bits); }, ""},
        {[] { vl_arg_validate_length(3, 4, VL_QSTR_key); }, "ValueError: key length must be 4"},
        {[] { vl_arg_validate_length_min(3, 4, VL_QSTR_key); }, "ValueError: key length must be >= 4"},
        {[] { vl_arg_validate_length_max(5, 4, VL_QSTR_key); }, "ValueError: key length must be <= 4"},
        {[] { vl_arg_validate_length_range(5, 1, 4, VL_QSTR_key); }, "ValueError: key length must be 1-4"},
        {[] { vl_arg_validate_index_range(5, 0, 4, VL_QSTR_pin); }, "IndexError: pin out of range"},
        {[] { vl_arg_validate_index_range(-1, 0, 4, VL_QSTR_pin); }, "IndexError: pin out of range"},
        {[&] { vl_arg_validate_obj_float_non_negative(f_neg, 0.0f, VL_QSTR_timeout); },
         "ValueError: timeout must be >= 0"},
        {[] { vl_arg_validate_obj_float_non_negative(VL_OBJ_NULL, 1.0f, VL_QSTR_timeout); }, ""},
        {[] { vl_arg_validate_obj_float_non_negative(vl_const_none, 1.0f, VL_QSTR_timeout); },
         "TypeError: timeout must be of type float, not NoneType"},
        {[] { vl_arg_validate_float_range(0.0f / 0.0f, 0, 1, VL_QSTR_value); }, "ValueError: value must be 0-1"},
        {[&] { vl_arg_validate_type(tup, &vl_type_list, VL_QSTR_value); },
         "TypeError: value must be of type list, not tuple"},
        {[&] { vl_arg_validate_type_or_none(tup, &vl_type_list, VL_QSTR_value); },
         "TypeError: value must be of type list or None, not tuple"},
        {[] { vl_arg_validate_type_or_none(vl_const_none, &vl_type_list, VL_QSTR_value); }, ""},
        {[] { vl_arg_validate_type_int(vl_const_none, VL_QSTR_value); },
         "TypeError: value must be of type int, not NoneType"},
        {[] { vl_arg_validate_type_int(vl_const_true, VL_QSTR_value); }, ""},
        {[] { vl_arg_validate_type_string(vl_obj_new_small_int(1), VL_QSTR_name); },
         "TypeError: name must be of type str, not int"},
        {[] { vl_arg_validate_type_in(vl_obj_new_small_int(1), &vl_type_tuple, VL_QSTR_list, VL_QSTR_value); },
         "TypeError: value in list must be of type tuple, not int"},
        {[] { vl_arg_error_invalid(VL_QSTR_baudrate); }, "ValueError: Invalid baudrate"},
        {[] { vl_arg_error_unimpl_kw(); },
         "NotImplementedError: keyword argument(s) not implemented - use normal args instead"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(outcome(c.f), c.want);
    }
}

} // namespace
