// `array`, `bytearray` and `memoryview` (see py/objarray.h for the record).
#include "py/objarray.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/binary.h"
#include "py/misc.h"
#include "py/objint.h"
#include "py/objseq.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"

namespace {

using array_t = vl_obj_array_t;

array_t *as_array(vl_obj_t o) {
    return vl_obj_to_ptr<array_t>(o);
}

// The typecode byte holds the type letter and one flag bit. The mask drops the flag, so a writable
// view or a borrowed bytearray yields the same letter as a plain one; code that needs an item's
// size or kind must go through here, not read the raw field.
char typecode_of(const array_t *a) {
    return char(a->typecode & VL_ARRAY_TYPECODE_MASK);
}

size_t item_size_of(const array_t *a) {
    return vl_binary_get_size(VL_BINARY_NATIVE, typecode_of(a), nullptr);
}

bool is_view(const array_t *a) {
    return a->base.type == &vl_type_memoryview;
}

// The one flag bit has two meanings, told apart by base.type: on a memoryview it permits writing,
// on an array or bytearray it marks storage the record does not own. Testing the bit without
// knowing the type mixes the two up.
bool view_is_writable(const array_t *a) {
    return (a->typecode & VL_ARRAY_FLAG_BIT) != 0;
}

// An array or bytearray whose storage is a caller's memory.
bool is_borrowed(const array_t *a) {
    return !is_view(a) && (a->typecode & VL_ARRAY_FLAG_BIT) != 0;
}

// Is o an array, bytearray or memoryview (or a Python subclass of one)?
const vl_obj_type_t *array_family_type(vl_obj_t o) {
    if (!vl_obj_is_obj(o) || o == VL_OBJ_NULL) {
        return nullptr;
    }
    const vl_obj_type_t *t = vl_obj_get_type(o);
    if (t == &vl_type_array || t == &vl_type_bytearray || t == &vl_type_memoryview) {
        return t;
    }
    return nullptr;
}

// The first byte of a memoryview's items, asked afresh from the viewed object; the view's
// range must still lie within the object's buffer.
uint8_t *view_data(const array_t *a) {
    // For a view, free is the start within the viewed object, counted in items and not in bytes,
    // while for the other two types it counts spare slots. Any code that reads free has to know
    // which of the two it holds.
    vl_buffer_info_t info;
    vl_get_buffer_raise(a->obj, &info, VL_BUFFER_READ);
    size_t sz = item_size_of(a);
    size_t start = size_t(a->free) * sz;
    size_t bytes = a->len * sz;
    // The subtraction comes only after start is known to fit, so no sum can wrap. With 2-byte
    // items, a start of 3 and 4 items, start is 6 and bytes 8: a buffer of 14 bytes passes, one of
    // 12 leaves only 6 and raises.
    if (start > info.len || info.len - start < bytes) {
        vl_raise_ValueError(VL_ERROR_TEXT("memoryview: underlying buffer was resized"));
    }
    return static_cast<uint8_t *>(info.buf) + start;
}

// The items of any of the three.
uint8_t *items_of(const array_t *a) {
    if (is_view(a)) {
        return view_data(a);
    }
    return static_cast<uint8_t *>(a->items);
}

// Returns zeroed storage. A request for no bytes still takes one, so an empty array has a real
// block that set_capacity can later hand to m_realloc.
uint8_t *alloc_items(size_t bytes) {
    uint8_t *p = m_new_data(uint8_t, bytes == 0 ? 1 : bytes);
    memset(p, 0, bytes == 0 ? 1 : bytes);
    return p;
}

// Makes the storage hold exactly cap items (cap >= len); the slots after len are zeroed.
void set_capacity(array_t *a, size_t cap) {
    size_t sz = item_size_of(a);
    size_t used = a->len * sz;
    size_t new_bytes = vl_size_mul(cap, sz);
    // The spare count is stored in the record's free field, which can hold no more than
    // VL_ARRAY_FREE_MAX. A larger request is treated as an allocation failure, before the storage
    // or the record has changed.
    if (cap - a->len > VL_ARRAY_FREE_MAX) {
        m_malloc_fail(new_bytes);
    }
    uint8_t *p;
    // Borrowed memory did not come from this allocator, so it must not reach m_realloc. The items
    // are copied to a new block and the flag is cleared: from then on the array owns its storage,
    // and changes to it no longer show in the caller's memory.
    if (is_borrowed(a)) {
        p = alloc_items(new_bytes);
        if (used != 0) {
            memcpy(p, a->items, used);
        }
        a->typecode &= VL_ARRAY_TYPECODE_MASK;
    } else {
        p = static_cast<uint8_t *>(m_realloc(a->items, new_bytes == 0 ? 1 : new_bytes));
        // Clearing starts at the end of the used items, not at the end of the old block, so spare
        // slots that held old values are zeroed along with the added ones.
        if (new_bytes > used) {
            memset(p + used, 0, new_bytes - used);
        }
    }
    a->items = p;
    a->free = cap - a->len;
}

// Makes room for n more items: the storage grows to exactly len + n when free is short.
void reserve_exact(array_t *a, size_t n) {
    // With len 10, free 2 and n 5 the storage becomes 15 items and free becomes 5. The caller
    // still has to raise len and lower free itself, and must read a->items after this call, since
    // the block may have moved.
    if (a->free < n) {
        set_capacity(a, vl_size_add(a->len, n));
    }
}

// After len shrank by n: the slots become spare ones, unless that many would not fit the
// record's count, in which case the storage is cut to the items in use.
void release_items(array_t *a, size_t n) {
    // The caller must have lowered len already: the cut below keeps just len items, so a len that
    // is still too high would keep the released ones too.
    if (size_t(a->free) + n > VL_ARRAY_FREE_MAX) {
        size_t sz = item_size_of(a);
        if (is_borrowed(a)) {
            a->free = 0; // a caller's memory keeps its size
            return;
        }
        a->items = m_realloc(a->items, a->len == 0 ? 1 : a->len * sz);
        a->free = 0;
        return;
    }
    a->free += n;
}

// The n items count as in use from the start: len is n, free is 0 and the contents are zero.
// Callers that want an empty array to append to pass 0, the others overwrite the items afterwards.
array_t *new_array_record(const vl_obj_type_t *type, char typecode, size_t n) {
    // Checks the typecode and the byte count before anything is allocated.
    size_t sz = vl_binary_get_size(VL_BINARY_NATIVE, typecode, nullptr);
    size_t bytes = vl_size_mul(n, sz);
    array_t *a = vl_obj_malloc(array_t, type);
    a->typecode = uint8_t(typecode);
    a->free = 0;
    a->len = n;
    // Null goes in first so that the record holds no uninitialised pointer while alloc_items runs.
    a->items = nullptr;
    a->items = alloc_items(bytes);
    return a;
}

VL_NORETURN void raise_not_multiple() {
    vl_raise_ValueError(VL_ERROR_TEXT("bytes length not a multiple of item size"));
}

VL_NORETURN void raise_step_one_only() {
    vl_raise_NotImplementedError(VL_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
}

// Checks that self is an array or bytearray (the growable two).
array_t *growable(vl_obj_t self_in) {
    const vl_obj_type_t *t = array_family_type(self_in);
    // The test comes before the validation because vl_arg_validate_type is given the array type
    // alone; a bytearray sent straight to it would not match. It is reached only for other
    // objects, memoryviews included.
    if (t != &vl_type_array && t != &vl_type_bytearray) {
        vl_arg_validate_type(self_in, &vl_type_array, VL_QSTR_self);
    }
    return as_array(self_in);
}

vl_obj_t array_append(vl_obj_t self_in, vl_obj_t arg) {
    array_t *a = growable(self_in);
    size_t sz = item_size_of(a);
    // Converted (and range-checked) before the storage changes.
    uint8_t item[8];
    // The scratch item is 8 bytes, so no typecode may have a wider item: the conversion would
    // write past it, here and in array_subscr.
    vl_binary_set_val_item(typecode_of(a), false, item, arg);
    // Growth goes in steps of eight items: a full array of 8 gets storage for 16, and the next
    // reallocation comes after eight more appends.
    if (a->free == 0) {
        set_capacity(a, vl_size_add(a->len, 8));
    }
    memcpy(static_cast<uint8_t *>(a->items) + a->len * sz, item, sz);
    a->len++;
    a->free--;
    return vl_const_none;
}

// A source with a buffer is added as raw bytes, whatever its own typecode: four bytes given to an
// array of 2-byte items become two items. Any other source is iterated and its items converted by
// value.
vl_obj_t array_extend(vl_obj_t self_in, vl_obj_t arg) {
    array_t *a = growable(self_in);
    vl_buffer_info_t info;
    if (vl_get_buffer(arg, &info, VL_BUFFER_READ)) {
        size_t sz = item_size_of(a);
        if (info.len % sz != 0) {
            raise_not_multiple();
        }
        size_t n = info.len / sz;
        reserve_exact(a, n);
        // Asked again: the source may be this array (or a view of it), which just moved.
        vl_get_buffer_raise(arg, &info, VL_BUFFER_READ);
        if (n != 0) {
            memmove(static_cast<uint8_t *>(a->items) + a->len * sz, info.buf, n * sz);
        }
        // len rises only after the copy, so when the source is this array the buffer fetched again
        // above still has the old length. Three items extended by themselves copy three items and
        // end as six.
        a->len += n;
        a->free -= n;
        return vl_const_none;
    }
    vl_obj_iter_buf_t iter_buf;
    vl_obj_t it = vl_getiter(arg, &iter_buf);
    vl_obj_t item;
    // Each item goes through the full append. If one fails to convert, the error leaves the loop
    // and the items before it stay in the array.
    while ((item = vl_iternext(it)) != VL_OBJ_NULL) {
        array_append(self_in, item);
    }
    return vl_const_none;
}

// Fills a new (empty) array from an iterable: a known length reserves the room first, but
// the items are appended one by one, so a length that lies cannot overrun the storage.
void fill_from_iterable(vl_obj_t self_in, vl_obj_t init) {
    array_t *a = as_array(self_in);
    vl_obj_t len_in = vl_obj_len_maybe(init);
    if (len_in != VL_OBJ_NULL) {
        vl_int_t n = vl_obj_get_int(len_in);
        // A length that is zero, negative or too large for the spare count is no error here: the
        // reservation is skipped and array_append grows the storage as items arrive.
        if (n > 0 && size_t(n) <= VL_ARRAY_FREE_MAX) {
            set_capacity(a, size_t(n));
        }
    }
    vl_obj_iter_buf_t iter_buf;
    vl_obj_t it = vl_getiter(init, &iter_buf);
    vl_obj_t item;
    while ((item = vl_iternext(it)) != VL_OBJ_NULL) {
        array_append(self_in, item);
    }
}

// array(typecode[, initializer]) and the bytearray forms that build like an array: a bytes
// or bytearray initializer (any buffer for a bytearray) is copied, anything else iterated.
vl_obj_t array_construct(const vl_obj_type_t *type, char typecode, vl_obj_t init) {
    size_t sz = vl_binary_get_size(VL_BINARY_NATIVE, typecode, nullptr);
    vl_buffer_info_t info;
    bool copy = false;
    // The choice decides between bytes and values. A bytearray made from an array of three 2-byte
    // items gets its six raw bytes, while array() given another array goes through the iterator
    // and converts each value to the new typecode.
    if (type == &vl_type_bytearray) {
        copy = vl_get_buffer(init, &info, VL_BUFFER_READ);
    } else if (vl_obj_is_type(init, &vl_type_bytes) || vl_obj_is_type(init, &vl_type_bytearray)) {
        copy = vl_get_buffer(init, &info, VL_BUFFER_READ);
    }
    if (copy) {
        if (info.len % sz != 0) {
            raise_not_multiple();
        }
        array_t *a = new_array_record(type, typecode, info.len / sz);
        // The buffer is asked again after the allocation (which cannot move it, but the
        // rule is not to keep buffer pointers across allocating calls).
        vl_get_buffer_raise(init, &info, VL_BUFFER_READ);
        if (info.len != 0) {
            memcpy(a->items, info.buf, info.len);
        }
        return vl_obj_from_ptr(a);
    }
    array_t *a = new_array_record(type, typecode, 0);
    vl_obj_t self = vl_obj_from_ptr(a);
    fill_from_iterable(self, init);
    a = as_array(self);
    if (a->free > 8) {
        // The reserved room was not all used: give the rest back.
        size_t spare = a->free;
        a->free = 0;
        release_items(a, spare);
    }
    return self;
}

// Reads the typecode from the first character and refuses two letters outright.
// VL_BYTEARRAY_TYPECODE is one of them because array_print and array_contains recognise a
// bytearray by its typecode alone, so a plain array must never carry it.
char typecode_arg(vl_obj_t arg, qstr arg_name) {
    size_t len;
    const char *s = vl_obj_str_get_data(vl_arg_validate_type_string(arg, arg_name), &len);
    if (len == 0 || s[0] == 'x' || s[0] == VL_BYTEARRAY_TYPECODE) {
        vl_raise_ValueError(VL_ERROR_TEXT("bad typecode"));
    }
    return s[0];
}

vl_obj_t array_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    (void)type;
    vl_arg_check_num(n_args, n_kw, 1, 2, false);
    char typecode = typecode_arg(args[0], VL_QSTR_array);
    if (n_args == 1) {
        vl_binary_get_size(VL_BINARY_NATIVE, typecode, nullptr);
        return vl_obj_from_ptr(new_array_record(&vl_type_array, typecode, 0));
    }
    return array_construct(&vl_type_array, typecode, args[1]);
}

// The order of the cases decides the meaning: an integer is a count of zero bytes, a string needs
// an encoding argument, and all else supplies contents. So bytearray(3) is three zero bytes, while
// bytearray([3]) is one byte of value 3.
vl_obj_t bytearray_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    (void)type;
    vl_arg_check_num(n_args, n_kw, 0, 3, false);
    if (n_args == 0) {
        return vl_obj_new_bytearray(0, nullptr);
    }
    vl_obj_t arg = args[0];
    if (vl_obj_is_small_int(arg) || vl_obj_is_type(arg, &vl_type_int)) {
        if (n_args > 1) {
            vl_raise_TypeError(VL_ERROR_TEXT("encoding without a string argument"));
        }
        vl_int_t n = vl_obj_get_int(arg);
        if (n < 0) {
            vl_raise_ValueError(VL_ERROR_TEXT("negative count"));
        }
        return vl_obj_new_bytearray(size_t(n), nullptr);
    }
    if (vl_obj_is_str(arg)) {
        if (n_args == 1) {
            vl_raise_TypeError(VL_ERROR_TEXT("string argument without an encoding"));
        }
        // The encoding only has to be present; its value is not looked at, and the string's stored
        // bytes are copied as they are.
        size_t len;
        const char *s = vl_obj_str_get_data(arg, &len);
        return vl_obj_new_bytearray(len, s);
    }
    return array_construct(&vl_type_bytearray, VL_BYTEARRAY_TYPECODE, arg);
}

