// Exception objects: construction under memory pressure, attributes, printing, the
// traceback record, and the 34 built-in exception types.
#include "py/objexcept.h"

#include <cstdlib>

#include "hostos/hostos.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/runtime.h"
#include "py/vlstate.h"

// ---- The traceback record --------------------------------------------------------------

void vl_obj_traceback_print(const vl_print_t *print, vl_obj_t o, vl_print_kind_t kind) {
    (void)kind;
    // The output gives the object's address, not its entries; those are printed by
    // print_traceback_entry.
    vl_printf(print, "<%q object at %p>", VL_QSTR_traceback, vl_obj_to_ptr<void>(o));
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_traceback, VL_QSTR_traceback, VL_TYPE_FLAG_NONE, print, vl_obj_traceback_print);

// One shared record with no entries and no storage, which new exceptions start with instead of
// allocating their own. vl_obj_exception_add_traceback recognises it by its address and replaces
// it before writing.
constinit const vl_obj_traceback_t vl_const_empty_traceback_obj = {{&vl_type_traceback}, 0, 0, nullptr};

namespace {

// The const is cast away only so that the pointer fits the exception's field. The object is
// constant, so nothing may write through the result.
vl_obj_traceback_t *empty_traceback() {
    return const_cast<vl_obj_traceback_t *>(&vl_const_empty_traceback_obj);
}
// The constant has its own type for a tuple of no items, hence the reinterpret_cast. As with the
// empty traceback, the result is for reading only.
vl_obj_tuple_t *empty_tuple() {
    return reinterpret_cast<vl_obj_tuple_t *>(const_cast<vl_rom_obj_tuple0_t *>(&vl_const_empty_tuple_obj));
}

// For broken preconditions in native code, such as a wrong type passed to a constructor. It aborts
// instead of raising, since the code that builds exceptions is itself what was misused.
[[noreturn]] void internal_error(const char *what) {
    hostos::printk("internal error: %s\n", what);
    abort();
}

// The last resort when the heap cannot give an exception object and the interpreter
// state has no emergency object (outside a VM instance). It lives outside the collected
// heap, so it never refers to heap blocks: its arguments stay the empty tuple and it
// never gains a traceback.
vl_obj_exception_t static_emergency_exception;

// Only the static fallback gives false. The emergency object of an interpreter instance counts as
// on the heap, because vl_obj_exception_state_init allocates it there, so it may refer to heap
// blocks.
bool exception_is_on_heap(const vl_obj_exception_t *e) {
    return e != &static_emergency_exception;
}

// Finds the native record behind an instance whose type has another constructor than
// vl_obj_exception_make_new. While it is null, only native instances can be resolved.
vl_exception_native_getter_t native_getter = nullptr;

} // namespace

void vl_obj_exception_set_native_getter(vl_exception_native_getter_t getter) {
    native_getter = getter;
}

// ---- Types -----------------------------------------------------------------------------

bool vl_obj_type_is_subtype(const vl_obj_type_t *t, const vl_obj_type_t *base) {
    // Climbs one parent at a time and counts a type as its own subtype. For BrokenPipeError
    // against OSError it visits BrokenPipeError, then ConnectionError, then OSError, and returns
    // true. A missing or null parent ends the climb with false.
    for (;;) {
        if (t == base) {
            return true;
        }
        if (!VL_OBJ_TYPE_HAS_SLOT(t, parent)) {
            return false;
        }
        const void *parent = VL_OBJ_TYPE_GET_SLOT(t, parent);
        if (parent == nullptr) {
            return false;
        }
        // The parent slot holds either a single type or a tuple of types. Both begin with an
        // object header, so the header can be read before it is known which one it is.
        const vl_obj_base_t *pb = static_cast<const vl_obj_base_t *>(parent);
        if (pb->type == &vl_type_tuple) {
            // Several bases: a class statement's tuple.
            const vl_obj_tuple_t *bases = static_cast<const vl_obj_tuple_t *>(parent);
            for (size_t i = 0; i < bases->len; i++) {
                if (vl_obj_is_type(bases->items[i], &vl_type_type) &&
                    vl_obj_type_is_subtype(vl_obj_to_ptr<const vl_obj_type_t>(bases->items[i]), base)) {
                    return true;
                }
            }
            // The recursive calls have already searched everything above each base, so there is no
            // single parent left to follow.
            return false;
        }
        t = static_cast<const vl_obj_type_t *>(parent);
    }
}

bool vl_obj_is_exception_type(vl_obj_t o) {
    if (!vl_obj_is_type(o, &vl_type_type)) {
        return false;
    }
    const vl_obj_type_t *t = vl_obj_to_ptr<const vl_obj_type_t>(o);
    // The native constructor identifies a built-in exception type at once. Types with a different
    // constructor need the climb to BaseException.
    if (VL_OBJ_TYPE_HAS_SLOT(t, make_new) && VL_OBJ_TYPE_GET_SLOT(t, make_new) == vl_obj_exception_make_new) {
        return true;
    }
    return vl_obj_type_is_subtype(t, &vl_type_BaseException);
}

bool vl_obj_is_exception_instance(vl_obj_t o) {
    // Null is tested separately because reading the type of an object goes through its pointer.
    if (!vl_obj_is_obj(o) || o == VL_OBJ_NULL) {
        return false;
    }
    return vl_obj_is_exception_type(vl_obj_from_ptr(vl_obj_get_type(o)));
}

