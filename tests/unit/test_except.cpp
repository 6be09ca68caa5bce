// Exception objects: hierarchy, construction under memory pressure, attributes, the
// printed forms and traceback records.
#include <gtest/gtest.h>

#include "heap_fixture.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "test_obj_util.h"

namespace {

// Supplies a 32 KiB heap and nothing more. The preallocated exception state is set up by the
// exhaustion test itself.
class ExceptTest : public ::testing::Test {
  protected:
    ExceptTest() : heap(32 * 1024) {}
    ObjHeap heap;
};

// Passes the list's own array, which exists only until the end of the calling expression.
vl_obj_t exc_args(const vl_obj_type_t *t, std::initializer_list<vl_obj_t> args) {
    return vl_obj_new_exception_args(t, args.size(), args.begin());
}

// Loads through the native handler. A null in dest[0] asks for a load and the handler puts the
// value there; if it is still null afterwards, the exception has no such attribute. A missing
// value on a known attribute is None instead.
vl_obj_t load_attr(vl_obj_t exc, qstr attr) {
    vl_obj_t dest[2] = {VL_OBJ_NULL, VL_OBJ_NULL};
    vl_obj_exception_attr(exc, attr, dest);
    return dest[0];
}

// Store (value) or delete (null); returns whether the attribute handler took it.
bool store_attr(vl_obj_t exc, qstr attr, vl_obj_t value) {
    // The sentinel in dest[0] marks a store or delete, and dest[1] carries the value or null. The
    // handler reports success by setting dest[0] to null, so an attribute it ignores leaves the
    // sentinel and gives false.
    vl_obj_t dest[2] = {VL_OBJ_SENTINEL, value};
    vl_obj_exception_attr(exc, attr, dest);
    return dest[0] == VL_OBJ_NULL;
}

TEST(ExceptTypes, HierarchyOfThe34Types) {
    ObjHeap heap;
    struct Case {
        const vl_obj_type_t *type;
        const vl_obj_type_t *parent;
        const char *name;
    };
    const Case cases[] = {
        {&vl_type_Exception, &vl_type_BaseException, "Exception"},
        {&vl_type_GeneratorExit, &vl_type_BaseException, "GeneratorExit"},
        {&vl_type_KeyboardInterrupt, &vl_type_BaseException, "KeyboardInterrupt"},
        {&vl_type_ReloadException, &vl_type_BaseException, "ReloadException"},
        {&vl_type_SystemExit, &vl_type_BaseException, "SystemExit"},
        {&vl_type_ArithmeticError, &vl_type_Exception, "ArithmeticError"},
        {&vl_type_AssertionError, &vl_type_Exception, "AssertionError"},
        {&vl_type_AttributeError, &vl_type_Exception, "AttributeError"},
        {&vl_type_EOFError, &vl_type_Exception, "EOFError"},
        {&vl_type_ImportError, &vl_type_Exception, "ImportError"},
        {&vl_type_LookupError, &vl_type_Exception, "LookupError"},
        {&vl_type_MemoryError, &vl_type_Exception, "MemoryError"},
        {&vl_type_NameError, &vl_type_Exception, "NameError"},
        {&vl_type_OSError, &vl_type_Exception, "OSError"},
        {&vl_type_RuntimeError, &vl_type_Exception, "RuntimeError"},
        {&vl_type_StopAsyncIteration, &vl_type_Exception, "StopAsyncIteration"},
        {&vl_type_StopIteration, &vl_type_Exception, "StopIteration"},
        {&vl_type_SyntaxError, &vl_type_Exception, "SyntaxError"},
        {&vl_type_TypeError, &vl_type_Exception, "TypeError"},
        {&vl_type_ValueError, &vl_type_Exception, "ValueError"},
        {&vl_type_Warning, &vl_type_Exception, "Warning"},
        {&vl_type_OverflowError, &vl_type_ArithmeticError, "OverflowError"},
        {&vl_type_ZeroDivisionError, &vl_type_ArithmeticError, "ZeroDivisionError"},
        {&vl_type_IndexError, &vl_type_LookupError, "IndexError"},
        {&vl_type_KeyError, &vl_type_LookupError, "KeyError"},
        {&vl_type_ConnectionError, &vl_type_OSError, "ConnectionError"},
        {&vl_type_TimeoutError, &vl_type_OSError, "TimeoutError"},
        {&vl_type_gaierror, &vl_type_OSError, "gaierror"},
        {&vl_type_BrokenPipeError, &vl_type_ConnectionError, "BrokenPipeError"},
        {&vl_type_NotImplementedError, &vl_type_RuntimeError, "NotImplementedError"},
        {&vl_type_IndentationError, &vl_type_SyntaxError, "IndentationError"},
        {&vl_type_UnicodeError, &vl_type_ValueError, "UnicodeError"},
        {&vl_type_FutureWarning, &vl_type_Warning, "FutureWarning"},
    };
    // The root has no parent, so it cannot be a row of the table. That is why 33 rows plus one
    // must make 34.
    EXPECT_FALSE(VL_OBJ_TYPE_HAS_SLOT(&vl_type_BaseException, parent));
    EXPECT_EQ(sizeof(cases) / sizeof(cases[0]) + 1, 34u);
    EXPECT_EQ(vl_exception_types[0], &vl_type_BaseException);
    for (const Case &c : cases) {
        EXPECT_STREQ(qstr_str(c.type->name), c.name);
        EXPECT_EQ(c.type->flags, 0);
        // Stops the test if the slot is absent, since the next line reads it.
        ASSERT_TRUE(VL_OBJ_TYPE_HAS_SLOT(c.type, parent)) << c.name;
        EXPECT_EQ(VL_OBJ_TYPE_GET_SLOT(c.type, parent), c.parent) << c.name;
        EXPECT_EQ(VL_OBJ_TYPE_GET_SLOT(c.type, make_new), vl_obj_exception_make_new);
        // The check has to climb more than one level: BrokenPipeError goes through
        // ConnectionError, OSError and Exception before it reaches BaseException.
        EXPECT_TRUE(vl_obj_type_is_subtype(c.type, &vl_type_BaseException));
        EXPECT_TRUE(vl_obj_is_exception_type(vl_obj_from_ptr(c.type)));
        // Apart from the root at index 0, the position in vl_exception_types is not fixed, so the
        // list is searched.
        bool listed = false;
        for (const vl_obj_type_t *t : vl_exception_types) {
            listed |= t == c.type;
        }
        EXPECT_TRUE(listed) << c.name;
    }
    // Being a type object is not enough; it must descend from BaseException. A sibling branch does
    // not count either: KeyError is under LookupError.
    EXPECT_FALSE(vl_obj_is_exception_type(vl_obj_from_ptr(&vl_type_dict)));
    EXPECT_FALSE(vl_obj_type_is_subtype(&vl_type_KeyError, &vl_type_ArithmeticError));
}

TEST_F(ExceptTest, MatchInstancesAndTypes) {
    // Chosen because it lies deep in the tree: OSError is two levels up, so matching must follow
    // parents and not just compare types.
    vl_obj_t e = vl_obj_new_exception(&vl_type_BrokenPipeError);
    EXPECT_TRUE(vl_obj_is_exception_instance(e));
    EXPECT_TRUE(vl_obj_is_native_exception_instance(e));
    EXPECT_TRUE(vl_obj_exception_match(e, &vl_type_OSError));
    EXPECT_TRUE(vl_obj_exception_match(e, &vl_type_BaseException));
    EXPECT_FALSE(vl_obj_exception_match(e, &vl_type_ValueError));
    // A type can be matched in place of an instance.
    EXPECT_TRUE(vl_obj_exception_match(vl_obj_from_ptr(&vl_type_KeyError), &vl_type_LookupError));
    EXPECT_FALSE(vl_obj_is_exception_instance(vl_obj_new_small_int(1)));
    // For a native exception the native part is the object itself.
    EXPECT_EQ(vl_obj_exception_get_native(e), vl_obj_to_ptr<vl_obj_exception_t>(e));
}

TEST_F(ExceptTest, PrintedForms) {
    struct Case {
        vl_obj_t exc;
        const char *str, *repr, *exc_line;
    };
    vl_obj_t x = qstr_obj("x");
    // The str form shows no argument as nothing, one argument bare and several as a tuple. The
    // repr form always uses the tuple, so a single argument gets a trailing comma: x becomes
    // ValueError('x',). Text with an apostrophe switches to double quotes.
    const Case cases[] = {
        {vl_obj_new_exception(&vl_type_ValueError), "", "ValueError()", "ValueError: "},
        {exc_args(&vl_type_ValueError, {x}), "x", "ValueError('x',)", "ValueError: x"},
        {exc_args(&vl_type_KeyError, {vl_obj_new_small_int(3), x}), "(3, 'x')", "KeyError(3, 'x')",
         "KeyError: (3, 'x')"},
        {vl_obj_new_exception_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("can't convert %s to int"), "float"),
         "can't convert float to int", "TypeError(\"can't convert float to int\",)",
         "TypeError: can't convert float to int"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(print_obj(c.exc, PRINT_STR), c.str);
        EXPECT_EQ(print_obj(c.exc, PRINT_REPR), c.repr);
        EXPECT_EQ(print_obj(c.exc, PRINT_EXC), c.exc_line);
    }
    // A Python subclass's instance printer has already printed its class name.
    vl_obj_t e = exc_args(&vl_type_ValueError, {x});
    // With the subclass flag only the part after the class name is printed, so the full line
    // "ValueError: x" shrinks to ": x".
    EXPECT_EQ(print_obj(e, vl_print_kind_t(PRINT_EXC | PRINT_EXC_SUBCLASS)), ": x");
    EXPECT_EQ(print_obj(e, vl_print_kind_t(PRINT_REPR | PRINT_EXC_SUBCLASS)), "('x',)");
}

TEST_F(ExceptTest, OSErrorErrnoForms) {
    vl_obj_t f = qstr_obj("f");
    struct Case {
        vl_obj_t exc;
        const char *exc_line;
    };
    // The "[Errno n]" form needs three things: the type is OSError itself, there are one or two
    // arguments, and the first is a number with a known text. 999 has no text, TimeoutError is a
    // subclass, and three arguments are too many, so these fall back to the general form. A second
    // argument is added after a colon.
    const Case cases[] = {
        {exc_args(&vl_type_OSError, {vl_obj_new_small_int(2)}), "OSError: [Errno 2] No such file/directory"},
        {exc_args(&vl_type_OSError, {vl_obj_new_small_int(30), f}), "OSError: [Errno 30] Read-only filesystem: f"},
        {exc_args(&vl_type_OSError, {vl_obj_new_small_int(116)}), "OSError: [Errno 116] ETIMEDOUT"},
        {exc_args(&vl_type_OSError, {vl_obj_new_small_int(999)}), "OSError: 999"},
        {exc_args(&vl_type_TimeoutError, {vl_obj_new_small_int(116)}), "TimeoutError: 116"},
        {exc_args(&vl_type_OSError, {vl_obj_new_small_int(2), f, f}), "OSError: (2, 'f', 'f')"},
        {exc_args(&vl_type_OSError, {f}), "OSError: f"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(exc_line(c.exc), c.exc_line);
    }
    char buf[50];
    EXPECT_STREQ(vl_common_errno_to_str(vl_obj_new_small_int(13), buf, sizeof(buf)), "Permission denied");
    // The description needs 18 bytes with its NUL. The name needs 7 and does not fit in 5 either,
    // yet it is returned uncut.
    EXPECT_STREQ(vl_common_errno_to_str(vl_obj_new_small_int(13), buf, 5), "EACCES") << "too long: the name";
    EXPECT_EQ(vl_common_errno_to_str(vl_obj_new_small_int(3), buf, sizeof(buf)), nullptr);
    EXPECT_EQ(vl_common_errno_to_str(vl_const_none, buf, sizeof(buf)), nullptr);
}

TEST_F(ExceptTest, Attributes) {
    vl_obj_t msg = qstr_obj("msg");
    vl_obj_t name = qstr_obj("name");
    // The attributes are read from args by position: errno is item 0, strerror item 1 and filename
    // item 2. With three arguments filename2 has nothing to read and gives None.
    vl_obj_t e = exc_args(&vl_type_OSError, {vl_obj_new_small_int(2), msg, name});
    EXPECT_EQ(load_attr(e, VL_QSTR_errno), vl_obj_new_small_int(2));
    EXPECT_EQ(load_attr(e, VL_QSTR_strerror), msg);
    EXPECT_EQ(load_attr(e, VL_QSTR_filename), name);
    EXPECT_EQ(load_attr(e, VL_QSTR_filename2), vl_const_none);
    EXPECT_EQ(print_obj(load_attr(e, VL_QSTR_args)), "(2, 'msg', 'name')");
    vl_obj_t eio = exc_args(&vl_type_OSError, {vl_obj_new_small_int(5)});
    // Only the number was given, so strerror is looked up from it instead of being None.
    EXPECT_EQ(print_obj(load_attr(eio, VL_QSTR_strerror), PRINT_STR), "Input/output error");
    EXPECT_EQ(load_attr(vl_obj_new_exception(&vl_type_OSError), VL_QSTR_errno), vl_const_none);
    // filename2 is item 4, not item 3: the None in between is skipped, so the result must be msg.
    vl_obj_t five[5] = {vl_obj_new_small_int(1), msg, name, vl_const_none, msg};
    EXPECT_EQ(load_attr(vl_obj_new_exception_args(&vl_type_ConnectionError, 5, five), VL_QSTR_filename2), msg)
        << "on subclasses of OSError too";

    vl_obj_t stop = exc_args(&vl_type_StopIteration, {vl_obj_new_small_int(7)});
    EXPECT_EQ(load_attr(stop, VL_QSTR_value), vl_obj_new_small_int(7));
    // Without arguments the attribute still exists and is None; on other types, as below, it does
    // not exist at all.
    EXPECT_EQ(load_attr(vl_obj_new_exception(&vl_type_StopIteration), VL_QSTR_value), vl_const_none);
    vl_obj_t ve = vl_obj_new_exception(&vl_type_ValueError);
    EXPECT_EQ(load_attr(ve, VL_QSTR_value), VL_OBJ_NULL) << "value exists only on StopIteration";
    EXPECT_EQ(load_attr(ve, VL_QSTR_errno), VL_OBJ_NULL);
    // Links that are not set read as None, never as a null object, so callers can use the result
    // directly.
    EXPECT_EQ(load_attr(ve, VL_QSTR___cause__), vl_const_none);
    EXPECT_EQ(load_attr(ve, VL_QSTR___context__), vl_const_none);
    EXPECT_EQ(load_attr(ve, VL_QSTR___suppress_context__), vl_const_false);
    // An exception that was never raised shares one constant empty record, so this attribute is an
    // object and not None.
    EXPECT_EQ(load_attr(ve, VL_QSTR___traceback__), vl_obj_from_ptr(&vl_const_empty_traceback_obj));
    EXPECT_EQ(vl_obj_exception_get_value(stop), vl_obj_new_small_int(7));
    // The C helper differs from the attribute: it answers None for an exception without arguments,
    // where loading value from a ValueError finds nothing.
    EXPECT_EQ(vl_obj_exception_get_value(ve), vl_const_none);
}

TEST_F(ExceptTest, CauseContextAndTracebackStores) {
    vl_obj_t a = vl_obj_new_exception(&vl_type_KeyError);
    vl_obj_t b = vl_obj_new_exception(&vl_type_ValueError);
    // The flag starts false, so the true read back next can only come from this store. It is the
    // state that "raise ... from None" needs.
    EXPECT_TRUE(store_attr(b, VL_QSTR___cause__, vl_const_none));
    EXPECT_EQ(load_attr(b, VL_QSTR___suppress_context__), vl_const_true) << "storing None sets suppress";
    EXPECT_EQ(load_attr(b, VL_QSTR___cause__), vl_const_none);
    EXPECT_TRUE(store_attr(b, VL_QSTR___cause__, a));
    EXPECT_EQ(load_attr(b, VL_QSTR___cause__), a);
    // Cleared again because both stores to __cause__ set it; otherwise the check after the
    // __context__ store could not tell whether that store changed it.
    EXPECT_TRUE(store_attr(b, VL_QSTR___suppress_context__, vl_const_false));
    EXPECT_TRUE(store_attr(b, VL_QSTR___context__, a));
    EXPECT_EQ(load_attr(b, VL_QSTR___suppress_context__), vl_const_false) << "__context__ leaves it";
    EXPECT_EQ(load_attr(b, VL_QSTR___context__), a);
    // A wrong type raises and is not merely refused: false from store_attr is kept for attributes
    // that the handler does not know.
    EXPECT_EQ(raised_text([&] { store_attr(b, VL_QSTR___cause__, vl_obj_new_small_int(1)); }),
              "TypeError: __cause__ must be of type BaseException or None, not int");
    EXPECT_EQ(raised_text([&] { store_attr(b, VL_QSTR___context__, qstr_obj("s")); }),
              "TypeError: __context__ must be of type BaseException or None, not str");
    EXPECT_EQ(raised_text([&] { store_attr(b, VL_QSTR___traceback__, vl_obj_new_small_int(1)); }),
              "TypeError: __traceback__ must be of type traceback or None, not int");
    // Deleting leaves valid values.
    EXPECT_TRUE(store_attr(b, VL_QSTR___cause__, VL_OBJ_NULL));
    // Deleting puts back the shared empty record, so the native field never becomes a null
    // pointer.
    EXPECT_TRUE(store_attr(b, VL_QSTR___traceback__, VL_OBJ_NULL));
    EXPECT_EQ(load_attr(b, VL_QSTR___cause__), vl_const_none);
    EXPECT_EQ(load_attr(b, VL_QSTR___traceback__), vl_obj_from_ptr(&vl_const_empty_traceback_obj));
    EXPECT_FALSE(store_attr(b, VL_QSTR_args, vl_const_none)) << "other attributes are not stored here";
}

TEST_F(ExceptTest, TracebackGrowsOneEntryAtATime) {
    vl_obj_t e = vl_obj_new_exception(&vl_type_ValueError);
    heap_roots[0] = vl_obj_to_ptr(e);
    size_t n;
    uintptr_t *values;
    vl_obj_exception_get_traceback(e, &n, &values);
    EXPECT_EQ(n, 0u);
    // With no entries the pointer is null, so callers must look at n before they index.
    EXPECT_EQ(values, nullptr);
    for (size_t i = 1; i <= 5; i++) {
        // An entry is three words: file, line and block name. The fifth gets 0 as its block,
        // meaning no name.
        vl_obj_exception_add_traceback(e, VL_QSTR_a, 10 * i, i == 5 ? 0 : VL_QSTR_b);
        vl_obj_traceback_t *tb = vl_obj_exception_get_native(e)->traceback;
        EXPECT_EQ(tb->len, 3 * i);
        EXPECT_EQ(tb->alloc, 3 * i) << "exactly one entry more each time";
    }
    // New exceptions all point at this record, so an entry written into it would appear on each of
    // them. The first entry must therefore get a record of its own.
    EXPECT_EQ(vl_const_empty_traceback_obj.len, 0) << "the shared empty record is never written";
    vl_obj_exception_get_traceback(e, &n, &values);
    ASSERT_EQ(n, 15u);
    EXPECT_EQ(values[0], VL_QSTR_a);
    EXPECT_EQ(values[1], 10u);
    // Entry 5 starts at word 4 * 3 = 12; its line is the next word and its block the one after.
    EXPECT_EQ(values[12 + 1], 50u);
    EXPECT_EQ(values[12 + 2], 0u);
    // rfind with position 0 can only match at the start, which tests the prefix and ignores the
    // address that follows it.
    EXPECT_EQ(print_obj(vl_obj_from_ptr(vl_obj_exception_get_native(e)->traceback)).rfind("<traceback object at 0x", 0),
              0u);
}

// Prints the whole chain into a capture buffer. A limit of 0 means no limit; the sign chooses
// which end of the traceback is kept, as the limit test shows.
std::string print_with_limit(vl_obj_t exc, vl_int_t limit) {
    CaptureBuf buf;
    buf.len = 0;
    buf.data[0] = 0;
    vl_print_t print = {&buf, capture_strn};
    vl_obj_print_exception_with_limit(&print, exc, limit);
    return std::string(buf.data, buf.len);
}

TEST_F(ExceptTest, TracebackPrintingAndLimits) {
    vl_obj_t e = exc_args(&vl_type_ValueError, {qstr_obj("bad")});
    heap_roots[0] = vl_obj_to_ptr(e);
    EXPECT_EQ(print_with_limit(e, 0), "ValueError: bad\n") << "never raised: no header";
    qstr file = qstr_from_str("code.py");
    qstr f = qstr_from_str("f");
    // Innermost first: line 3 in f, called from line 5 at module level.
    vl_obj_exception_add_traceback(e, file, 3, f);
    // Entries are stored from the raise outwards but printed the other way round, so this later
    // entry comes first in the text.
    vl_obj_exception_add_traceback(e, file, 5, VL_QSTR__lt_module_gt_);
    EXPECT_EQ(print_with_limit(e, 0),
              "Traceback (most recent call last):\n"
              "  File \"code.py\", line 5, in <module>\n"
              "  File \"code.py\", line 3, in f\n"
              "ValueError: bad\n");
    vl_obj_t e5 = vl_obj_new_exception(&vl_type_KeyError);
    heap_roots[1] = vl_obj_to_ptr(e5);
    for (size_t line = 1; line <= 5; line++) {
        // A block of 0 leaves out the ", in ..." part of the line.
        vl_obj_exception_add_traceback(e5, file, line, 0);
    }
    const char *h = "Traceback (most recent call last):\n";
    EXPECT_EQ(print_with_limit(e5, 2), std::string(h) + "  File \"code.py\", line 5\n  File \"code.py\", line 4\nKeyError: \n");
    EXPECT_EQ(print_with_limit(e5, -2), std::string(h) + "  File \"code.py\", line 1\n  File \"code.py\", line 2\nKeyError: \n");
    // A limit beyond the five entries acts as five, on either side of zero.
    EXPECT_EQ(print_with_limit(e5, 9).size(), print_with_limit(e5, 0).size());
    EXPECT_EQ(print_with_limit(e5, -9),
              std::string(h) + "  File \"code.py\", line 1\n  File \"code.py\", line 2\n  File \"code.py\", line 3\n"
                               "  File \"code.py\", line 4\n  File \"code.py\", line 5\nKeyError: \n");
}

TEST_F(ExceptTest, ChainedExceptionsPrintOnceEvenInACycle) {
    vl_obj_t a = exc_args(&vl_type_KeyError, {qstr_obj("a")});
    vl_obj_t b = exc_args(&vl_type_ValueError, {qstr_obj("b")});
    heap_roots[0] = vl_obj_to_ptr(a);
    heap_roots[1] = vl_obj_to_ptr(b);
    ASSERT_TRUE(store_attr(b, VL_QSTR___context__, a));
    EXPECT_EQ(print_with_limit(b, 0),
              "KeyError: a\n\nDuring handling of the above exception, another exception occurred:\n\nValueError: b\n");
    // Now both links are set, and the cause wins: the linking sentence changes and the KeyError is
    // still printed once.
    ASSERT_TRUE(store_attr(b, VL_QSTR___cause__, a));
    EXPECT_EQ(print_with_limit(b, 0),
              "KeyError: a\n\nThe above exception was the direct cause of the following exception:\n\nValueError: b\n");
    // Its own context, and a two-element cycle: each printed once.
    vl_obj_t c = exc_args(&vl_type_TypeError, {qstr_obj("c")});
    heap_roots[2] = vl_obj_to_ptr(c);
    // The shortest possible cycle. Following the link without remembering visited objects would
    // never end.
    ASSERT_TRUE(store_attr(c, VL_QSTR___context__, c));
    std::string text = print_with_limit(c, 0);
    EXPECT_EQ(text, "TypeError: c\n") << "its own context: printed once";
    // This closes the loop: a leads to b by its context, and b leads back to a by its cause as
    // well as its context.
    ASSERT_TRUE(store_attr(a, VL_QSTR___context__, b));
    // Storing __cause__ had set the flag, so it is cleared to leave the context link of b in
    // force.
    ASSERT_TRUE(store_attr(b, VL_QSTR___suppress_context__, vl_const_false));
    ASSERT_TRUE(store_attr(b, VL_QSTR___context__, a));
    text = print_with_limit(a, 0);
    // The first and the last occurrence are at the same place, so the text does not appear twice.
    EXPECT_EQ(text.find("KeyError: a"), text.rfind("KeyError: a")) << text;
    // The marks are stored in the exceptions themselves, so a print has to clear them before it
    // returns.
    EXPECT_FALSE(vl_obj_exception_get_native(a)->marked);
    EXPECT_FALSE(vl_obj_exception_get_native(b)->marked);
}

TEST_F(ExceptTest, RaiseHelpers) {
    // A plain function pointer, which limits the rows to lambdas without captures.
    struct Case {
        void (*raise)();
        const char *line;
    };
    // Some rows show a rule of the helper. BrokenPipeError prints a bare 32 because the errno form
    // is for OSError itself. A null value or message gives an exception without text. vl_raise_obj
    // makes an instance when it is given a type, and raises a TypeError of its own when the object
    // is no exception.
    const Case cases[] = {
        {[] { vl_raise_ZeroDivisionError(); }, "ZeroDivisionError: division by zero"},
        {[] { vl_raise_recursion_depth(); }, "RuntimeError: maximum recursion depth exceeded"},
        {[] { vl_raise_OSError(2); }, "OSError: [Errno 2] No such file/directory"},
        {[] { vl_raise_BrokenPipeError(); }, "BrokenPipeError: 32"},
        {[] { vl_raise_StopIteration(VL_OBJ_NULL); }, "StopIteration: "},
        {[] { vl_raise_StopIteration(vl_obj_new_small_int(4)); }, "StopIteration: 4"},
        {[] { vl_raise_TypeError_int_conversion(vl_const_none); }, "TypeError: can't convert NoneType to int"},
        {[] { vl_raise_msg(&vl_type_AttributeError, nullptr); }, "AttributeError: "},
        {[] { vl_raise_msg_str(&vl_type_ValueError, "plain text"); }, "ValueError: plain text"},
        {[] { vl_raise_msg_str(&vl_type_ValueError, nullptr); }, "ValueError: "},
        {[] { vl_raise_KeyError(vl_obj_new_small_int(8)); }, "KeyError: 8"},
        {[] { vl_raise_OverflowError_varg(VL_ERROR_TEXT("requested length %d but object has length %d"), 1, 2); },
         "OverflowError: requested length 1 but object has length 2"},
        {[] { vl_raise_obj(vl_obj_from_ptr(&vl_type_IndexError)); }, "IndexError: "},
        {[] { vl_raise_obj(vl_obj_new_small_int(1)); }, "TypeError: exceptions must derive from BaseException"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(raised_text(c.raise), c.line);
    }
    vl_obj_t exc = catch_raise([] { vl_raise_OSError_errno_str(5, qstr_obj("boom")); });
    // The number and the string become two arguments, so the string follows the errno text after a
    // colon.
    EXPECT_EQ(exc_line(exc), "OSError: [Errno 5] Input/output error: boom");
}

TEST_F(ExceptTest, MessageFormattingGrowsItsBuffer) {
    // The message record is short but the formatted text is long: the buffer grows.
    std::string long_arg(200, 'z');
    // The format has 2 characters and the result 200, so room sized from the format alone would
    // not do.
    vl_obj_t e = vl_obj_new_exception_msg_varg(&vl_type_ValueError, VL_ERROR_TEXT("%s"), long_arg.c_str());
    EXPECT_EQ(print_obj(e, PRINT_STR), long_arg);
    vl_obj_t msg = vl_obj_to_ptr<vl_obj_exception_t>(e)->args->items[0];
    // The stored hash must cover the finished text. A hash taken before the buffer had grown to
    // its full content would make this string differ from an equal one in lookups.
    EXPECT_EQ(vl_obj_hash(msg), qstr_compute_hash(reinterpret_cast<const uint8_t *>(long_arg.data()), 200));
}

TEST_F(ExceptTest, ExceptionsUnderMemoryExhaustion) {
    // Prepared before the heap is filled, because the raises below depend on the preallocated
    // object.
    vl_obj_exception_state_init();
    // Fill the heap completely with one-block objects.
    size_t blocks = 0;
    void *chain = nullptr;
    for (;;) {
        void **p = static_cast<void **>(m_malloc_maybe(16));
        if (p == nullptr) {
            break;
        }
        // Linking the blocks and rooting the newest keeps all of them reachable, so a collection
        // inside m_malloc_maybe cannot free any and the loop ends with a heap that is really full.
        p[0] = chain;
        chain = p;
        heap_roots[0] = chain;
        blocks++;
    }
    // Guards against a heap that was full from the start, where the loop would have shown nothing.
    ASSERT_GT(blocks, 10u);
    vl_obj_t e = vl_obj_new_exception_msg(&vl_type_MemoryError, VL_ERROR_TEXT("division by zero"));
    EXPECT_EQ(e, VL_STATE_VM(vl_emergency_exception_obj)) << "the preallocated object";
    // The type is set at the time of use: MemoryError here, ValueError in the raise further down.
    EXPECT_TRUE(vl_obj_is_type(e, &vl_type_MemoryError));
    EXPECT_EQ(vl_obj_to_ptr<vl_obj_exception_t>(e)->args->len, 0u) << "no room for the message";
    vl_obj_exception_add_traceback(e, VL_QSTR_a, 1, 0);
    size_t n;
    uintptr_t *values;
    vl_obj_exception_get_traceback(e, &n, &values);
    // The drop is silent. A raise from here would replace the exception that is being reported.
    EXPECT_EQ(n, 0u) << "a traceback entry that cannot be stored is dropped";
    // Raising still works, and the exception prints.
    vl_obj_t raised = catch_raise([] { vl_raise_msg(&vl_type_ValueError, VL_ERROR_TEXT("division by zero")); });
    EXPECT_TRUE(vl_obj_is_type(raised, &vl_type_ValueError));
    // Printing has to work on the full heap too, and the line ends after the colon because the
    // message was lost.
    EXPECT_EQ(exc_line(raised), "ValueError: ");
    heap_roots[0] = nullptr;
}

TEST(ExceptNoHeap, ExceptionsOutsideAnInterpreterInstance) {
    // No GC heap at all: the exception still has its type, but no message.
    ASSERT_FALSE(gc_alloc_possible());
    vl_obj_t e = vl_obj_new_exception_msg(&vl_type_RuntimeError, VL_ERROR_TEXT("division by zero"));
    EXPECT_TRUE(vl_obj_is_type(e, &vl_type_RuntimeError));
    EXPECT_EQ(vl_obj_to_ptr<vl_obj_exception_t>(e)->args->len, 0u);
    vl_obj_exception_add_traceback(e, VL_QSTR_a, 1, 0);
    // No record can be allocated, so the exception stays on the shared empty one and the entry is
    // dropped.
    EXPECT_EQ(vl_obj_to_ptr<vl_obj_exception_t>(e)->traceback, &vl_const_empty_traceback_obj);
    // The raise and the catch must work without a heap as well, and the type is all that reaches
    // the handler for certain.
    vl_obj_t raised = catch_raise([] { vl_raise_ValueError(VL_ERROR_TEXT("division by zero")); });
    EXPECT_TRUE(vl_obj_is_type(raised, &vl_type_ValueError));
}

} // namespace