vl_obj_t memoryview_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    (void)type;
    vl_arg_check_num(n_args, n_kw, 1, 1, false);
    return vl_obj_new_memoryview_of(args[0]);
}

// ---- Printing --------------------------------------------------------------------------

void array_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    (void)kind;
    array_t *a = as_array(self_in);
    char tc = typecode_of(a);
    // The form is chosen by typecode, not by the object's type, which works because typecode_arg
    // keeps the bytearray code out of arrays.
    if (tc == VL_BYTEARRAY_TYPECODE) {
        vl_print_str(print, "bytearray(b");
        vl_str_print_quoted(print, static_cast<const uint8_t *>(a->items), a->len, true);
        vl_print_str(print, ")");
        return;
    }
    vl_printf(print, "array('%c'", tc);
    if (a->len > 0) {
        vl_print_str(print, ", [");
        for (size_t i = 0; i < a->len; i++) {
            if (i > 0) {
                vl_print_str(print, ", ");
            }
            // The items are read afresh: printing allocates.
            vl_obj_print_helper(print, vl_binary_get_val_array(tc, as_array(self_in)->items, i), PRINT_REPR);
        }
        vl_print_str(print, "]");
    }
    vl_print_str(print, ")");
}

// ---- Unary and binary operators --------------------------------------------------------