bool vl_obj_is_native_exception_instance(vl_obj_t o) {
    if (!vl_obj_is_obj(o) || o == VL_OBJ_NULL) {
        return false;
    }
    const vl_obj_type_t *t = vl_obj_get_type(o);
    // Stricter than vl_obj_is_exception_instance: the type itself must have the native
    // constructor. Only then does the object have the layout of vl_obj_exception_t, so that its
    // pointer can be cast directly.
    return VL_OBJ_TYPE_HAS_SLOT(t, make_new) && VL_OBJ_TYPE_GET_SLOT(t, make_new) == vl_obj_exception_make_new;
}

// Accepts an exception instance or a type object as exc, and compares the type in both cases.
// Anything else matches nothing, and no error is raised.
bool vl_obj_exception_match(vl_obj_t exc, const vl_obj_type_t *type) {
    const vl_obj_type_t *t;
    if (vl_obj_is_exception_instance(exc)) {
        t = vl_obj_get_type(exc);
    } else if (vl_obj_is_type(exc, &vl_type_type)) {
        t = vl_obj_to_ptr<const vl_obj_type_t>(exc);
    } else {
        return false;
    }
    return vl_obj_type_is_subtype(t, type);
}

// Native instances are their own record, and others go through the registered getter. The result
// is never null: an object without a record ends in internal_error, so callers must pass only
// exceptions.
vl_obj_exception_t *vl_obj_exception_get_native(vl_obj_t o) {
    if (vl_obj_is_native_exception_instance(o)) {
        return vl_obj_to_ptr<vl_obj_exception_t>(o);
    }
    if (native_getter != nullptr && vl_obj_is_exception_instance(o)) {
        vl_obj_exception_t *e = native_getter(o);
        if (e != nullptr) {
            return e;
        }
    }
    internal_error("not an exception");
}

// ---- Construction ----------------------------------------------------------------------

