// Exceptions beyond the object core: the errno module and errno texts, the traceback
// module's routine, the preallocated objects (emergency, KeyboardInterrupt) when they
// are raised again, the traceback record's 16-bit counters, and the allocation-failure
// messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "py/argcheck.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/moduletable.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"
#include "py/vlstate.h"
#include "test_obj_util.h"

namespace {

// One expected name and number. Rows are compared by index with two tables, so their order matters
// as much as their contents, and it is not numeric: 113 stands before 104.
struct ErrnoRow {
    const char *name;
    int value;
};
// The board's numbers, in the order of the module and of errorcode.
const ErrnoRow kBoardErrno[] = {
    {"EPERM", 1},         {"ENOENT", 2},        {"EIO", 5},           {"EBADF", 9},
    {"EAGAIN", 11},       {"ENOMEM", 12},       {"EACCES", 13},       {"EEXIST", 17},
    {"ENODEV", 19},       {"EISDIR", 21},       {"EINVAL", 22},       {"ENOSPC", 28},
    {"EROFS", 30},        {"EOPNOTSUPP", 95},   {"EADDRINUSE", 112},  {"ECONNABORTED", 113},
    {"ECONNRESET", 104},  {"ENOBUFS", 105},     {"ENOTCONN", 128},    {"ETIMEDOUT", 116},
    {"ECONNREFUSED", 111}, {"EHOSTUNREACH", 118}, {"EALREADY", 120},  {"EINPROGRESS", 119},
};

TEST(ExcErrnoModule, NamesNumbersAndOrder) {
    ObjHeap heap;
    ASSERT_EQ(vl_module_get_builtin(VL_QSTR_errno, false), VL_OBJ_NULL) << "errno is an extensible module";
    vl_obj_t m = vl_module_get_builtin(VL_QSTR_errno, true);
    ASSERT_EQ(m, vl_obj_from_ptr(&vl_module_errno));
    const vl_map_t *globals = &vl_module_errno.globals->map;
    // 24 errno names plus __name__ and errorcode, which take the first two slots.
    ASSERT_EQ(globals->used, 26u);
    EXPECT_EQ(globals->table[0].key, vl_obj_new_qstr(VL_QSTR___name__));
    EXPECT_EQ(globals->table[0].value, vl_obj_new_qstr(VL_QSTR_errno));
    EXPECT_EQ(globals->table[1].key, vl_obj_new_qstr(VL_QSTR_errorcode));
    EXPECT_EQ(globals->table[1].value, vl_obj_from_ptr(&vl_errno_errorcode_dict));
    const vl_map_t *codes = &vl_errno_errorcode_dict.map;
    ASSERT_EQ(codes->used, 24u);
    EXPECT_TRUE(codes->is_fixed);
    // The two tables mirror each other: globals maps name to number and is shifted by two, codes
    // maps number to name from slot 0. Row 0, EPERM, is therefore globals slot 2 and codes slot 0.
    for (size_t i = 0; i < 24; i++) {
        const ErrnoRow &row = kBoardErrno[i];
        EXPECT_STREQ(qstr_str(vl_obj_qstr_value(globals->table[2 + i].key)), row.name);
        EXPECT_EQ(globals->table[2 + i].value, vl_obj_new_small_int(row.value)) << row.name;
        EXPECT_EQ(codes->table[i].key, vl_obj_new_small_int(row.value)) << row.name;
        EXPECT_STREQ(qstr_str(vl_obj_qstr_value(codes->table[i].value)), row.name);
        // Lookups through the dict and the name helper.
        vl_map_elem_t *e = vl_map_lookup(const_cast<vl_map_t *>(codes), vl_obj_new_small_int(row.value), VL_MAP_LOOKUP);
        ASSERT_NE(e, nullptr) << row.name;
        EXPECT_STREQ(qstr_str(vl_obj_qstr_value(e->value)), row.name);
        EXPECT_STREQ(qstr_str(vl_errno_name(vl_obj_new_small_int(row.value))), row.name);
    }
    // Values that must find nothing: 110 is ETIMEDOUT on Linux but not on the board, where it is
    // 116, and -2 is not folded to ENOENT as the host translation would do. None and a string show
    // that non-integers give "not found" instead of a raise.
    for (vl_obj_t missing : {vl_obj_new_small_int(0), vl_obj_new_small_int(3), vl_obj_new_small_int(110),
                             vl_obj_new_small_int(-2), vl_const_none, qstr_obj("EPERM")}) {
        EXPECT_EQ(vl_errno_name(missing), 0u);
        EXPECT_EQ(vl_map_lookup(const_cast<vl_map_t *>(codes), missing, VL_MAP_LOOKUP), nullptr);
    }
}

// The helper tries the description first, then the bare name, then gives null. A description
// counts as fitting only with its NUL: "Read-only filesystem" has 20 characters, so a length of 21
// takes it and 20 falls back to "EROFS".
TEST(ExcErrnoText, DescriptionsFallBackToNamesThatFit) {
    ObjHeap heap;
    char buf[50];
    struct Case {
        int value;
        size_t len;
        const char *text; // null: no text
    } cases[] = {
        {30, 50, "Read-only filesystem"},
        {30, 21, "Read-only filesystem"}, // exactly the text and its NUL
        {30, 20, "EROFS"},                // one byte short: the name
        {28, 50, "No space left on device"},
        {28, 4, "ENOSPC"},                // the name is not cut to the buffer
        {116, 50, "ETIMEDOUT"},
        {9, 50, "EBADF"},
        {999, 50, nullptr},
        {0, 50, nullptr},
        {-5, 50, nullptr},
    };
    for (const Case &c : cases) {
        // Callers must use the returned pointer and not read buf: with a length of 4, "ENOSPC"
        // still comes back whole although it needs 7 bytes.
        const char *got = vl_common_errno_to_str(vl_obj_new_small_int(c.value), buf, c.len);
        if (c.text == nullptr) {
            EXPECT_EQ(got, nullptr) << c.value;
        } else {
            ASSERT_NE(got, nullptr) << c.value;
            EXPECT_STREQ(got, c.text) << c.value << " in " << c.len;
        }
    }
    // Every built-in description fits the 50-byte buffer of the printer.
    for (const ErrnoRow &row : kBoardErrno) {
        const char *got = vl_common_errno_to_str(vl_obj_new_small_int(row.value), buf, sizeof(buf));
        ASSERT_NE(got, nullptr);
        EXPECT_LT(strlen(got), 50u);
    }
    // The string "2" is not converted to the number 2, so it has no text.
    EXPECT_EQ(vl_common_errno_to_str(qstr_obj("2"), buf, sizeof(buf)), nullptr);
    EXPECT_EQ(vl_common_errno_to_str(vl_const_none, buf, sizeof(buf)), nullptr);
}

// Gives each test a fresh heap and fresh exception state. The heap member is constructed before
// the constructor body runs, so vl_obj_exception_state_init already has a heap to work with. The
// 32 KiB size keeps the exhaustion loops short.
class ExcTest : public ::testing::Test {
  protected:
    ExcTest() : heap(32 * 1024) {
        vl_obj_exception_state_init();
    }
    ObjHeap heap;
};

// ---- The traceback module --------------------------------------------------------------

// A stream whose writes fail after `budget` bytes.
struct failing_stream_t {
    // The object header comes first, so a pointer to the struct is also a pointer to its
    // vl_obj_base_t.
    vl_obj_base_t base;
    size_t budget;
};
// Takes a write whole or not at all. With a budget of 5, a 3-byte write succeeds and leaves 2,
// while a 10-byte write fails and leaves the budget at 5. The code 5 stored in errcode is what the
// caller later sees as Errno 5.
vl_uint_t failing_write(vl_obj_t obj, const void *buf, vl_uint_t size, int *errcode) {
    (void)buf;
    failing_stream_t *s = vl_obj_to_ptr<failing_stream_t>(obj);
    // Compared before the subtraction because budget is unsigned: taking 10 from 5 would wrap to a
    // huge budget and no later write would fail.
    if (size > s->budget) {
        *errcode = 5;
        return VL_STREAM_ERROR;
    }
    s->budget -= size;
    return size;
}
// The initialiser is positional, so failing_write has to stay in the third place to be taken as
// the write handler. The type below publishes the table through its protocol slot, which lets an
// instance be passed as the file argument.
const vl_stream_p_t failing_stream_p = {0, nullptr, failing_write, nullptr, 1, 0, 0, 0};
VL_DEFINE_CONST_OBJ_TYPE(failing_stream_type, VL_QSTR_object, VL_TYPE_FLAG_NONE, protocol, &failing_stream_p);

// Lays the arguments out flat as the runtime call expects: positionals first, then each keyword as
// a name slot followed by a value slot. One positional and three keywords use 1 + 2 * 3 = 7 slots;
// a call must stay within the 16 of the array.
vl_obj_t call_kw(const vl_obj_fun_builtin_var_t *fun, std::initializer_list<vl_obj_t> pos,
                 std::initializer_list<std::pair<qstr, vl_obj_t>> kws) {
    vl_obj_t args[16];
    size_t n = 0;
    for (vl_obj_t p : pos) {
        args[n++] = p;
    }
    for (const auto &kw : kws) {
        args[n++] = vl_obj_new_qstr(kw.first);
        args[n++] = kw.second;
    }
    // The keyword count is the number of pairs, not of slots.
    return vl_call_function_n_kw(vl_obj_from_ptr(fun), pos.size(), kws.size(), args);
}

// Copies by length, so the result does not depend on a terminating NUL and stays valid when the
// string object is gone.
std::string str_of(vl_obj_t s) {
    size_t len;
    const char *data = vl_obj_str_get_data(s, &len);
    return std::string(data, len);
}

TEST_F(ExcTest, TracebackModuleRestoresTheExceptionAlsoWhenWritingFails) {
    vl_obj_t ctx = vl_obj_new_exception_arg1(&vl_type_KeyError, qstr_obj("ctx"));
    vl_obj_t e = vl_obj_new_exception_arg1(&vl_type_ValueError, qstr_obj("bad"));
    // The roots keep both exceptions alive across the allocations below, any of which may start a
    // collection.
    heap_roots[0] = vl_obj_to_ptr(e);
    heap_roots[1] = vl_obj_to_ptr(ctx);
    vl_obj_exception_t *native = vl_obj_exception_get_native(e);
    native->context = vl_obj_exception_get_native(ctx);
    vl_obj_exception_add_traceback(e, qstr_from_str("code.py"), 3, VL_QSTR__lt_module_gt_);
    // Kept for a pointer comparison at the end: the exception must get this very record back, not
    // an equal one.
    vl_obj_traceback_t *own_tb = native->traceback;

    // With chain=False the KeyError must be missing from the output, though the link to it is
    // still set; the second call, without the keyword, must begin with it.
    vl_obj_t out = call_kw(&vl_traceback_format_exception_obj, {e}, {{VL_QSTR_chain, vl_const_false}});
    vl_obj_list_t *list = vl_obj_to_ptr<vl_obj_list_t>(out);
    ASSERT_EQ(list->len, 1u);
    EXPECT_EQ(str_of(list->items[0]),
              "Traceback (most recent call last):\n  File \"code.py\", line 3, in <module>\nValueError: bad\n");
    EXPECT_EQ(native->context, vl_obj_exception_get_native(ctx)) << "chain=False leaves the context in place";
    out = call_kw(&vl_traceback_format_exception_obj, {e}, {});
    EXPECT_EQ(str_of(vl_obj_to_ptr<vl_obj_list_t>(out)->items[0]).find("KeyError: ctx\n\nDuring handling"), 0u);

    // The write fails half way (after the header): the error reaches the caller and the
    // exception keeps its own traceback and chain.
    failing_stream_t *file = vl_obj_malloc(failing_stream_t, &failing_stream_type);
    file->budget = 5;
    heap_roots[2] = file;
    // chain=False and tb=None ask for output that differs from what the exception itself holds,
    // and the failing write raises out of the middle of that call. Code that puts the state back
    // only after a normal return would leave the exception changed.
    vl_obj_t raised = catch_raise([&] {
        call_kw(&vl_traceback_print_exception_obj, {e},
                {{VL_QSTR_file, vl_obj_from_ptr(file)}, {VL_QSTR_chain, vl_const_false}, {VL_QSTR_tb, vl_const_none}});
    });
    ASSERT_NE(raised, VL_OBJ_NULL);
    EXPECT_EQ(exc_line(raised), "OSError: [Errno 5] Input/output error");
    EXPECT_EQ(native->traceback, own_tb);
    EXPECT_EQ(native->context, vl_obj_exception_get_native(ctx));
    // The marks must be clear on the error path too, just as after a complete print.
    EXPECT_FALSE(native->marked);
    EXPECT_FALSE(vl_obj_exception_get_native(ctx)->marked);
}

// ---- Preallocated objects raised again -------------------------------------------------

TEST_F(ExcTest, EmergencyObjectStartsEachUseWithoutTheOldChain) {
    // There is one such object in the VM state and it is handed out again and again, so whatever
    // an earlier use left in it shows up in the next unless it is reset.
    vl_obj_t emergency = VL_STATE_VM(vl_emergency_exception_obj);
    vl_obj_exception_t *em = vl_obj_to_ptr<vl_obj_exception_t>(emergency);
    vl_obj_t old = vl_obj_new_exception_arg1(&vl_type_KeyError, qstr_obj("old"));
    heap_roots[1] = vl_obj_to_ptr(old);
    // Dirty each field that a former use could have set: context, cause, the suppress flag and one
    // traceback entry. The checks after the raise go through the same four.
    em->context = vl_obj_to_ptr<vl_obj_exception_t>(old);
    em->cause = vl_obj_to_ptr<vl_obj_exception_t>(old);
    em->suppress_context = true;
    vl_obj_exception_add_traceback(emergency, VL_QSTR_a, 1, 0);
    // Fill the heap so that no exception object can be allocated.
    void *chain = nullptr;
    for (;;) {
        // The "maybe" form returns null when the heap is full, where m_malloc would raise.
        void **p = static_cast<void **>(m_malloc_maybe(16));
        if (p == nullptr) {
            break;
        }
        // Each block stores the address of the one before, and the newest is put in a root, so a
        // single root keeps the whole list reachable. Without the links a collection could take
        // blocks back and the heap would never fill up.
        p[0] = chain;
        chain = p;
        heap_roots[0] = chain;
    }
    vl_obj_t e = catch_raise([] { vl_raise_TypeError(VL_ERROR_TEXT("division by zero")); });
    // The same object returns with its type changed to TypeError.
    ASSERT_EQ(e, emergency);
    EXPECT_TRUE(vl_obj_is_type(e, &vl_type_TypeError));
    EXPECT_EQ(em->context, nullptr);
    EXPECT_EQ(em->cause, nullptr);
    EXPECT_FALSE(em->suppress_context);
    size_t n;
    uintptr_t *values;
    vl_obj_exception_get_traceback(e, &n, &values);
    EXPECT_EQ(n, 0u);
    CaptureBuf buf;
    buf.len = 0;
    vl_print_t print = {&buf, capture_strn};
    vl_obj_print_exception(&print, e);
    // The message is missing because this raise had no heap left for it; the old KeyError would
    // have been printed ahead of this line had the chain survived.
    EXPECT_EQ(std::string(buf.data, buf.len), "TypeError: \n") << "printed alone, not with the old chain";
    // Drops the only reference to the list, so its blocks can be collected.
    heap_roots[0] = nullptr;
}

TEST_F(ExcTest, KeyboardInterruptIsClearedWhenRaisedNotWhenScheduled) {
    vl_obj_exception_t *kbd = VL_STATE_VM(vl_kbd_exception);
    vl_obj_t kbd_obj = vl_obj_from_ptr(kbd);
    vl_obj_t old = vl_obj_new_exception(&vl_type_ValueError);
    heap_roots[0] = vl_obj_to_ptr(old);
    // A previous raise left entries and a context.
    vl_obj_exception_add_traceback(kbd_obj, VL_QSTR_a, 7, 0);
    kbd->context = vl_obj_to_ptr<vl_obj_exception_t>(old);
    // The pointer is enough to show that scheduling neither clears nor replaces the record.
    vl_obj_traceback_t *const old_tb = kbd->traceback;
    vl_sched_keyboard_interrupt();
    EXPECT_EQ(kbd->traceback, old_tb) << "the scheduling context writes nothing but the pending word";
    EXPECT_EQ(kbd->context, vl_obj_to_ptr<vl_obj_exception_t>(old));
    // The pending interrupt is raised here, and this is the step that must clear the old entries
    // and links.
    vl_obj_t raised = catch_raise([] { vl_handle_pending(VL_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS); });
    ASSERT_EQ(raised, kbd_obj);
    size_t n;
    uintptr_t *values;
    vl_obj_exception_get_traceback(raised, &n, &values);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(kbd->context, nullptr);
    EXPECT_EQ(kbd->cause, nullptr);
    // The pending word must be consumed by the raise, or the next check would raise the same
    // interrupt again.
    EXPECT_EQ(VL_STATE_THREAD(vl_pending_exception), VL_OBJ_NULL);
}

// ---- The traceback record's counters ---------------------------------------------------

TEST_F(ExcTest, ReRaisingStopsExtendingBeforeTheCountersWrap) {
    vl_obj_t e = vl_obj_new_exception(&vl_type_ValueError);
    heap_roots[0] = vl_obj_to_ptr(e);
    vl_obj_exception_add_traceback(e, VL_QSTR_a, 1, 0);
    vl_obj_traceback_t *tb = vl_obj_exception_get_native(e)->traceback;
    // The test writes to this record's fields below, so it must be the exception's own and not the
    // shared constant one.
    ASSERT_NE(tb, &vl_const_empty_traceback_obj);
    // A record as full as its 16-bit counters allow (21845 entries). The words live
    // outside the collected heap: the test only reaches the limit check, never a resize.
    static std::vector<uintptr_t> words;
    // 0xffff is 65535, or 3 * 21845, so the record ends on a whole entry. One more entry would
    // make 65538, which a 16-bit counter stores as 2.
    words.assign(0xffff, 0);
    // Remembered so that the record can be given its real block back before the heap is used or
    // torn down.
    uintptr_t *heap_data = tb->data;
    tb->data = words.data();
    tb->alloc = 0xffff;
    tb->len = 0xffff;
    for (int i = 0; i < 3; i++) {
        vl_obj_exception_add_traceback(e, VL_QSTR_b, 99, 0);
        EXPECT_EQ(tb->len, 0xffff);
        EXPECT_EQ(tb->alloc, 0xffff);
        EXPECT_EQ(tb->data, words.data());
    }
    size_t n;
    uintptr_t *values;
    vl_obj_exception_get_traceback(e, &n, &values);
    EXPECT_EQ(n, 0xffffu);
    EXPECT_EQ(n % 3, 0u);
    tb->data = heap_data;
    // One entry was added before the swap, which is three words.
    tb->alloc = 3;
    tb->len = 3;
}

TEST_F(ExcTest, TracebackGrowsThreeWordsAtATimeUpToTheHeap) {
    vl_obj_t e = vl_obj_new_exception(&vl_type_ValueError);
    heap_roots[0] = vl_obj_to_ptr(e);
    // Entries until the heap cannot hold more: each entry grows the record by three
    // words, and an entry that does not fit is dropped without a raise.
    size_t last_len = 0;
    for (size_t i = 0; i < 5000; i++) {
        // The loop index serves as the line number, which lets the last check tell which entries
        // were kept.
        vl_obj_exception_add_traceback(e, VL_QSTR_a, i, VL_QSTR_b);
        vl_obj_traceback_t *tb = vl_obj_exception_get_native(e)->traceback;
        ASSERT_EQ(tb->len % 3, 0u);
        // An entry is stored whole or dropped whole: the length moves by three or not at all.
        ASSERT_TRUE(tb->len == last_len + 3 || tb->len == last_len);
        // No spare room is kept, so each stored entry needs a resize.
        ASSERT_EQ(tb->alloc, tb->len);
        last_len = tb->len;
    }
    EXPECT_GT(last_len, 30u);
    EXPECT_LT(last_len, 3u * 5000) << "a 32 KiB heap cannot hold 5000 entries";
    size_t n;
    uintptr_t *values;
    vl_obj_exception_get_traceback(e, &n, &values);
    EXPECT_EQ(values[n - 2], n / 3 - 1) << "the stored entries are the first ones, in order";
}

// ---- Allocation failures ---------------------------------------------------------------

TEST_F(ExcTest, AllocationFailureMessages) {
    // Larger than the whole 32 KiB heap, so it fails whatever the heap holds.
    vl_obj_t e = catch_raise([] { m_malloc(200000); });
    EXPECT_EQ(exc_line(e), "MemoryError: memory allocation failed, allocating 200000 bytes");
    // m_malloc_fail only raises; it reports the size it is given and does not try to allocate, so
    // 17 bytes fail even with room left.
    e = catch_raise([] { m_malloc_fail(17); });
    EXPECT_EQ(exc_line(e), "MemoryError: memory allocation failed, allocating 17 bytes");
    gc_lock();
    e = catch_raise([] { m_malloc(16); });
    // No object with a destructor may live where the raise jumps over it: a plain buffer.
    static char long_text[301];
    // The buffer is static and so starts zeroed; filling 300 of its 301 bytes leaves the
    // terminating NUL.
    memset(long_text, 'x', 300);
    vl_obj_t again = catch_raise([] { vl_raise_msg_varg(&vl_type_ValueError, VL_ERROR_TEXT("%s"), long_text); });
    gc_unlock();
    // Nothing can be allocated while the heap is locked: the preallocated object carries
    // the message from a static record.
    EXPECT_EQ(e, VL_STATE_VM(vl_emergency_exception_obj));
    // Both raises return the same object, so the second has overwritten the type and text of the
    // first.
    EXPECT_EQ(again, e);
    // 95 of the 300 characters survive.
    EXPECT_EQ(exc_line(again).size(), std::string("ValueError: ").size() + 95) << "cut to the static record";
    // The lock message is raised a second time because the ValueError above replaced it in the
    // shared object; this time it is read before anything else is raised.
    gc_lock();
    e = catch_raise([] { m_malloc(16); });
    gc_unlock();
    EXPECT_EQ(exc_line(e), "MemoryError: memory allocation failed, heap is locked");
    // A size of 0 is reported like any other, and with the lock gone the text names the size
    // again.
    e = catch_raise([] { m_malloc_fail(0); });
    EXPECT_EQ(exc_line(e), "MemoryError: memory allocation failed, allocating 0 bytes");
}

} // namespace