vl_obj_t array_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    // Length and truth come straight from the record, so for a view they count items, not bytes,
    // and the viewed object's buffer is not checked. VL_OBJ_NULL reports an operator that is not
    // handled here.
    array_t *a = as_array(self_in);
    switch (op) {
        case VL_UNARY_OP_BOOL:
            return vl_obj_new_bool(a->len != 0);
        case VL_UNARY_OP_LEN:
            return vl_obj_new_int_from_uint(vl_uint_t(a->len));
        default:
            return VL_OBJ_NULL;
    }
}

// Typecodes for comparison: the bytearray code counts as 'b', upper case as lower case.
char normalised_typecode(int tc) {
    if (tc == VL_BYTEARRAY_TYPECODE) {
        return 'b';
    }
    if (tc >= 'A' && tc <= 'Z') {
        return char(tc + ('a' - 'A'));
    }
    return char(tc);
}

bool typecode_is_unsigned(int tc) {
    return tc == VL_BYTEARRAY_TYPECODE || (tc >= 'A' && tc <= 'Z');
}

// Compares as unsigned bytes, with the shorter side smaller when it is a prefix of the other.
// Less-than forms swap the operands and become greater-than forms, so one path serves all four
// orderings. For "ab" < "abc" the swap puts "abc" first, the two shared bytes match, and 3 > 2
// gives true.
bool compare_bytes(vl_binary_op_t op, const uint8_t *d1, size_t l1, const uint8_t *d2, size_t l2) {
    if (op == VL_BINARY_OP_EQUAL) {
        return l1 == l2 && (l1 == 0 || memcmp(d1, d2, l1) == 0);
    }
    if (op == VL_BINARY_OP_LESS || op == VL_BINARY_OP_LESS_EQUAL) {
        const uint8_t *td = d1;
        d1 = d2;
        d2 = td;
        size_t tl = l1;
        l1 = l2;
        l2 = tl;
        op = op == VL_BINARY_OP_LESS ? VL_BINARY_OP_MORE : VL_BINARY_OP_MORE_EQUAL;
    }
    size_t n = l1 < l2 ? l1 : l2;
    int c = n == 0 ? 0 : memcmp(d1, d2, n);
    if (c != 0) {
        return c > 0;
    }
    if (l1 != l2) {
        return l1 > l2;
    }
    // Reached only when the contents are identical, so just the or-equal form holds.
    return op == VL_BINARY_OP_MORE_EQUAL;
}