vl_obj_t vl_obj_exception_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    if (n_kw != 0) {
        vl_raise_TypeError(VL_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    vl_obj_exception_t *e = nullptr;
    // Without a usable heap the allocation is not even tried, and the code goes straight to the
    // fallback objects.
    if (gc_alloc_possible()) {
        e = static_cast<vl_obj_exception_t *>(m_malloc_maybe(sizeof(vl_obj_exception_t)));
    }
    if (e == nullptr) {
        vl_obj_t emergency = VL_STATE_VM(vl_emergency_exception_obj);
        // The fallback keeps the requested type, since base.type is set below whichever object was
        // chosen. Both fallbacks are single objects, so code still holding an earlier exception
        // built in one of them sees it turn into the new one.
        e = emergency != VL_OBJ_NULL ? vl_obj_to_ptr<vl_obj_exception_t>(emergency) : &static_emergency_exception;
    }
    // The emergency object is reused: whatever an earlier raise chained to it must not
    // show up as the chain of this one (and must not be kept alive by it).
    e->cause = nullptr;
    e->context = nullptr;
    e->suppress_context = false;
    e->marked = false;
    e->base.type = type;
    e->traceback = empty_traceback();
    e->args = empty_tuple();
    // Arguments are optional extras: if their tuple cannot be allocated, the exception is still
    // returned, with the empty tuple. A caller therefore cannot rely on finding the arguments it
    // passed.
    if (n_args != 0 && exception_is_on_heap(e) && gc_alloc_possible()) {
        size_t bytes;
        // The size is the tuple header plus one slot per argument. If either step overflows, the
        // arguments are dropped, because a wrapped size would give a block too small for the copy
        // loop.
        if (!__builtin_mul_overflow(n_args, sizeof(vl_obj_t), &bytes) &&
            !__builtin_add_overflow(bytes, sizeof(vl_obj_tuple_t), &bytes)) {
            vl_obj_tuple_t *t = static_cast<vl_obj_tuple_t *>(m_malloc_maybe(bytes));
            if (t != nullptr) {
                t->base.type = &vl_type_tuple;
                t->len = n_args;
                for (size_t i = 0; i < n_args; i++) {
                    t->items[i] = args[i];
                }
                // Attached only once the tuple is completely filled, so the exception never points
                // at a half-built one.
                e->args = t;
            }
        }
    }
    return vl_obj_from_ptr(e);
}

namespace {
// Guards the constructors meant for native callers. They build a plain vl_obj_exception_t, and
// labelling that with a type of another constructor would make later code misread its layout.
void check_native_type(const vl_obj_type_t *type) {
    if (!VL_OBJ_TYPE_HAS_SLOT(type, make_new) || VL_OBJ_TYPE_GET_SLOT(type, make_new) != vl_obj_exception_make_new) {
        internal_error("not a native exception type");
    }
}
} // namespace

vl_obj_t vl_obj_new_exception(const vl_obj_type_t *type) {
    check_native_type(type);
    return vl_obj_exception_make_new(type, 0, 0, nullptr);
}

vl_obj_t vl_obj_new_exception_args(const vl_obj_type_t *type, size_t n_args, const vl_obj_t *args) {
    check_native_type(type);
    return vl_obj_exception_make_new(type, n_args, 0, args);
}

// Passing the address of the parameter is enough, because vl_obj_exception_make_new copies the
// argument values into its own tuple before it returns.
vl_obj_t vl_obj_new_exception_arg1(const vl_obj_type_t *type, vl_obj_t arg) {
    return vl_obj_new_exception_args(type, 1, &arg);
}

// The message still goes through the formatter with no arguments behind it, so it must not contain
// conversions that expect one.
vl_obj_t vl_obj_new_exception_msg(const vl_obj_type_t *type, vl_rom_error_text_t msg) {
    return vl_obj_new_exception_msg_varg(type, msg);
}

vl_obj_t vl_obj_new_exception_msg_varg(const vl_obj_type_t *type, vl_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vl_obj_t exc = vl_obj_new_exception_msg_vlist(type, fmt, ap);
    va_end(ap);
    return exc;
}

namespace {

// Message buffer of an exception being built: grows while the heap allows, then cuts.
struct exc_buf_t {
    // Starts false for a fixed buffer, and turns false for good when a reallocation fails.
    bool allow_growth;
    size_t alloc;
    // Bytes written so far, without the terminator. It stays below alloc, so there is room for the
    // NUL that the caller writes at the end.
    size_t used;
    uint8_t *buf;
};

// Output callback of the formatter, called once per piece of text. It reports no failure: text
// that does not fit is cut, and formatting carries on.
void exc_add_strn(void *data, const char *str, size_t len) {
    exc_buf_t *b = static_cast<exc_buf_t *>(data);
    // Equality also counts as full, since the terminator needs a byte. With alloc 20, used 12 and
    // a piece of 8 the sum is 20, so the buffer grows to 20 + 8 + 16 = 44; the 16 spare bytes save
    // a reallocation for short pieces that follow.
    if (b->used + len >= b->alloc) {
        if (b->allow_growth) {
            size_t new_alloc;
            uint8_t *nb = nullptr;
            if (!__builtin_add_overflow(b->alloc, len + 16, &new_alloc)) {
                nb = static_cast<uint8_t *>(m_realloc_maybe(b->buf, new_alloc, true));
            }
            if (nb == nullptr) {
                // The old buffer is still valid after a failed reallocation and keeps the text
                // written so far.
                b->allow_growth = false;
            } else {
                b->buf = nb;
                b->alloc = new_alloc;
            }
        }
        if (!b->allow_growth) {
            // Keep the last byte for the terminating NUL.
            len = b->alloc - 1 - b->used;
        }
    }
    // For a fixed buffer of 96 bytes with 90 used, a piece of 10 is cut to 96 - 1 - 90 = 5. That
    // leaves used at 95, and every later piece is cut to length 0, so the result is a clean prefix
    // of the message.
    memcpy(b->buf + b->used, str, len);
    b->used += len;
}

const uint8_t empty_text[1] = {0};

// The message of an exception raised while the heap is locked (a collection or a
// finaliser is running): nothing can be allocated, so the text goes into this one static
// record, laid out as a one-item tuple holding a str. It refers to no heap block. A later
// raise under a locked heap overwrites it, as the emergency object is overwritten.
struct locked_message_t {
    // The first three fields must match the layout of vl_obj_tuple_t, because the whole record is
    // later cast to that type and stored as an exception's arguments.
    vl_obj_base_t tuple_base; // vl_obj_tuple_t: type, len, one item
    size_t tuple_len;
    vl_obj_t tuple_item;
    vl_obj_str_t str;
    // Holds at most 95 bytes of message and the terminator.
    uint8_t text[96];
};
locked_message_t locked_message;

vl_obj_t new_exception_heap_locked(const vl_obj_type_t *type, vl_rom_error_text_t fmt, va_list args) {
    // Growth is off from the start, since this buffer is not a heap block and must never be passed
    // to the reallocator.
    exc_buf_t state = {false, sizeof(locked_message.text), 0, locked_message.text};
    vl_print_t print = {&state, exc_add_strn};
    vl_vcprintf(&print, fmt, args);
    locked_message.text[state.used] = 0;
    locked_message.str.base.type = &vl_type_str;
    locked_message.str.len = state.used;
    locked_message.str.data = locked_message.text;
    // The str is filled in by hand, so its hash must be computed here, over the text as it was
    // finally kept, cut or not.
    locked_message.str.hash = qstr_compute_hash(locked_message.text, state.used);
    locked_message.tuple_base.type = &vl_type_tuple;
    locked_message.tuple_len = 1;
    locked_message.tuple_item = vl_obj_from_ptr(&locked_message.str);
    // Built with no arguments, so the constructor does not try to allocate a tuple. The static one
    // is attached afterwards.
    vl_obj_t exc = vl_obj_exception_make_new(type, 0, 0, nullptr);
    vl_obj_to_ptr<vl_obj_exception_t>(exc)->args = reinterpret_cast<vl_obj_tuple_t *>(&locked_message);
    return exc;
}

} // namespace

// Builds the message as a str and passes it as the single argument. Each shortage costs some
// detail but still yields an exception: no usable heap or no str object means no arguments, no
// text buffer means an empty str, and a buffer that cannot grow means a cut message.
vl_obj_t vl_obj_new_exception_msg_vlist(const vl_obj_type_t *type, vl_rom_error_text_t fmt, va_list args) {
    check_native_type(type);
    if (fmt == nullptr) {
        internal_error("exception message format is null");
    }
    // The length of the unformatted text serves as the first buffer size. Inserted values may need
    // more, which exc_add_strn then allocates.
    size_t n = decompress_length(fmt);
    if (!gc_alloc_possible()) {
        return vl_obj_exception_make_new(type, 0, 0, nullptr);
    }
    // Checked after gc_alloc_possible: here a heap exists but is locked, so the message can still
    // be kept in the static record.
    if (gc_is_locked()) {
        return new_exception_heap_locked(type, fmt, args);
    }
    vl_obj_str_t *s = static_cast<vl_obj_str_t *>(m_malloc_maybe(sizeof(vl_obj_str_t)));
    if (s == nullptr) {
        return vl_obj_exception_make_new(type, 0, 0, nullptr);
    }
    uint8_t *buf = static_cast<uint8_t *>(m_malloc_maybe_without_collect(n));
    s->base.type = &vl_type_str;
    if (buf == nullptr) {
        s->len = 0;
        // A static terminator stands in for the missing buffer, so the str has valid data and the
        // exception still carries one argument.
        s->data = empty_text;
        s->hash = qstr_compute_hash(empty_text, 0);
    } else {
        exc_buf_t state = {true, n, 0, buf};
        vl_print_t print = {&state, exc_add_strn};
        vl_vcprintf(&print, fmt, args);
        state.buf[state.used] = 0;
        s->len = state.used;
        // Read from state and not from buf, because growing may have moved the text to another
        // block.
        s->data = state.buf;
        s->hash = qstr_compute_hash(state.buf, state.used);
    }
    vl_obj_t arg = vl_obj_from_ptr(s);
    return vl_obj_exception_make_new(type, 1, 0, &arg);
}

// Sets every field of a record that already has memory, without allocating, so it can prepare
// objects created in advance.
void vl_obj_exception_initialize0(vl_obj_exception_t *exc, const vl_obj_type_t *type) {
    exc->base.type = type;
    exc->args = empty_tuple();
    exc->traceback = empty_traceback();
    exc->cause = nullptr;
    exc->context = nullptr;
    exc->suppress_context = false;
    exc->marked = false;
}

// Drops the chain and its flags along with the traceback, but leaves the type and the arguments
// alone. The old records are only unlinked, not changed.
void vl_obj_exception_clear_traceback(vl_obj_t exc_in) {
    vl_obj_exception_t *exc = vl_obj_exception_get_native(exc_in);
    exc->traceback = empty_traceback();
    exc->cause = nullptr;
    exc->context = nullptr;
    exc->suppress_context = false;
    exc->marked = false;
}

vl_obj_t vl_obj_exception_get_value(vl_obj_t exc_in) {
    vl_obj_exception_t *exc = vl_obj_exception_get_native(exc_in);
    // An exception without arguments has the value None, as for a StopIteration raised with no
    // return value.
    if (exc->args->len == 0) {
        return vl_const_none;
    }
    return exc->args->items[0];
}

// ---- Traceback entries -----------------------------------------------------------------

void vl_obj_exception_add_traceback(vl_obj_t exc_in, qstr file, size_t line, qstr block) {
    // Adds one entry behind those already recorded. The innermost frame comes first, as the
    // printing code expects. Running out of memory just drops the entry, so recording a traceback
    // never raises a second exception.
    vl_obj_exception_t *exc = vl_obj_exception_get_native(exc_in);
    if (!exception_is_on_heap(exc) || !gc_alloc_possible()) {
        return;
    }
    vl_obj_traceback_t *tb = exc->traceback;
    if (tb == nullptr || tb == &vl_const_empty_traceback_obj) {
        tb = static_cast<vl_obj_traceback_t *>(m_malloc_maybe(sizeof(vl_obj_traceback_t)));
        if (tb == nullptr) {
            vl_obj_t emergency = VL_STATE_VM(vl_emergency_traceback_obj);
            if (emergency == VL_OBJ_NULL) {
                return;
            }
            // This record is shared as well. It is reset before use, so another exception that
            // still points at it loses its entries.
            tb = vl_obj_to_ptr<vl_obj_traceback_t>(emergency);
        }
        *tb = vl_const_empty_traceback_obj;
        exc->traceback = tb;
    }
    if (tb->data == nullptr) {
        // An entry takes three words: file, line and block. The record may stay attached without
        // storage if this fails, and readers treat null data as no entries.
        uintptr_t *data = static_cast<uintptr_t *>(m_malloc_maybe(3 * sizeof(uintptr_t)));
        if (data == nullptr) {
            return;
        }
        tb->data = data;
        tb->alloc = 3;
        tb->len = 0;
    } else if (size_t(tb->len) + 2 >= tb->alloc) {
        // Storage grows by one entry at a time. With len 3 and alloc 3 the next entry needs slots
        // 3 to 5, so alloc becomes 6. The largest alloc is 65535, which is 21845 entries.
        if (size_t(tb->alloc) + 3 > 0xffff) {
            // The 16-bit count is full: further entries are dropped.
            return;
        }
        uintptr_t *data = static_cast<uintptr_t *>(m_realloc_maybe(tb->data, (tb->alloc + 3) * sizeof(uintptr_t), true));
        if (data == nullptr) {
            // The record still has its old array and length, so the entries recorded before remain
            // readable.
            return;
        }
        tb->data = data;
        tb->alloc = uint16_t(tb->alloc + 3);
    }
    uintptr_t *entry = &tb->data[tb->len];
    // The names are stored as qstr numbers widened to a word, and print_traceback_entry narrows
    // them again. A block of 0 means that no name is printed.
    entry[0] = file;
    entry[1] = line;
    entry[2] = block;
    tb->len = uint16_t(tb->len + 3);
}

// Gives out the record's own array, not a copy, and n counts words, three per entry. Adding
// another entry may move the array, so the pointer should not be kept across that.
void vl_obj_exception_get_traceback(vl_obj_t exc_in, size_t *n, uintptr_t **values) {
    vl_obj_exception_t *exc = vl_obj_exception_get_native(exc_in);
    if (exc->traceback == nullptr || exc->traceback->data == nullptr) {
        *n = 0;
        *values = nullptr;
        return;
    }
    *n = exc->traceback->len;
    *values = exc->traceback->data;
}

// ---- Errno texts -----------------------------------------------------------------------

namespace {
// Null means that there is no text here, and the caller then tries the symbolic name.
vl_rom_error_text_t errno_description(vl_int_t e) {
    switch (e) {
        case 1:
            return VL_ERROR_TEXT("Operation not permitted");
        case 2:
            return VL_ERROR_TEXT("No such file/directory");
        case 5:
            return VL_ERROR_TEXT("Input/output error");
        case 13:
            return VL_ERROR_TEXT("Permission denied");
        case 17:
            return VL_ERROR_TEXT("File exists");
        case 19:
            return VL_ERROR_TEXT("No such device");
        case 22:
            return VL_ERROR_TEXT("Invalid argument");
        case 28:
            return VL_ERROR_TEXT("No space left on device");
        case 30:
            return VL_ERROR_TEXT("Read-only filesystem");
        default:
            return nullptr;
    }
}
} // namespace

// Tries the description first and the errno name second; null means neither exists or the value is
// not a small int. The result may lie in buf, so buf must outlive its use. A description too long
// for buf is skipped, not cut.
const char *vl_common_errno_to_str(vl_obj_t errno_val, char *buf, size_t len) {
    if (!vl_obj_is_small_int(errno_val)) {
        return nullptr;
    }
    vl_int_t e = vl_obj_small_int_value(errno_val);
    vl_rom_error_text_t desc = errno_description(e);
    if (desc != nullptr && decompress_length(desc) <= len) {
        return decompress(desc, buf);
    }
    qstr name = vl_errno_name(errno_val);
    return name == 0 ? nullptr : qstr_str(name);
}

// ---- Printing --------------------------------------------------------------------------

void vl_obj_exception_print(const vl_print_t *print, vl_obj_t o_in, vl_print_kind_t kind) {
    vl_obj_exception_t *o = vl_obj_exception_get_native(o_in);
    unsigned k = kind & ~PRINT_EXC_SUBCLASS;
    bool is_subclass = kind & PRINT_EXC_SUBCLASS;
    // With the subclass flag set, the name is left out and only the remaining part is written.
    if (!is_subclass && (k == PRINT_REPR || k == PRINT_EXC)) {
        vl_print_str(print, qstr_str(o->base.type->name));
    }
    vl_obj_t args = vl_obj_from_ptr(o->args);
    // The repr form is the type name followed directly by the repr of the whole argument tuple.
    if (k != PRINT_STR && k != PRINT_EXC) {
        vl_obj_print_helper(print, args, PRINT_REPR);
        return;
    }
    // Written before the arguments are looked at, so an exception without any prints as its name,
    // a colon and a space.
    if (k == PRINT_EXC) {
        vl_print_str(print, ": ");
    }
    size_t n = o->args->len;
    if (n == 0) {
        return;
    }
    // Only OSError itself is treated this way; its subclasses print their arguments like other
    // exceptions. With the arguments 2 and "a.txt" the text is "[Errno 2] No such file/directory:
    // a.txt". An unknown number falls through to the general form.
    if (o->base.type == &vl_type_OSError && n <= 2 && vl_obj_is_small_int(o->args->items[0])) {
        char buf[50];
        const char *text = vl_common_errno_to_str(o->args->items[0], buf, sizeof(buf));
        if (text != nullptr) {
            vl_printf(print, "[Errno %d] %s", int(vl_obj_small_int_value(o->args->items[0])), text);
            if (n == 2) {
                vl_print_str(print, ": ");
                vl_obj_print_helper(print, o->args->items[1], PRINT_STR);
            }
            return;
        }
    }
    // A single argument prints as its bare text, while several print as a tuple.
    if (n == 1) {
        vl_obj_print_helper(print, o->args->items[0], PRINT_STR);
        return;
    }
    vl_obj_print_helper(print, args, PRINT_REPR);
}

namespace {

void print_traceback_entry(const vl_print_t *print, const uintptr_t *e) {
    // Takes the three words in the order in which vl_obj_exception_add_traceback stored them.
    vl_printf(print, "  File \"%q\", line %d", qstr(e[0]), int(e[1]));
    if (e[2] != 0) {
        vl_printf(print, ", in %q\n", qstr(e[2]));
    } else {
        vl_print_str(print, "\n");
    }
}

} // namespace

namespace {

// The value of `__context__` or `__cause__` for printing: null for none.
vl_obj_t load_chain_attr(vl_obj_t exc, qstr attr, vl_obj_exception_t *field) {
    // After a lookup, the first slot holds the value and a filled second slot marks a bound
    // method.
    vl_obj_t dest[2] = {VL_OBJ_NULL, VL_OBJ_NULL};
    if (vl_obj_is_native_exception_instance(exc)) {
        // A native exception cannot override these attributes, so the field is read without a
        // lookup.
        dest[0] = field == nullptr ? VL_OBJ_NULL : vl_obj_from_ptr(field);
    } else {
        vl_load_method_protected(exc, attr, dest, true);
        if (dest[0] == VL_OBJ_NULL && dest[1] == VL_OBJ_NULL) {
            // Not found at all (not even None): the native record's value.
            dest[0] = field == nullptr ? VL_OBJ_NULL : vl_obj_from_ptr(field);
        } else if (dest[1] != VL_OBJ_NULL) {
            // A method, not a value.
            return VL_OBJ_NULL;
        }
    }
    // None becomes null, so that an explicit None and a missing value both let the caller move on
    // to its next choice.
    if (dest[0] == vl_const_none) {
        return VL_OBJ_NULL;
    }
    return dest[0];
}

// Prints what belongs above the exception's own line: first the chained exception in full, then
// the traceback. As the recursion comes first, the oldest exception of the chain is printed at the
// top.
void print_exception_body(const vl_print_t *print, vl_obj_t exc, vl_obj_exception_t *native, vl_int_t limit) {
    // The chained exception: the context unless suppressed, else the cause. Both are
    // loaded as attributes (a Python subclass may compute them); an exception raised by
    // the lookup counts as no value, and a lookup that finds nothing falls back to the
    // native record's field.
    vl_obj_t chained = VL_OBJ_NULL;
    vl_rom_error_text_t connecting = nullptr;
    // Storing a cause also sets suppress_context, so an explicit cause wins over the context
    // recorded with it.
    if (!native->suppress_context) {
        chained = load_chain_attr(exc, VL_QSTR___context__, native->context);
        connecting = VL_ERROR_TEXT("During handling of the above exception, another exception occurred:");
    }
    if (chained == VL_OBJ_NULL) {
        chained = load_chain_attr(exc, VL_QSTR___cause__, native->cause);
        connecting = VL_ERROR_TEXT("The above exception was the direct cause of the following exception:");
    }
    if (chained != VL_OBJ_NULL && vl_obj_is_exception_instance(chained)) {
        vl_obj_exception_t *cn = vl_obj_exception_get_native(chained);
        // Every exception of the chain being printed is marked, the first one included,
        // so a chain that leads back to any of them stops there and each prints once.
        if (!cn->marked) {
            // The recursive call marks the chained exception and follows its own chain, with the
            // same limit for its traceback. The connecting sentence comes after it because it
            // refers to the exception above.
            vl_obj_print_exception_with_limit(print, vl_obj_from_ptr(cn), limit);
            vl_print_str(print, "\n");
            vl_cprintf(print, connecting);
            vl_print_str(print, "\n\n");
        }
    }

    size_t n;
    uintptr_t *values;
    vl_obj_exception_get_traceback(exc, &n, &values);
    if (n > 0) {
        size_t entries = n / 3;
        vl_print_str(print, "Traceback (most recent call last):\n");
        if (limit >= 0) {
            // The `limit` outermost entries (all for 0), outermost first.
            size_t count = limit == 0 || size_t(limit) > entries ? entries : size_t(limit);
            for (size_t i = 0; i < count; i++) {
                // Entries are stored innermost first, so this walks backwards. With 3 entries and
                // a limit of 2 it reads offsets 6 and 3.
                print_traceback_entry(print, &values[(entries - 1 - i) * 3]);
            }
        } else {
            // The -limit innermost entries, innermost first.
            size_t want = size_t(-int64_t(limit));
            size_t count = want > entries ? entries : want;
            for (size_t i = 0; i < count; i++) {
                print_traceback_entry(print, &values[i * 3]);
            }
        }
    }
}

} // namespace

// Prints chain, traceback and final line for an exception. An object that is not an exception gets
// only the final line.
void vl_obj_print_exception_with_limit(const vl_print_t *print, vl_obj_t exc, vl_int_t limit) {
    if (vl_obj_is_exception_instance(exc)) {
        vl_obj_exception_t *native = vl_obj_exception_get_native(exc);
        // The old mark is restored instead of being cleared, so a nested print of the same
        // exception does not unmark it for the outer one.
        bool was_marked = native->marked;
        // Must be set before the body runs, because the chain is followed there. If A has context
        // B and B has context A, printing A prints B, finds A marked, stops, and then finishes A.
        native->marked = true;
        // A raise while printing (Ctrl-C, recursion) must not leave the mark set.
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            print_exception_body(print, exc, native, limit);
            nlr_pop();
            native->marked = was_marked;
        } else {
            native->marked = was_marked;
            // Passes the exception on to the outer handler once the mark is restored; the final
            // line is not printed then.
            nlr_jump(nlr.ret_val);
        }
    }
    // Prints the object that was passed in, not its native record, so a subclass's own printing is
    // used.
    vl_obj_print_helper(print, exc, PRINT_EXC);
    vl_print_str(print, "\n");
}