// Compares the raw buffers without decoding the items. A right side that offers no buffer gives
// false, while typecodes that bytes cannot compare raise NotImplementedError.
vl_obj_t array_compare(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    vl_buffer_info_t rinfo;
    if (!vl_get_buffer(rhs, &rinfo, VL_BUFFER_READ)) {
        return vl_const_false;
    }
    array_t *a = as_array(lhs);
    int ltc = typecode_of(a);
    char l = normalised_typecode(ltc);
    char r = normalised_typecode(rinfo.typecode);
    // Both letters must agree once case is ignored, so arrays of different item types are refused.
    // Floats are refused even for equality, because equal values can differ in their bytes (0.0
    // and -0.0). An ordering of two signed codes is refused too: as a byte, -1 is 0xFF and would
    // rank above 1.
    if (l != r || l == 'f' || l == 'd' ||
        (op != VL_BINARY_OP_EQUAL && !typecode_is_unsigned(ltc) && !typecode_is_unsigned(rinfo.typecode))) {
        vl_raise_msg_str(&vl_type_NotImplementedError, nullptr);
    }
    const uint8_t *ld = items_of(a);
    vl_get_buffer_raise(rhs, &rinfo, VL_BUFFER_READ);
    return vl_obj_new_bool(
        compare_bytes(op, ld, a->len * item_size_of(a), static_cast<const uint8_t *>(rinfo.buf), rinfo.len));
}

// This is a search for a run of bytes, not for an item: a number as needle raises instead of
// returning false, and a needle without a buffer is simply not found.
vl_obj_t array_contains(vl_obj_t container, vl_obj_t needle) {
    if (vl_obj_is_small_int(needle) || vl_obj_is_type(needle, &vl_type_int) || vl_obj_is_float(needle)) {
        vl_raise_msg_str(&vl_type_NotImplementedError, nullptr);
    }
    vl_buffer_info_t ninfo;
    if (!vl_get_buffer(needle, &ninfo, VL_BUFFER_READ)) {
        return vl_const_false;
    }
    array_t *a = as_array(container);
    if (typecode_of(a) != VL_BYTEARRAY_TYPECODE || is_view(a)) {
        return vl_const_false;
    }
    // Only a bytearray gets this far, so the empty needle counts as found in a bytearray alone.
    if (ninfo.len == 0) {
        return vl_const_true;
    }
    // The lengths can be passed as they stand because a bytearray is treated as bytes throughout.
    // "bc" is found in "abcd" as one run; "bd" is not.
    const void *hit = memmem(a->items, a->len, ninfo.buf, ninfo.len);
    return vl_obj_new_bool(hit != nullptr);
}

// A new array of self's type and typecode with len items, zeroed.
array_t *new_like(const array_t *a, size_t len) {
    return new_array_record(a->base.type, typecode_of(a), len);
}

// Repeats the first `len` items `times` times in place (the storage holds len * times).
void repeat_in_place(uint8_t *items, size_t unit_bytes, size_t times) {
    // Starts at 1 because the first copy is already in place. With 4 bytes and times 3, the copies
    // go to offsets 4 and 12 minus 4, that is 8.
    for (size_t k = 1; k < times; k++) {
        memcpy(items + k * unit_bytes, items, unit_bytes);
    }
}

vl_obj_t array_binary_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    array_t *a = as_array(lhs);
    switch (op) {
        case VL_BINARY_OP_ADD: {
            if (is_view(a)) {
                return VL_OBJ_NULL;
            }
            vl_buffer_info_t rinfo;
            vl_get_buffer_raise(rhs, &rinfo, VL_BUFFER_READ);
            size_t sz = item_size_of(a);
            // The right side is joined as raw bytes and takes on the left side's typecode, so its
            // byte length must divide evenly into the left side's items.
            if (rinfo.len % sz != 0) {
                raise_not_multiple();
            }
            size_t n = vl_size_add(a->len, rinfo.len / sz);
            array_t *r = new_like(a, n);
            a = as_array(lhs);
            vl_get_buffer_raise(rhs, &rinfo, VL_BUFFER_READ);
            uint8_t *d = static_cast<uint8_t *>(r->items);
            if (a->len != 0) {
                memcpy(d, a->items, a->len * sz);
            }
            if (rinfo.len != 0) {
                memcpy(d + a->len * sz, rinfo.buf, rinfo.len);
            }
            return vl_obj_from_ptr(r);
        }
        case VL_BINARY_OP_INPLACE_ADD:
            if (is_view(a)) {
                return VL_OBJ_NULL;
            }
            array_extend(lhs, rhs);
            // The same object is returned, so other references to the array see the added items
            // even if its storage has moved.
            return lhs;
        case VL_BINARY_OP_MULTIPLY:
        case VL_BINARY_OP_REVERSE_MULTIPLY:
        case VL_BINARY_OP_INPLACE_MULTIPLY: {
            vl_int_t times;
            if (is_view(a) || !vl_obj_get_int_maybe(rhs, &times)) {
                return VL_OBJ_NULL;
            }
            // A negative count acts as zero and gives an empty result.
            if (times < 0) {
                times = 0;
            }
            size_t sz = item_size_of(a);
            size_t n = vl_size_mul(a->len, size_t(times));
            // Called for its overflow check alone: n items may fit in a size_t while their bytes
            // do not, and the copies below work in bytes.
            vl_size_mul(n, sz);
            if (op == VL_BINARY_OP_INPLACE_MULTIPLY) {
                size_t old = a->len;
                // n exceeds old only when the array has items and times is at least 2. Three items
                // times 4 reserve 9 more and end with len 12. Otherwise n is either old or 0, and
                // the difference is released.
                if (n > old) {
                    reserve_exact(a, n - old);
                    repeat_in_place(static_cast<uint8_t *>(a->items), old * sz, size_t(times));
                    a->free -= n - old;
                    a->len = n;
                } else {
                    a->len = n;
                    release_items(a, old - n);
                }
                return lhs;
            }
            array_t *r = new_like(a, n);
            a = as_array(lhs);
            // The test also covers an empty array with a huge count: without it repeat_in_place
            // would run that many rounds of zero-byte copies.
            if (n != 0) {
                memcpy(r->items, a->items, a->len * sz);
                repeat_in_place(static_cast<uint8_t *>(r->items), a->len * sz, size_t(times));
            }
            return vl_obj_from_ptr(r);
        }
        case VL_BINARY_OP_CONTAINS:
            return array_contains(lhs, rhs);
        case VL_BINARY_OP_EQUAL:
        case VL_BINARY_OP_LESS:
        case VL_BINARY_OP_LESS_EQUAL:
        case VL_BINARY_OP_MORE:
        case VL_BINARY_OP_MORE_EQUAL:
            return array_compare(op, lhs, rhs);
        default:
            return VL_OBJ_NULL;
    }
}

// ---- Subscription ----------------------------------------------------------------------

vl_obj_t new_view(vl_obj_t obj, char typecode, size_t offset, size_t len, bool writable) {
    // offset is in items and goes into the record's free field, so one above that field's limit is
    // refused rather than cut short, which would make the view start at the wrong item.
    if (offset > VL_ARRAY_FREE_MAX) {
        vl_raise_msg(&vl_type_OverflowError, VL_ERROR_TEXT("memoryview offset too large"));
    }
    array_t *v = vl_obj_malloc(array_t, &vl_type_memoryview);
    v->typecode = uint8_t(typecode) | (writable ? VL_ARRAY_FLAG_BIT : 0);
    v->free = offset;
    v->len = len;
    v->obj = obj;
    return vl_obj_from_ptr(v);
}