void vl_obj_print_exception(const vl_print_t *print, vl_obj_t exc) {
    vl_obj_print_exception_with_limit(print, exc, 0);
}

// ---- Attributes ------------------------------------------------------------------------

namespace {

vl_obj_t obj_or_none(const void *p) {
    return p == nullptr ? vl_const_none : vl_obj_from_ptr(p);
}

} // namespace

// Serves loads, stores and deletes, told apart by dest on entry. A name that is not handled leaves
// dest unchanged, which is how the caller learns that nothing was found or stored.
void vl_obj_exception_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    vl_obj_exception_t *self = vl_obj_exception_get_native(self_in);
    // Subclasses count here, so a ConnectionError also has errno and strerror, although printing
    // singles out only OSError itself.
    bool is_os = vl_obj_type_is_subtype(self->base.type, &vl_type_OSError);
    size_t n = self->args->len;
    if (dest[0] != VL_OBJ_NULL) {
        // Store (dest[1] a value) or delete (dest[1] null).
        vl_obj_t value = dest[1];
        if (attr == VL_QSTR___cause__ || attr == VL_QSTR___context__) {
            vl_obj_exception_t *stored = nullptr;
            if (value != VL_OBJ_NULL && value != vl_const_none) {
                if (!vl_obj_is_exception_instance(value)) {
                    vl_raise_TypeError_varg(VL_ERROR_TEXT("%q must be of type %q or %q, not %q"), attr,
                                            VL_QSTR_BaseException, VL_QSTR_None, vl_obj_get_type_qstr(value));
                }
                stored = vl_obj_to_ptr<vl_obj_exception_t>(value);
            }
            if (!exception_is_on_heap(self)) {
                // The static fallback object never refers to heap blocks.
                stored = nullptr;
            }
            if (attr == VL_QSTR___cause__) {
                self->cause = stored;
                // Storing None also suppresses the context, which is the effect of "raise ... from
                // None". Deleting the cause leaves the flag as it was.
                if (value != VL_OBJ_NULL) {
                    self->suppress_context = true;
                }
            } else {
                self->context = stored;
            }
        } else if (attr == VL_QSTR___suppress_context__) {
            // Deleting the flag resets it to false.
            self->suppress_context = value != VL_OBJ_NULL && vl_obj_is_true(value);
        } else if (attr == VL_QSTR___traceback__) {
            if (value == VL_OBJ_NULL || value == vl_const_none) {
                self->traceback = empty_traceback();
            } else if (vl_obj_is_type(value, &vl_type_traceback)) {
                // For the static fallback a valid traceback is accepted but not stored, as it
                // could be a heap block.
                if (exception_is_on_heap(self)) {
                    self->traceback = vl_obj_to_ptr<vl_obj_traceback_t>(value);
                }
            } else {
                vl_raise_TypeError_varg(VL_ERROR_TEXT("%q must be of type %q or %q, not %q"), VL_QSTR___traceback__,
                                        VL_QSTR_traceback, VL_QSTR_None, vl_obj_get_type_qstr(value));
            }
        } else {
            return;
        }
        // Clearing the slot reports the store or delete as done.
        dest[0] = VL_OBJ_NULL;
        return;
    }

    switch (attr) {
        case VL_QSTR_args:
            dest[0] = vl_obj_from_ptr(self->args);
            return;
        case VL_QSTR_value:
            // Only StopIteration itself has this attribute; for other types the name stays
            // unfound.
            if (self->base.type == &vl_type_StopIteration) {
                dest[0] = n == 0 ? vl_const_none : self->args->items[0];
            }
            return;
        case VL_QSTR___suppress_context__:
            dest[0] = vl_obj_new_bool(self->suppress_context);
            return;
        case VL_QSTR___cause__:
            dest[0] = obj_or_none(self->cause);
            return;
        case VL_QSTR___context__:
            dest[0] = obj_or_none(self->context);
            return;
        case VL_QSTR___traceback__:
            dest[0] = obj_or_none(self->traceback);
            return;
        default:
            break;
    }
    if (!is_os) {
        return;
    }
    switch (attr) {
        case VL_QSTR_errno:
            dest[0] = n == 0 ? vl_const_none : self->args->items[0];
            return;
        case VL_QSTR_strerror:
            if (n >= 2) {
                // An explicit second argument takes precedence over the built-in text. With only a
                // number, the text is looked up, and None is given if there is none.
                dest[0] = self->args->items[1];
            } else if (n == 1) {
                char buf[50];
                const char *text = vl_common_errno_to_str(self->args->items[0], buf, sizeof(buf));
                dest[0] = text == nullptr ? vl_const_none : vl_obj_new_str(text, strlen(text));
            } else {
                dest[0] = vl_const_none;
            }
            return;
        case VL_QSTR_filename:
            // The positions follow the order of the arguments: index 2 is the filename and index 4
            // the second one. The argument at index 3 has no attribute here.
            dest[0] = n > 2 ? self->args->items[2] : vl_const_none;
            return;
        case VL_QSTR_filename2:
            dest[0] = n > 4 ? self->args->items[4] : vl_const_none;
            return;
        default:
            return;
    }
}