// Slicing an array or bytearray copies the items into a new object; slicing a view makes another
// view of the same object, without copying.
vl_obj_t slice_load(vl_obj_t self_in, vl_obj_t index) {
    array_t *a = as_array(self_in);
    size_t sz = item_size_of(a);
    vl_bound_slice_t s;
    if (!vl_seq_get_fast_slice_indexes(a->len, index, &s)) {
        // A view's record holds only a start and a length, so it has no way to express a stride.
        if (is_view(a)) {
            raise_step_one_only();
        }
        // Any other step: the items one by one.
        vl_obj_slice_indices(index, vl_int_t(a->len), &s);
        int64_t count;
        if (s.step > 0) {
            // The division rounds up, so a partial last stride still counts. Start 0, stop 5, step
            // 2 gives (5 + 1) / 2 = 3: items 0, 2 and 4. Downwards, start 4, stop -1, step -2
            // gives (-5 - 1) / -2 = 3: items 4, 2 and 0. A range that runs against its step comes
            // out at zero or below, hence the clamp.
            count = (int64_t(s.stop) - s.start + s.step - 1) / s.step;
        } else {
            count = (int64_t(s.stop) - s.start + s.step + 1) / s.step;
        }
        if (count < 0) {
            count = 0;
        }
        array_t *r = new_like(a, size_t(count));
        a = as_array(self_in);
        const uint8_t *src = static_cast<const uint8_t *>(a->items);
        uint8_t *dst = static_cast<uint8_t *>(r->items);
        int64_t i = s.start;
        for (int64_t k = 0; k < count; k++, i += s.step) {
            memcpy(dst + size_t(k) * sz, src + size_t(i) * sz, sz);
        }
        return vl_obj_from_ptr(r);
    }
    size_t start = size_t(s.start);
    size_t n = size_t(s.stop - s.start);
    if (is_view(a)) {
        // The new start is counted from the viewed object, not from this view: a slice from 2 of a
        // view that starts at 3 starts at 5. Read-only views pass that state on to their slices.
        return new_view(a->obj, typecode_of(a), size_t(a->free) + start, n, view_is_writable(a));
    }
    array_t *r = new_like(a, n);
    a = as_array(self_in);
    if (n != 0) {
        memcpy(r->items, static_cast<const uint8_t *>(a->items) + start * sz, n * sz);
    }
    return vl_obj_from_ptr(r);
}

// a[slice] = value (value null: del a[slice]).
vl_obj_t slice_store(vl_obj_t self_in, vl_obj_t index, vl_obj_t value) {
    array_t *a = as_array(self_in);
    if (is_view(a) && !view_is_writable(a)) {
        return VL_OBJ_NULL;
    }
    size_t sz = item_size_of(a);
    vl_bound_slice_t s;
    if (!vl_seq_get_fast_slice_indexes(a->len, index, &s)) {
        raise_step_one_only();
    }
    // The source bytes.
    const uint8_t *src = nullptr;
    size_t src_bytes = 0;
    vl_obj_t src_obj = VL_OBJ_NULL;
    if (value != VL_OBJ_NULL) {
        vl_buffer_info_t info;
        const vl_obj_type_t *vt = array_family_type(value);
        // Only the item sizes have to match, not the typecodes, since bytes are copied
        // unconverted. A bytes object is accepted only where an item is one byte, so src_bytes is
        // a whole number of items in both cases.
        if (vt != nullptr) {
            if (item_size_of(as_array(value)) != sz) {
                vl_raise_ValueError(VL_ERROR_TEXT("lhs and rhs should be compatible"));
            }
        } else if (!(sz == 1 && vl_obj_is_type(value, &vl_type_bytes))) {
            vl_raise_NotImplementedError(VL_ERROR_TEXT("array/bytes required on right side"));
        }
        vl_get_buffer_raise(value, &info, VL_BUFFER_READ);
        src = static_cast<const uint8_t *>(info.buf);
        src_bytes = info.len;
        src_obj = value;
    }
    size_t n = src_bytes / sz;
    size_t start = size_t(s.start);
    size_t old_n = size_t(s.stop - s.start);
    if (is_view(a)) {
        // A view cannot change the size of what it looks at, so the source must have just as many
        // items as the slice.
        if (n != old_n) {
            vl_raise_ValueError(VL_ERROR_TEXT("lhs and rhs should be compatible"));
        }
        uint8_t *d = view_data(a);
        if (n != 0) {
            vl_buffer_info_t info;
            vl_get_buffer_raise(src_obj, &info, VL_BUFFER_READ);
            // memmove, because the source may be the viewed object itself or another view of it
            // that overlaps this range.
            memmove(d + start * sz, info.buf, n * sz);
        }
        return vl_const_none;
    }
    // The source may be this array's own storage (itself or a view of it), which a resize
    // moves: take a copy of it first.
    uint8_t *own = static_cast<uint8_t *>(a->items);
    size_t own_bytes = (a->len + a->free) * sz;
    uint8_t *copy = nullptr;
    // The usual overlap test for two byte ranges, with the spare slots counted as part of the
    // array's own. The copy is needed even without a reallocation, because moving the tail below
    // could overwrite the source before it is read.
    if (src_bytes != 0 && src < own + own_bytes && own < src + src_bytes) {
        copy = m_new_data(uint8_t, src_bytes);
        memcpy(copy, src, src_bytes);
        src = copy;
    }
    if (n > old_n) {
        size_t grow = n - old_n;
        reserve_exact(a, grow);
        uint8_t *items = static_cast<uint8_t *>(a->items);
        // The tail moves up before len changes, as its size is worked out from the old len.
        // Replacing items 1 and 2 of five with four new ones moves the last 5 - 1 - 2 = 2 items
        // from slot 3 to slot 5, and len becomes 7.
        memmove(items + (start + n) * sz, items + (start + old_n) * sz, (a->len - start - old_n) * sz);
        a->len += grow;
        a->free -= grow;
    } else if (n < old_n) {
        size_t shrink = old_n - n;
        uint8_t *items = static_cast<uint8_t *>(a->items);
        // The tail closes the gap. Deleting items 1 and 2 of five moves the last two from slot 3
        // to slot 1, len becomes 3, and the two slots from 3 on are zeroed before they are
        // released as spare ones.
        memmove(items + (start + n) * sz, items + (start + old_n) * sz, (a->len - start - old_n) * sz);
        a->len -= shrink;
        memset(items + a->len * sz, 0, shrink * sz);
        release_items(a, shrink);
    }
    if (n != 0) {
        if (copy == nullptr) {
            // Another object's storage: fetched again after the resize.
            vl_buffer_info_t info;
            vl_get_buffer_raise(src_obj, &info, VL_BUFFER_READ);
            src = static_cast<const uint8_t *>(info.buf);
        }
        memcpy(static_cast<uint8_t *>(a->items) + start * sz, src, n * sz);
    }
    if (copy != nullptr) {
        m_free(copy);
    }
    return vl_const_none;
}

// One handler serves three operations, told apart by value: null deletes, the sentinel loads,
// anything else is stored. VL_OBJ_NULL as the result means the operation is not supported, which
// is how writes to a read-only view are turned down.
vl_obj_t array_subscr(vl_obj_t self_in, vl_obj_t index, vl_obj_t value) {
    array_t *a = as_array(self_in);
    bool is_slice = vl_obj_is_type(index, &vl_type_slice);
    if (value == VL_OBJ_NULL) {
        // Deleting: slices of an array or bytearray only.
        if (!is_slice || is_view(a)) {
            return VL_OBJ_NULL;
        }
        return slice_store(self_in, index, VL_OBJ_NULL);
    }
    if (is_slice) {
        if (value == VL_OBJ_SENTINEL) {
            return slice_load(self_in, index);
        }
        return slice_store(self_in, index, value);
    }
    // The index is checked against len, never against the spare slots, so storage that is reserved
    // but unused cannot be reached from Python code.
    size_t i = vl_get_index(a->base.type, a->len, index, false);
    char tc = typecode_of(a);
    if (value == VL_OBJ_SENTINEL) {
        return vl_binary_get_val_array(tc, items_of(a), i);
    }
    if (is_view(a) && !view_is_writable(a)) {
        return VL_OBJ_NULL;
    }
    // Converted first: the conversion may allocate, and the storage is fetched after it.
    uint8_t item[8];
    vl_binary_set_val_item(tc, false, item, value);
    size_t sz = item_size_of(a);
    memcpy(items_of(a) + i * sz, item, sz);
    return vl_const_none;
}

// ---- Iteration -------------------------------------------------------------------------

struct array_it_t {
    vl_obj_base_t base;
    // The array object is kept, not a pointer to its items, because the storage can move whenever
    // the array grows between two steps.
    vl_obj_t array;
    size_t cur;
};
// array_getiter builds the iterator inside the caller's buffer instead of allocating it, so it has
// to fit there.
static_assert(sizeof(array_it_t) <= sizeof(vl_obj_iter_buf_t));

vl_obj_t array_it_iternext(vl_obj_t self_in) {
    array_it_t *it = vl_obj_to_ptr<array_it_t>(self_in);
    array_t *a = as_array(it->array);
    // The length is read afresh: the array may grow or shrink while it is iterated.
    if (it->cur < a->len) {
        // For a view, items_of repeats the range check at each step, so iteration raises
        // ValueError if the viewed object has shrunk below the view's range.
        return vl_binary_get_val_array(typecode_of(a), items_of(a), it->cur++);
    }
    return VL_OBJ_NULL;
}

VL_DEFINE_CONST_OBJ_TYPE(array_it_type, VL_QSTR_iterator, VL_TYPE_ITER_SELF, iter, array_it_iternext);

vl_obj_t array_getiter(vl_obj_t self_in, vl_obj_iter_buf_t *iter_buf) {
    array_it_t *it = reinterpret_cast<array_it_t *>(iter_buf);
    it->base.type = &array_it_type;
    it->array = self_in;
    it->cur = 0;
    return vl_obj_from_ptr(it);
}

// ---- Buffer protocol -------------------------------------------------------------------

int array_get_buffer(vl_obj_t self_in, vl_buffer_info_t *info, vl_uint_t flags) {
    array_t *a = as_array(self_in);
    // Only views can refuse a request to write; arrays and bytearrays, borrowed ones included,
    // always grant it. A result of 1 means refused, 0 means info is filled in.
    if (is_view(a)) {
        if ((flags & VL_BUFFER_WRITE) && !view_is_writable(a)) {
            return 1;
        }
    }
    // The pointer holds only until the array's storage next moves, which is why the callers in
    // this code ask for the buffer again after a resize.
    info->buf = items_of(a);
    info->len = a->len * item_size_of(a);
    info->typecode = typecode_of(a);
    return 0;
}

// ---- memoryview.cast -------------------------------------------------------------------

vl_obj_t memoryview_cast(vl_obj_t self_in, vl_obj_t typecode_in) {
    // Reinterprets the same bytes under another typecode without copying. Length and offset are
    // both counted in items, so both are turned into bytes and then into items of the new size. A
    // view of 8 one-byte items that starts at 4, cast to a 4-byte code, has 2 items and starts at
    // 1.
    array_t *a = as_array(self_in);
    char tc = typecode_arg(typecode_in, VL_QSTR_cast);
    size_t new_sz = vl_binary_get_size(VL_BINARY_NATIVE, tc, nullptr);
    size_t old_sz = item_size_of(a);
    size_t bytes = a->len * old_sz;
    if (bytes % new_sz != 0) {
        vl_raise_TypeError(VL_ERROR_TEXT("memoryview: length is not a multiple of itemsize"));
    }
    size_t offset_bytes = size_t(a->free) * old_sz;
    if (offset_bytes % new_sz != 0) {
        // The view's first item would not start on an item of the new size.
        vl_raise_TypeError(VL_ERROR_TEXT("memoryview: offset is not a multiple of itemsize"));
    }
    return new_view(a->obj, tc, offset_bytes / new_sz, bytes / new_sz, view_is_writable(a));
}
VL_DEFINE_CONST_FUN_OBJ_2(memoryview_cast_obj, memoryview_cast);