// ---- The built-in exception types ------------------------------------------------------

VL_DEFINE_CONST_OBJ_TYPE(vl_type_BaseException, VL_QSTR_BaseException, VL_TYPE_FLAG_NONE,
    make_new, vl_obj_exception_make_new,
    print, vl_obj_exception_print,
    attr, vl_obj_exception_attr);

// Gives a type the same three handlers as BaseException and adds a single parent. The shared
// constructor is what makes the type native for the checks above, and the parent is what
// vl_obj_type_is_subtype climbs.
#define VL_DEFINE_EXCEPTION(name, base_name)                                                     \
    VL_DEFINE_CONST_OBJ_TYPE(vl_type_##name, VL_QSTR_##name, VL_TYPE_FLAG_NONE,                   \
        make_new, vl_obj_exception_make_new,                                                     \
        print, vl_obj_exception_print,                                                           \
        attr, vl_obj_exception_attr,                                                             \
        parent, &vl_type_##base_name)

VL_DEFINE_EXCEPTION(Exception, BaseException);
VL_DEFINE_EXCEPTION(GeneratorExit, BaseException);
VL_DEFINE_EXCEPTION(KeyboardInterrupt, BaseException);
VL_DEFINE_EXCEPTION(ReloadException, BaseException);
VL_DEFINE_EXCEPTION(SystemExit, BaseException);
VL_DEFINE_EXCEPTION(ArithmeticError, Exception);
VL_DEFINE_EXCEPTION(AssertionError, Exception);
VL_DEFINE_EXCEPTION(AttributeError, Exception);
VL_DEFINE_EXCEPTION(EOFError, Exception);
VL_DEFINE_EXCEPTION(ImportError, Exception);
VL_DEFINE_EXCEPTION(LookupError, Exception);
VL_DEFINE_EXCEPTION(MemoryError, Exception);
VL_DEFINE_EXCEPTION(NameError, Exception);
VL_DEFINE_EXCEPTION(OSError, Exception);
VL_DEFINE_EXCEPTION(RuntimeError, Exception);
VL_DEFINE_EXCEPTION(StopAsyncIteration, Exception);
VL_DEFINE_EXCEPTION(StopIteration, Exception);
VL_DEFINE_EXCEPTION(SyntaxError, Exception);
VL_DEFINE_EXCEPTION(TypeError, Exception);
VL_DEFINE_EXCEPTION(ValueError, Exception);
VL_DEFINE_EXCEPTION(Warning, Exception);
VL_DEFINE_EXCEPTION(OverflowError, ArithmeticError);
VL_DEFINE_EXCEPTION(ZeroDivisionError, ArithmeticError);
VL_DEFINE_EXCEPTION(IndexError, LookupError);
VL_DEFINE_EXCEPTION(KeyError, LookupError);
VL_DEFINE_EXCEPTION(ConnectionError, OSError);
VL_DEFINE_EXCEPTION(TimeoutError, OSError);
VL_DEFINE_EXCEPTION(gaierror, OSError);
VL_DEFINE_EXCEPTION(BrokenPipeError, ConnectionError);
VL_DEFINE_EXCEPTION(NotImplementedError, RuntimeError);
VL_DEFINE_EXCEPTION(IndentationError, SyntaxError);
VL_DEFINE_EXCEPTION(UnicodeError, ValueError);
VL_DEFINE_EXCEPTION(FutureWarning, Warning);

// Lists BaseException and each type defined through the macro. A new type needs an entry here and
// a larger size; a size raised without an entry would leave a null pointer at the end.
constinit const vl_obj_type_t *const vl_exception_types[34] = {
    &vl_type_BaseException, &vl_type_Exception, &vl_type_GeneratorExit, &vl_type_KeyboardInterrupt,
    &vl_type_ReloadException, &vl_type_SystemExit, &vl_type_ArithmeticError, &vl_type_AssertionError,
    &vl_type_AttributeError, &vl_type_EOFError, &vl_type_ImportError, &vl_type_LookupError,
    &vl_type_MemoryError, &vl_type_NameError, &vl_type_OSError, &vl_type_RuntimeError,
    &vl_type_StopAsyncIteration, &vl_type_StopIteration, &vl_type_SyntaxError, &vl_type_TypeError,
    &vl_type_ValueError, &vl_type_Warning, &vl_type_OverflowError, &vl_type_ZeroDivisionError,
    &vl_type_IndexError, &vl_type_KeyError, &vl_type_ConnectionError, &vl_type_TimeoutError,
    &vl_type_gaierror, &vl_type_BrokenPipeError, &vl_type_NotImplementedError, &vl_type_IndentationError,
    &vl_type_UnicodeError, &vl_type_FutureWarning,
};

// ---- Preallocated exceptions of an interpreter instance --------------------------------

void vl_obj_exception_state_init() {
    // Allocated in advance, while memory is still available, because these objects are needed just
    // when allocation may fail. The heap must be ready before this function runs.
    vl_obj_exception_t *emergency = vl_obj_malloc(vl_obj_exception_t, &vl_type_MemoryError);
    vl_obj_exception_initialize0(emergency, &vl_type_MemoryError);
    // From here on, vl_obj_exception_make_new falls back to this object and no longer to the
    // static one. MemoryError is only its first type, as each reuse sets another.
    VL_STATE_VM(vl_emergency_exception_obj) = vl_obj_from_ptr(emergency);
    vl_obj_traceback_t *tb = vl_obj_malloc(vl_obj_traceback_t, &vl_type_traceback);
    *tb = vl_const_empty_traceback_obj;
    // The matching fallback for vl_obj_exception_add_traceback. It has no entry storage of its
    // own, so entries still need an allocation.
    VL_STATE_VM(vl_emergency_traceback_obj) = vl_obj_from_ptr(tb);
    vl_obj_exception_t *kbd = vl_obj_malloc(vl_obj_exception_t, &vl_type_KeyboardInterrupt);
    vl_obj_exception_initialize0(kbd, &vl_type_KeyboardInterrupt);
    // Unlike the two emergency objects, this one and the next are stored as plain record pointers.
    VL_STATE_VM(vl_kbd_exception) = kbd;
    vl_obj_exception_t *reload = vl_obj_malloc(vl_obj_exception_t, &vl_type_ReloadException);
    vl_obj_exception_initialize0(reload, &vl_type_ReloadException);
    VL_STATE_VM(vl_reload_exception) = reload;
}