const vl_rom_map_elem_t memoryview_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_cast), VL_ROM_PTR(&memoryview_cast_obj)},
};
VL_DEFINE_CONST_DICT(memoryview_locals_dict, memoryview_locals_table);

} // namespace

VL_DEFINE_CONST_FUN_OBJ_2(vl_array_append_obj, array_append);
VL_DEFINE_CONST_FUN_OBJ_2(vl_array_extend_obj, array_extend);

// ---- Constructors for native code ------------------------------------------------------

vl_obj_t vl_obj_new_array(char typecode, size_t n) {
    return vl_obj_from_ptr(new_array_record(&vl_type_array, typecode, n));
}

// The bytes are copied, so the caller keeps its own memory. With items null the n bytes stay zero,
// which is what bytearray(n) relies on.
vl_obj_t vl_obj_new_bytearray(size_t n, const void *items) {
    array_t *a = new_array_record(&vl_type_bytearray, VL_BYTEARRAY_TYPECODE, n);
    if (items != nullptr && n != 0) {
        memcpy(a->items, items, n);
    }
    return vl_obj_from_ptr(a);
}

// Wraps the caller's memory without copying, so it must stay valid for as long as the bytearray
// uses it. With free at 0, the first growth makes set_capacity copy the items to a block of its
// own and drop the flag.
vl_obj_t vl_obj_new_bytearray_by_ref(size_t n, void *items) {
    array_t *a = vl_obj_malloc(array_t, &vl_type_bytearray);
    a->typecode = uint8_t(VL_BYTEARRAY_TYPECODE | VL_ARRAY_FLAG_BIT);
    a->free = 0;
    a->len = n;
    a->items = items;
    return vl_obj_from_ptr(a);
}

// Takes over the block instead of copying it. The flag stays clear, so a later resize passes the
// block to m_realloc: it must come from the same allocator, and the caller must not free it or go
// on using it.
vl_obj_t vl_obj_new_bytearray_take(size_t n, void *block) {
    array_t *a = vl_obj_malloc(array_t, &vl_type_bytearray);
    a->typecode = uint8_t(VL_BYTEARRAY_TYPECODE);
    a->free = 0;
    a->len = n;
    a->items = block;
    return vl_obj_from_ptr(a);
}

vl_obj_t vl_obj_new_memoryview_of(vl_obj_t obj) {
    vl_buffer_info_t info;
    // Raises for an object that has no readable buffer. When obj is itself a view, this also
    // checks that its range still fits the object it views.
    vl_get_buffer_raise(obj, &info, VL_BUFFER_READ);
    if (vl_obj_is_type(obj, &vl_type_memoryview)) {
        // A view of a view: the same storage and offset.
        const array_t *inner = as_array(obj);
        // Pointing at the inner view's object keeps views from stacking, so view_data has just one
        // offset to apply and the new view does not depend on the inner one.
        return new_view(inner->obj, typecode_of(inner), inner->free, inner->len, view_is_writable(inner));
    }
    int tc = info.typecode & int(VL_ARRAY_TYPECODE_MASK);
    size_t sz = vl_binary_get_size(VL_BINARY_NATIVE, char(tc), nullptr);
    vl_buffer_info_t winfo;
    // Whether the view may write is settled here, once, by asking for a writable buffer. A refusal
    // is no error and just makes the view read-only.
    bool writable = vl_get_buffer(obj, &winfo, VL_BUFFER_WRITE);
    return new_view(obj, char(tc), 0, info.len / sz, writable);
}

// ---- Type records ----------------------------------------------------------------------

VL_DEFINE_CONST_OBJ_TYPE(vl_type_array, VL_QSTR_array, VL_TYPE_FLAG_EQ_ANY_TYPE | VL_TYPE_ITER_GETITER,
    make_new, array_make_new,
    print, array_print,
    iter, array_getiter,
    unary_op, array_unary_op,
    binary_op, array_binary_op,
    subscr, array_subscr,
    buffer, array_get_buffer,
    locals_dict, &vl_obj_array_locals_dict);

// Shares every handler with array except the constructor and the locals dictionary; the shared
// code tells the two apart by typecode where it matters.
VL_DEFINE_CONST_OBJ_TYPE(vl_type_bytearray, VL_QSTR_bytearray, VL_TYPE_FLAG_EQ_ANY_TYPE | VL_TYPE_ITER_GETITER,
    make_new, bytearray_make_new,
    print, array_print,
    iter, array_getiter,
    unary_op, array_unary_op,
    binary_op, array_binary_op,
    subscr, array_subscr,
    buffer, array_get_buffer,
    locals_dict, &vl_obj_bytearray_locals_dict);

// Uses the array handlers too, which is why they test is_view before they touch items or treat
// free as a spare count. Its locals dictionary offers cast, with no append or extend.
VL_DEFINE_CONST_OBJ_TYPE(vl_type_memoryview, VL_QSTR_memoryview, VL_TYPE_FLAG_EQ_ANY_TYPE | VL_TYPE_ITER_GETITER,
    make_new, memoryview_make_new,
    iter, array_getiter,
    unary_op, array_unary_op,
    binary_op, array_binary_op,
    subscr, array_subscr,
    buffer, array_get_buffer,
    locals_dict, &memoryview_locals_dict);
