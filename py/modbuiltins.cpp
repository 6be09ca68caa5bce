// The `builtins` module: the names every program sees without importing anything. Its
// globals are one fixed table in read-only storage; the interpreter's name lookup goes
// through it (vl_builtins_lookup). Most entries are types and exception classes defined
// elsewhere; the built-in functions themselves are defined here.
//
// An area that defines a built-in function or type adds its row to the table below
// (declared in a header of its own).
#include <cmath>
#include <cstring>

#include "extmod/vfs.h"
#include "py/argcheck.h"
#include "py/builtinimport.h"
#include "py/misc.h"
#include "py/modbuiltins.h"
#include "py/objtype.h"
#include "py/objarray.h"
#include "py/objcode.h"
#include "py/objexcept.h"
#include "py/objfloat.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objseq.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"
#include "py/stream.h"
#include "py/vlstate.h"
#include "shared/runtime/pyexec.h"

namespace {

// ---- Operator-like functions -----------------------------------------------------------

vl_obj_t builtin_abs(vl_obj_t x) {
    return vl_unary_op(VL_UNARY_OP_ABS, x);
}

// Stops at the first false item, so the rest of a generator stays unconsumed. An empty iterable
// gives True, since nothing contradicts it.
vl_obj_t builtin_all(vl_obj_t iterable) {
    // Stack room offered to vl_getiter for the iterator, so it must stay in scope for the whole
    // loop. builtin_any, min_max and builtin_sum follow the same pattern, with a null handle from
    // vl_iternext as the end mark.
    vl_obj_iter_buf_t iter_buf;
    vl_obj_t iter = vl_getiter(iterable, &iter_buf);
    vl_obj_t item;
    while ((item = vl_iternext(iter)) != VL_OBJ_NULL) {
        if (!vl_obj_is_true(item)) {
            return vl_const_false;
        }
    }
    return vl_const_true;
}

// The mirror of builtin_all: stops at the first true item, and an empty iterable gives False.
vl_obj_t builtin_any(vl_obj_t iterable) {
    vl_obj_iter_buf_t iter_buf;
    vl_obj_t iter = vl_getiter(iterable, &iter_buf);
    vl_obj_t item;
    while ((item = vl_iternext(iter)) != VL_OBJ_NULL) {
        if (vl_obj_is_true(item)) {
            return vl_const_true;
        }
    }
    return vl_const_false;
}

vl_obj_t builtin_callable(vl_obj_t o) {
    // An instance of a Python class is callable when its class has __call__.
    return vl_obj_new_bool(vl_obj_instance_is_callable(o));
}

vl_obj_t builtin_divmod(vl_obj_t a, vl_obj_t b) {
    return vl_binary_op(VL_BINARY_OP_DIVMOD, a, b);
}

vl_obj_t builtin_hash(vl_obj_t o) {
    return vl_obj_new_int(vl_obj_hash(o));
}

vl_obj_t builtin_id(vl_obj_t o) {
    return vl_obj_id(o);
}

vl_obj_t builtin_iter(vl_obj_t o) {
    // No stack buffer here: the iterator is handed back to the caller and outlives this call,
    // unlike those of the loops in this file.
    return vl_getiter(o, nullptr);
}

vl_obj_t builtin_len(vl_obj_t o) {
    return vl_obj_len(o);
}

vl_obj_t builtin_pow(size_t n_args, const vl_obj_t *args) {
    // The function object admits a third argument so that this case gets its own message instead
    // of an argument count error.
    if (n_args == 3) {
        vl_raise_NotImplementedError(VL_ERROR_TEXT("3-arg pow() not supported"));
    }
    return vl_binary_op(VL_BINARY_OP_POWER, args[0], args[1]);
}

// ---- Text of values --------------------------------------------------------------------

vl_obj_t vstr_to_str(vstr_t *vstr) {
    // The str must be made before vstr_clear, because buf is given up there. The explicit length
    // means that the text needs no terminating NUL and may contain NUL bytes.
    vl_obj_t s = vl_obj_new_str(vstr->buf, vstr->len);
    vstr_clear(vstr);
    return s;
}

vl_obj_t builtin_repr(vl_obj_t o) {
    vstr_t vstr;
    vl_print_t print;
    // Ties print to vstr, so whatever the object prints collects in the buffer. 16 is only the
    // starting capacity; the buffer grows for longer text.
    vstr_init_print(&vstr, 16, &print);
    vl_obj_print_helper(&print, o, PRINT_REPR);
    return vstr_to_str(&vstr);
}

// bin/hex/oct: the integer with its base prefix.
vl_obj_t int_text(vl_obj_t x, int base, unsigned flags) {
    vstr_t vstr;
    vl_print_t print;
    vstr_init_print(&vstr, 16, &print);
    // The 'a' stands for digit ten in bases above 10, so hex(255) gives 0xff in lower case. The
    // width of 0 leaves the fill character unused.
    vl_print_vl_int(&print, x, base, 'a', flags, ' ', 0, -1);
    return vstr_to_str(&vstr);
}

vl_obj_t builtin_bin(vl_obj_t x) {
    // As "{:#b}".format(x): only integers (and bools) have the type 'b'.
    if (!vl_obj_is_integer(x)) {
        vl_raise_ValueError_varg(VL_ERROR_TEXT("unknown format code '%c' for object of type '%q'"), 'b',
                                 vl_obj_get_type_qstr(x));
    }
    return int_text(x, 2, PF_FLAG_SHOW_PREFIX);
}

vl_obj_t builtin_hex(vl_obj_t x) {
    return int_text(x, 16, PF_FLAG_SHOW_PREFIX);
}

vl_obj_t builtin_oct(vl_obj_t x) {
    // The second flag puts the letter into the prefix: 8 becomes 0o10 rather than 010.
    return int_text(x, 8, PF_FLAG_SHOW_PREFIX | PF_FLAG_SHOW_OCTAL_LETTER);
}

vl_obj_t builtin_chr(vl_obj_t o) {
    vl_int_t c = vl_obj_get_int(o);
    // A negative value is as much out of range as one above the last code point.
    if (c < 0 || c > 0x10ffff) {
        vl_raise_ValueError(VL_ERROR_TEXT("chr() arg not in range(0x110000)"));
    }
    // Four bytes are the longest UTF-8 form of a code point up to 0x10ffff. There is no room for a
    // NUL, so the length has to travel with the buffer.
    char buf[4];
    size_t len;
    uint32_t u = uint32_t(c);
    if (u < 0x80) {
        buf[0] = char(u);
        len = 1;
    } else if (u < 0x800) {
        // Two bytes carry 5 + 6 bits. For 233: 233 >> 6 is 3, giving 0xc3, and 233 & 0x3f is 0x29,
        // giving 0xa9.
        buf[0] = char(0xc0 | (u >> 6));
        buf[1] = char(0x80 | (u & 0x3f));
        len = 2;
    } else if (u < 0x10000) {
        // Three bytes carry 4 + 6 + 6 bits. For 0x20ac the parts are 2, 2 and 0x2c, giving e2 82
        // ac.
        buf[0] = char(0xe0 | (u >> 12));
        buf[1] = char(0x80 | ((u >> 6) & 0x3f));
        buf[2] = char(0x80 | (u & 0x3f));
        len = 3;
    } else {
        // Four bytes carry 3 + 6 + 6 + 6 bits. For 0x1f600 the parts are 0, 0x1f, 0x18 and 0,
        // giving f0 9f 98 80.
        buf[0] = char(0xf0 | (u >> 18));
        buf[1] = char(0x80 | ((u >> 12) & 0x3f));
        buf[2] = char(0x80 | ((u >> 6) & 0x3f));
        buf[3] = char(0x80 | (u & 0x3f));
        len = 4;
    }
    // The result is interned, so repeated calls with the same code point yield the same string
    // instead of a new one each time.
    return vl_obj_new_qstr(qstr_from_strn(buf, len));
}

// A str must hold exactly one character, whatever its byte count; any other object must offer a
// readable buffer of exactly one byte.
vl_obj_t builtin_ord(vl_obj_t o) {
    size_t len;
    const uint8_t *data;
    if (vl_obj_is_str(o)) {
        data = reinterpret_cast<const uint8_t *>(vl_obj_str_get_data(o, &len));
        // Counting code points rather than bytes lets a two-byte character such as U+00E9 pass:
        // its length is 2 but charlen is 1, and the result is 233.
        size_t charlen = utf8_charlen(data, len);
        if (charlen == 1) {
            return vl_obj_new_small_int(vl_int_t(utf8_get_char(data)));
        }
        // From here on len means characters, so that the error below reports what the program
        // sees: U+00E9 followed by "a" is 3 bytes but is reported as length 2.
        len = charlen;
    } else {
        vl_buffer_info_t bufinfo;
        if (!vl_get_buffer(o, &bufinfo, VL_BUFFER_READ)) {
            vl_raise_TypeError_varg(VL_ERROR_TEXT("ord() expected a character, but %q found"),
                                    vl_obj_get_type_qstr(o));
        }
        len = bufinfo.len;
        if (len == 1) {
            // Read as unsigned, so the byte 0xff gives 255 and not -1.
            return vl_obj_new_small_int(static_cast<const uint8_t *>(bufinfo.buf)[0]);
        }
    }
    // Reached by both branches when the length is not 1, including an empty string or buffer,
    // which is reported as length 0.
    vl_raise_TypeError_varg(VL_ERROR_TEXT("ord() expected a character, but string of length %d found"), int(len));
}

// ---- print -----------------------------------------------------------------------------

vl_obj_t builtin_print(size_t n_args, const vl_obj_t *pos_args, vl_map_t *kw_args) {
    // These index both allowed and args, so their order must match the rows below, and the array
    // size and the count passed to the parser must grow with them.
    enum { ARG_sep, ARG_end, ARG_file, ARG_flush };
    static constexpr vl_arg_t allowed[] = {
        {VL_QSTR_sep, VL_ARG_OBJ | VL_ARG_KW_ONLY, {VL_ROM_QSTR(VL_QSTR__space_)}},
        {VL_QSTR_end, VL_ARG_OBJ | VL_ARG_KW_ONLY, {VL_ROM_QSTR(VL_QSTR__0x0a_)}},
        {VL_QSTR_file, VL_ARG_OBJ | VL_ARG_KW_ONLY, {VL_ROM_NONE}},
        {VL_QSTR_flush, VL_ARG_BOOL | VL_ARG_KW_ONLY, {false}},
    };
    vl_arg_val_t args[4];
    // The positional arguments are the values to print, so none are given to the parser; it sees
    // only the keywords and fills args with the defaults of those left out.
    vl_arg_parse_all(0, nullptr, kw_args, 4, allowed, args);

    // sep and end are str values or None (the default).
    size_t sep_len = 1, end_len = 1;
    const char *sep_data = " ";
    const char *end_data = "\n";
    // None keeps the preset separator. A given string brings its own length, so an empty sep
    // writes nothing between the values, and embedded NUL bytes are written too.
    if (args[ARG_sep].u_obj != vl_const_none) {
        sep_data = vl_obj_str_get_data(vl_arg_validate_type_string(args[ARG_sep].u_obj, VL_QSTR_sep), &sep_len);
    }
    if (args[ARG_end].u_obj != vl_const_none) {
        end_data = vl_obj_str_get_data(vl_arg_validate_type_string(args[ARG_end].u_obj, VL_QSTR_end), &end_len);
    }

    vl_obj_t file = args[ARG_file].u_obj;
    vl_print_t file_print;
    const vl_print_t *print = &vl_sys_stdout_print;
    if (file != vl_const_none) {
        // Checked before the first write, so an object that cannot be written to raises without
        // any partial output.
        vl_get_stream_raise(file, VL_STREAM_OP_WRITE);
        // The printer carries the stream's handle in data, from which the adaptor gets it back at
        // each write. file_print lives on this stack frame and must not be kept after the call.
        file_print.data = reinterpret_cast<void *>(file);
        file_print.print_strn = vl_stream_write_adaptor;
        print = &file_print;
    }
    for (size_t i = 0; i < n_args; i++) {
        // Writing the separator before every value but the first avoids a trailing one: print(1,
        // 2) writes 1, the space, 2 and then end. print() writes end alone.
        if (i > 0) {
            print->print_strn(print->data, sep_data, sep_len);
        }
        vl_obj_print_helper(print, pos_args[i], PRINT_STR);
    }
    print->print_strn(print->data, end_data, end_len);
    // The method is looked up only on request, so a stream without flush still works by default.
    // With the standard output as target, flush=True does nothing here.
    if (args[ARG_flush].u_bool && file != vl_const_none) {
        vl_obj_t dest[2];
        vl_load_method(file, VL_QSTR_flush, dest);
        vl_call_method_n_kw(0, 0, dest);
    }
    return vl_const_none;
}

// ---- Attributes and namespaces ---------------------------------------------------------

vl_obj_t builtin_getattr(size_t n_args, const vl_obj_t *args) {
    qstr attr = vl_obj_str_get_qstr(args[1]);
    // Without a default, a missing attribute is left to vl_load_attr to report as an error.
    if (n_args == 2) {
        return vl_load_attr(args[0], attr);
    }
    vl_obj_t dest[2];
    // The protected lookup reports a missing attribute as a null dest[0] instead of raising. For a
    // method, dest[0] is the function and dest[1] the object to bind; for a plain value dest[1] is
    // null.
    vl_load_method_protected(args[0], attr, dest, false);
    if (dest[0] == VL_OBJ_NULL) {
        return args[2];
    }
    if (dest[1] != VL_OBJ_NULL) {
        // A method found through the type: bound to the object (without a second lookup).
        return vl_obj_new_bound_meth(dest[0], dest[1]);
    }
    return dest[0];
}

vl_obj_t builtin_setattr(vl_obj_t base, vl_obj_t attr, vl_obj_t value) {
    vl_store_attr(base, vl_obj_str_get_qstr(attr), value);
    return vl_const_none;
}

vl_obj_t builtin_delattr(vl_obj_t base, vl_obj_t attr) {
    // A null value is the request to delete: vl_store_attr serves both setting and deleting, and
    // null can never be a Python value.
    vl_store_attr(base, vl_obj_str_get_qstr(attr), VL_OBJ_NULL);
    return vl_const_none;
}

vl_obj_t builtin_hasattr(vl_obj_t base, vl_obj_t attr) {
    qstr q = vl_obj_str_get_qstr(attr);
    vl_obj_t dest[2];
    vl_load_method_protected(base, q, dest, false);
    // Only a null handle means missing, so an attribute whose value is None or False still counts
    // as present.
    return vl_obj_new_bool(dest[0] != VL_OBJ_NULL);
}

vl_obj_t builtin_globals() {
    // Hands out the current dictionary itself, not a copy, so a program that writes to the result
    // changes its own global names. builtin_locals does the same with the local namespace.
    return vl_obj_from_ptr(vl_globals_get());
}

vl_obj_t builtin_locals() {
    return vl_obj_from_ptr(vl_locals_get());
}

// ---- Reductions ------------------------------------------------------------------------

// max (op MORE) and min (op LESS): one iterable, or several values; `key` and, with an
// iterable, `default`. Ties keep the first item found.
vl_obj_t min_max(size_t n_args, const vl_obj_t *args, vl_map_t *kwargs, vl_binary_op_t op) {
    // Both keywords are looked up first, so their absence (null element) can be told apart from a
    // value of None given on purpose.
    vl_map_elem_t *key_elem = vl_map_lookup(kwargs, vl_obj_new_qstr(VL_QSTR_key), VL_MAP_LOOKUP);
    vl_map_elem_t *default_elem = vl_map_lookup(kwargs, vl_obj_new_qstr(VL_QSTR_default), VL_MAP_LOOKUP);
    size_t n_known = (key_elem != nullptr) + (default_elem != nullptr);
    // More entries than recognised ones means that at least one name is unknown; the scan only
    // serves to find it for the message. It reads the first used slots, which relies on the
    // keyword map being packed from slot 0 without holes.
    if (kwargs->used > n_known) {
        for (size_t i = 0; i < kwargs->used; i++) {
            vl_obj_t k = kwargs->table[i].key;
            // Comparing handles is enough, as keyword names are interned strings and equal ones
            // share a handle.
            if (k != vl_obj_new_qstr(VL_QSTR_key) && k != vl_obj_new_qstr(VL_QSTR_default)) {
                vl_raise_TypeError_varg(VL_ERROR_TEXT("unexpected keyword argument '%q'"), vl_obj_str_get_qstr(k));
            }
        }
    }
    vl_obj_t key_fn = key_elem == nullptr ? vl_const_none : key_elem->value;
    vl_obj_t best_key = VL_OBJ_NULL;
    vl_obj_t best_obj = VL_OBJ_NULL;
    // A single argument is taken as the iterable, so max(3) tries to iterate over 3 rather than
    // returning it.
    if (n_args == 1) {
        vl_obj_iter_buf_t iter_buf;
        vl_obj_t iter = vl_getiter(args[0], &iter_buf);
        vl_obj_t item;
        while ((item = vl_iternext(iter)) != VL_OBJ_NULL) {
            // The key function runs once per item. Its result is kept in best_key for later
            // comparisons, while best_obj keeps the item itself, which is what the caller gets.
            vl_obj_t k = key_fn == vl_const_none ? item : vl_call_function_1(key_fn, item);
            // The first item is taken without a comparison. After it the test is strict:
            // max(["bb", "cc"], key=len) compares 2 > 2, which is false, so "bb" stays.
            if (best_obj == VL_OBJ_NULL || vl_obj_is_true(vl_binary_op(op, k, best_key))) {
                best_key = k;
                best_obj = item;
            }
        }
        if (best_obj == VL_OBJ_NULL) {
            // Tested by the element and not by its value, so default=None is returned as None
            // instead of raising.
            if (default_elem != nullptr) {
                return default_elem->value;
            }
            vl_raise_ValueError(VL_ERROR_TEXT("arg is an empty sequence"));
        }
        return best_obj;
    }
    if (default_elem != nullptr) {
        vl_raise_TypeError(VL_ERROR_TEXT("default only allowed with an iterable"));
    }
    // At least two values arrive here, since the function objects demand one argument and a single
    // one was handled above. best_obj is therefore set when the loop ends.
    for (size_t i = 0; i < n_args; i++) {
        vl_obj_t k = key_fn == vl_const_none ? args[i] : vl_call_function_1(key_fn, args[i]);
        if (best_obj == VL_OBJ_NULL || vl_obj_is_true(vl_binary_op(op, k, best_key))) {
            best_key = k;
            best_obj = args[i];
        }
    }
    return best_obj;
}

vl_obj_t builtin_max(size_t n_args, const vl_obj_t *args, vl_map_t *kwargs) {
    return min_max(n_args, args, kwargs, VL_BINARY_OP_MORE);
}

vl_obj_t builtin_min(size_t n_args, const vl_obj_t *args, vl_map_t *kwargs) {
    return min_max(n_args, args, kwargs, VL_BINARY_OP_LESS);
}

vl_obj_t builtin_sum(size_t n_args, const vl_obj_t *args) {
    // The start value defaults to 0 and is returned as it is for an empty iterable. Items are
    // added to it from the left: sum([1, 2], 10) goes 10, 11, 13.
    vl_obj_t value = n_args == 2 ? args[1] : vl_obj_new_small_int(0);
    vl_obj_iter_buf_t iter_buf;
    vl_obj_t iter = vl_getiter(args[0], &iter_buf);
    vl_obj_t item;
    while ((item = vl_iternext(iter)) != VL_OBJ_NULL) {
        value = vl_binary_op(VL_BINARY_OP_ADD, value, item);
    }
    return value;
}

// ---- sorted ----------------------------------------------------------------------------

vl_obj_t builtin_sorted(size_t n_args, const vl_obj_t *args, vl_map_t *kwargs) {
    // The function object sets only a minimum count, so surplus positional arguments have to be
    // refused here; sorted(x, f) ends in this error.
    if (n_args > 1) {
        vl_raise_TypeError(VL_ERROR_TEXT("must use keyword argument for key function"));
    }
    // Sorting happens in place on this new list, which leaves the caller's iterable unchanged.
    vl_obj_t list = vl_obj_list_from_iterable(args[0]);
    vl_obj_t call_args[1] = {list};
    // Calls the function behind list.sort directly, with the list as its only positional argument
    // (self). The keywords go through untouched, so they are interpreted and checked there. Its
    // return value is dropped because the result is the list.
    vl_obj_list_sort_obj.fun.kw(1, call_args, kwargs);
    return list;
}

// ---- dir -------------------------------------------------------------------------------

vl_obj_t builtin_dir(size_t n_args, const vl_obj_t *args) {
    vl_obj_t list = vl_obj_new_list(0, nullptr);
    if (n_args == 0) {
        vl_map_t *map = &vl_locals_get()->map;
        size_t cur = 0;
        for (;;) {
            vl_map_elem_t *e;
            // Fixed and ordered maps keep their entries packed in slots 0 to used - 1, so a plain
            // index works. A hash map has empty slots and tombstones between its entries, which
            // vl_map_iter_next skips.
            if (map->is_fixed || map->is_ordered) {
                if (cur >= map->used) {
                    break;
                }
                e = &map->table[cur++];
            } else if ((e = vl_map_iter_next(map, &cur)) == nullptr) {
                break;
            }
            vl_obj_list_append(list, e->key);
        }
        return list;
    }
    vl_obj_t obj = args[0];
    vl_obj_t dest[2];
    // An object's own __dir__ takes precedence, and its result is returned as it comes.
    vl_load_method_protected(obj, VL_QSTR___dir__, dest, false);
    if (dest[0] != VL_OBJ_NULL) {
        return vl_call_method_n_kw(0, 0, dest);
    }
    // Every interned string the firmware knows so far, tried as an attribute name.
    const qstr_pool_t *pool = VL_STATE_VM(last_pool);
    // Pools are chained: total_prev_len counts the strings of the earlier pools and len those of
    // the last one. With 500 and 20 the ids tried are 1 to 519. The total is read once, so strings
    // interned during the loop are not tried.
    size_t total = pool != nullptr ? pool->total_prev_len + pool->len : size_t(VL_QSTR_FIRST_RUNTIME_ID);
    // Id 0 names no string. The names come out in id order, not alphabetically, and the cost grows
    // with the number of interned strings rather than with the attributes of the object.
    for (size_t q = 1; q < total; q++) {
        vl_load_method_protected(obj, qstr(q), dest, true);
        if (dest[0] != VL_OBJ_NULL) {
            vl_obj_list_append(list, vl_obj_new_qstr(qstr(q)));
        }
    }
    return list;
}

// ---- round -----------------------------------------------------------------------------

vl_obj_t round_int(vl_obj_t x, vl_int_t n) {
    // An integer has no decimal places to drop, so only a negative n, which rounds to tens,
    // hundreds and so on, changes anything.
    if (n >= 0) {
        return x;
    }
    // A small integer has at most 10 digits: beyond that every multiple is 0.
    if (vl_obj_is_small_int(x) && n < -10) {
        return vl_obj_new_small_int(0);
    }
    // The generic operators are used throughout because p and the intermediate values can exceed
    // the small integer range: n = -10 already makes p ten thousand million.
    vl_obj_t p = vl_binary_op(VL_BINARY_OP_POWER, vl_obj_new_small_int(10), vl_obj_new_int(-n));
    vl_obj_t r = vl_binary_op(VL_BINARY_OP_MODULO, x, p); // 0 <= r < p
    // q is the multiple of p at or below x, for negative numbers as well. For x = -17 and p = 10,
    // r is 3 and q is -20; twice is 6, which is not above 10, so the result is -20.
    vl_obj_t q = vl_binary_op(VL_BINARY_OP_SUBTRACT, x, r);
    // Comparing 2 * r with p decides whether x lies past the middle without needing half of p.
    vl_obj_t twice = vl_binary_op(VL_BINARY_OP_ADD, r, r);
    bool up = vl_obj_is_true(vl_binary_op(VL_BINARY_OP_MORE, twice, p));
    if (!up && vl_obj_equal(twice, p)) {
        // A tie: to the even multiple.
        vl_obj_t m = vl_binary_op(VL_BINARY_OP_FLOOR_DIVIDE, q, p);
        // The lowest bit of q / p tells whether q is an odd multiple. 25 gives q = 20 and m = 2,
        // so it stays 20; 35 gives q = 30 and m = 3, so it goes up to 40.
        up = vl_obj_is_true(vl_binary_op(VL_BINARY_OP_AND, m, vl_obj_new_small_int(1)));
    }
    return up ? vl_binary_op(VL_BINARY_OP_ADD, q, p) : q;
}

vl_obj_t builtin_round(size_t n_args, const vl_obj_t *args) {
    vl_obj_t x = args[0];
    // An explicit None counts as leaving the second argument out, which makes a float round to an
    // integer.
    bool have_n = n_args == 2 && args[1] != vl_const_none;
    if (vl_obj_is_integer(x)) {
        return have_n ? round_int(x, vl_obj_get_int(args[1])) : x;
    }
    vl_float_t f = vl_obj_get_float(x);
    if (!have_n) {
        // nearbyint takes ties to the even neighbour in the default rounding mode: 2.5 gives 2 and
        // 3.5 gives 4.
        return vl_obj_new_int_from_float(std::nearbyint(f));
    }
    vl_int_t n = vl_obj_get_int(args[1]);
    // Infinity and nan have no digits to round and are returned unchanged. n is converted first,
    // so an unusable n raises even for them.
    if (!std::isfinite(f)) {
        return x;
    }
    // In double precision: every float has fewer than 40 significant decimal places, and
    // 10^n for large n is infinite, which would turn the result into nan.
    if (n >= 0) {
        if (n > 60) {
            return vl_obj_new_float(f);
        }
        double m = std::pow(10.0, double(n));
        double y = double(f) * m;
        // Even with a moderate n the product can overflow for a large enough f, and dividing
        // infinity by m would not give f back.
        if (!std::isfinite(y)) {
            return vl_obj_new_float(f);
        }
        // Scale, round, scale back: 1.25 with n = 1 becomes 12.5, a tie that goes to 12, and the
        // result is 1.2.
        return vl_obj_new_float(vl_float_t(std::nearbyint(y) / m));
    }
    if (n < -60) {
        // Multiplying instead of returning a plain 0.0 keeps the sign, so a negative f gives -0.0.
        return vl_obj_new_float(vl_float_t(0.0) * f);
    }
    double m = std::pow(10.0, double(-n));
    // Dividing by a positive power avoids fractions such as 0.01 that have no exact binary form.
    // 250 with n = -2 becomes 2.5, then 2, then 200; 350 becomes 3.5, then 4, then 400.
    double y = std::nearbyint(double(f) / m) * m;
    // A result of zero takes its sign from f: -4 with n = -1 gives -0.0.
    return vl_obj_new_float(vl_float_t(y == 0 ? 0.0 * double(f) : y));
}

} // namespace

// These objects make the functions callable from Python and fix their argument counts: a number in
// the macro name is the exact count, VAR_BETWEEN gives a minimum and a maximum, and KW gives a
// minimum only. The functions index args relying on these limits, so change both together.
VL_DEFINE_CONST_FUN_OBJ_1(vl_builtin_abs_obj, builtin_abs);
VL_DEFINE_CONST_FUN_OBJ_1(vl_builtin_all_obj, builtin_all);
VL_DEFINE_CONST_FUN_OBJ_1(vl_builtin_any_obj, builtin_any);
VL_DEFINE_CONST_FUN_OBJ_1(vl_builtin_bin_obj, builtin_bin);
VL_DEFINE_CONST_FUN_OBJ_1(vl_builtin_callable_obj, builtin_callable);
VL_DEFINE_CONST_FUN_OBJ_1(vl_builtin_chr_obj, builtin_chr);
VL_DEFINE_CONST_FUN_OBJ_2(vl_builtin_delattr_obj, builtin_delattr);
VL_DEFINE_CONST_FUN_OBJ_2(vl_builtin_divmod_obj, builtin_divmod);
// With the count limited to 2 or 3, args[2] exists whenever n_args is not 2.
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vl_builtin_getattr_obj, 2, 3, builtin_getattr);
VL_DEFINE_CONST_FUN_OBJ_3(vl_builtin_setattr_obj, builtin_setattr);
VL_DEFINE_CONST_FUN_OBJ_0(vl_builtin_globals_obj, builtin_globals);
VL_DEFINE_CONST_FUN_OBJ_2(vl_builtin_hasattr_obj, builtin_hasattr);
VL_DEFINE_CONST_FUN_OBJ_1(vl_builtin_hash_obj, builtin_hash);
VL_DEFINE_CONST_FUN_OBJ_1(vl_builtin_hex_obj, builtin_hex);
VL_DEFINE_CONST_FUN_OBJ_1(vl_builtin_id_obj, builtin_id);
VL_DEFINE_CONST_FUN_OBJ_1(vl_builtin_iter_obj, builtin_iter);
VL_DEFINE_CONST_FUN_OBJ_1(vl_builtin_len_obj, builtin_len);
VL_DEFINE_CONST_FUN_OBJ_0(vl_builtin_locals_obj, builtin_locals);
// The minimum of one makes args[0] valid in min_max; builtin_sorted relies on the same limit.
VL_DEFINE_CONST_FUN_OBJ_KW(vl_builtin_max_obj, 1, builtin_max);
VL_DEFINE_CONST_FUN_OBJ_KW(vl_builtin_min_obj, 1, builtin_min);
VL_DEFINE_CONST_FUN_OBJ_1(vl_builtin_oct_obj, builtin_oct);
VL_DEFINE_CONST_FUN_OBJ_1(vl_builtin_ord_obj, builtin_ord);
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vl_builtin_pow_obj, 2, 3, builtin_pow);
VL_DEFINE_CONST_FUN_OBJ_KW(vl_builtin_print_obj, 0, builtin_print);
VL_DEFINE_CONST_FUN_OBJ_1(vl_builtin_repr_obj, builtin_repr);
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vl_builtin_round_obj, 1, 2, builtin_round);
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vl_builtin_sum_obj, 1, 2, builtin_sum);
VL_DEFINE_CONST_FUN_OBJ_KW(vl_builtin_sorted_obj, 1, builtin_sorted);
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vl_builtin_dir_obj, 0, 1, builtin_dir);

namespace {

// The table, in the order of the board's firmware. Rows of names another area provides
// are added by that area when its definition lands.
constinit const vl_rom_map_elem_t builtins_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_builtins)},
    {VL_ROM_QSTR(VL_QSTR___repl_print__), VL_ROM_PTR(&vl_builtin___repl_print___obj)},
    {VL_ROM_QSTR(VL_QSTR___import__), VL_ROM_PTR(&vl_builtin___import___obj)},
    {VL_ROM_QSTR(VL_QSTR___build_class__), VL_ROM_PTR(&vl_builtin___build_class___obj)},

    // Types.
    {VL_ROM_QSTR(VL_QSTR_bool), VL_ROM_PTR(&vl_type_bool)},
    {VL_ROM_QSTR(VL_QSTR_bytearray), VL_ROM_PTR(&vl_type_bytearray)},
    {VL_ROM_QSTR(VL_QSTR_bytes), VL_ROM_PTR(&vl_type_bytes)},
    {VL_ROM_QSTR(VL_QSTR_complex), VL_ROM_PTR(&vl_type_complex)},
    {VL_ROM_QSTR(VL_QSTR_dict), VL_ROM_PTR(&vl_type_dict)},
    {VL_ROM_QSTR(VL_QSTR_enumerate), VL_ROM_PTR(&vl_type_enumerate)},
    {VL_ROM_QSTR(VL_QSTR_filter), VL_ROM_PTR(&vl_type_filter)},
    {VL_ROM_QSTR(VL_QSTR_float), VL_ROM_PTR(&vl_type_float)},
    {VL_ROM_QSTR(VL_QSTR_frozenset), VL_ROM_PTR(&vl_type_frozenset)},
    {VL_ROM_QSTR(VL_QSTR_int), VL_ROM_PTR(&vl_type_int)},
    {VL_ROM_QSTR(VL_QSTR_list), VL_ROM_PTR(&vl_type_list)},
    {VL_ROM_QSTR(VL_QSTR_memoryview), VL_ROM_PTR(&vl_type_memoryview)},
    {VL_ROM_QSTR(VL_QSTR_map), VL_ROM_PTR(&vl_type_map)},
    {VL_ROM_QSTR(VL_QSTR_object), VL_ROM_PTR(&vl_type_object)},
    {VL_ROM_QSTR(VL_QSTR_property), VL_ROM_PTR(&vl_type_property)},
    {VL_ROM_QSTR(VL_QSTR_range), VL_ROM_PTR(&vl_type_range)},
    {VL_ROM_QSTR(VL_QSTR_reversed), VL_ROM_PTR(&vl_type_reversed)},
    {VL_ROM_QSTR(VL_QSTR_set), VL_ROM_PTR(&vl_type_set)},
    {VL_ROM_QSTR(VL_QSTR_slice), VL_ROM_PTR(&vl_type_slice)},
    {VL_ROM_QSTR(VL_QSTR_str), VL_ROM_PTR(&vl_type_str)},
    {VL_ROM_QSTR(VL_QSTR_super), VL_ROM_PTR(&vl_type_super)},
    {VL_ROM_QSTR(VL_QSTR_tuple), VL_ROM_PTR(&vl_type_tuple)},
    {VL_ROM_QSTR(VL_QSTR_type), VL_ROM_PTR(&vl_type_type)},
    {VL_ROM_QSTR(VL_QSTR_zip), VL_ROM_PTR(&vl_type_zip)},
    {VL_ROM_QSTR(VL_QSTR_classmethod), VL_ROM_PTR(&vl_type_classmethod)},
    {VL_ROM_QSTR(VL_QSTR_staticmethod), VL_ROM_PTR(&vl_type_staticmethod)},

    // Constants.
    {VL_ROM_QSTR(VL_QSTR_Ellipsis), VL_ROM_PTR(&vl_const_ellipsis_obj)},
    {VL_ROM_QSTR(VL_QSTR_NotImplemented), VL_ROM_PTR(&vl_const_notimplemented_obj)},

    // Functions.
    {VL_ROM_QSTR(VL_QSTR_abs), VL_ROM_PTR(&vl_builtin_abs_obj)},
    {VL_ROM_QSTR(VL_QSTR_all), VL_ROM_PTR(&vl_builtin_all_obj)},
    {VL_ROM_QSTR(VL_QSTR_any), VL_ROM_PTR(&vl_builtin_any_obj)},
    {VL_ROM_QSTR(VL_QSTR_bin), VL_ROM_PTR(&vl_builtin_bin_obj)},
    {VL_ROM_QSTR(VL_QSTR_callable), VL_ROM_PTR(&vl_builtin_callable_obj)},
    {VL_ROM_QSTR(VL_QSTR_compile), VL_ROM_PTR(&vl_builtin_compile_obj)},
    {VL_ROM_QSTR(VL_QSTR_chr), VL_ROM_PTR(&vl_builtin_chr_obj)},
    {VL_ROM_QSTR(VL_QSTR_delattr), VL_ROM_PTR(&vl_builtin_delattr_obj)},
    {VL_ROM_QSTR(VL_QSTR_dir), VL_ROM_PTR(&vl_builtin_dir_obj)},
    {VL_ROM_QSTR(VL_QSTR_divmod), VL_ROM_PTR(&vl_builtin_divmod_obj)},
    {VL_ROM_QSTR(VL_QSTR_eval), VL_ROM_PTR(&vl_builtin_eval_obj)},
    {VL_ROM_QSTR(VL_QSTR_exec), VL_ROM_PTR(&vl_builtin_exec_obj)},
    {VL_ROM_QSTR(VL_QSTR_getattr), VL_ROM_PTR(&vl_builtin_getattr_obj)},
    {VL_ROM_QSTR(VL_QSTR_setattr), VL_ROM_PTR(&vl_builtin_setattr_obj)},
    {VL_ROM_QSTR(VL_QSTR_globals), VL_ROM_PTR(&vl_builtin_globals_obj)},
    {VL_ROM_QSTR(VL_QSTR_hasattr), VL_ROM_PTR(&vl_builtin_hasattr_obj)},
    {VL_ROM_QSTR(VL_QSTR_hash), VL_ROM_PTR(&vl_builtin_hash_obj)},
    {VL_ROM_QSTR(VL_QSTR_help), VL_ROM_PTR(&vl_builtin_help_obj)},
    {VL_ROM_QSTR(VL_QSTR_hex), VL_ROM_PTR(&vl_builtin_hex_obj)},
    {VL_ROM_QSTR(VL_QSTR_id), VL_ROM_PTR(&vl_builtin_id_obj)},
    {VL_ROM_QSTR(VL_QSTR_input), VL_ROM_PTR(&vl_builtin_input_obj)},
    {VL_ROM_QSTR(VL_QSTR_isinstance), VL_ROM_PTR(&vl_builtin_isinstance_obj)},
    {VL_ROM_QSTR(VL_QSTR_issubclass), VL_ROM_PTR(&vl_builtin_issubclass_obj)},
    {VL_ROM_QSTR(VL_QSTR_iter), VL_ROM_PTR(&vl_builtin_iter_obj)},
    {VL_ROM_QSTR(VL_QSTR_len), VL_ROM_PTR(&vl_builtin_len_obj)},
    {VL_ROM_QSTR(VL_QSTR_locals), VL_ROM_PTR(&vl_builtin_locals_obj)},
    {VL_ROM_QSTR(VL_QSTR_max), VL_ROM_PTR(&vl_builtin_max_obj)},
    {VL_ROM_QSTR(VL_QSTR_min), VL_ROM_PTR(&vl_builtin_min_obj)},
    {VL_ROM_QSTR(VL_QSTR_next), VL_ROM_PTR(&vl_builtin_next_obj)},
    {VL_ROM_QSTR(VL_QSTR_oct), VL_ROM_PTR(&vl_builtin_oct_obj)},
    {VL_ROM_QSTR(VL_QSTR_open), VL_ROM_PTR(&vl_vfs_open_obj)},
    {VL_ROM_QSTR(VL_QSTR_ord), VL_ROM_PTR(&vl_builtin_ord_obj)},
    {VL_ROM_QSTR(VL_QSTR_pow), VL_ROM_PTR(&vl_builtin_pow_obj)},
    {VL_ROM_QSTR(VL_QSTR_print), VL_ROM_PTR(&vl_builtin_print_obj)},
    {VL_ROM_QSTR(VL_QSTR_repr), VL_ROM_PTR(&vl_builtin_repr_obj)},
    {VL_ROM_QSTR(VL_QSTR_round), VL_ROM_PTR(&vl_builtin_round_obj)},
    {VL_ROM_QSTR(VL_QSTR_sorted), VL_ROM_PTR(&vl_builtin_sorted_obj)},
    {VL_ROM_QSTR(VL_QSTR_sum), VL_ROM_PTR(&vl_builtin_sum_obj)},

    // Exceptions.
    {VL_ROM_QSTR(VL_QSTR_BaseException), VL_ROM_PTR(&vl_type_BaseException)},
    {VL_ROM_QSTR(VL_QSTR_ArithmeticError), VL_ROM_PTR(&vl_type_ArithmeticError)},
    {VL_ROM_QSTR(VL_QSTR_AssertionError), VL_ROM_PTR(&vl_type_AssertionError)},
    {VL_ROM_QSTR(VL_QSTR_AttributeError), VL_ROM_PTR(&vl_type_AttributeError)},
    {VL_ROM_QSTR(VL_QSTR_EOFError), VL_ROM_PTR(&vl_type_EOFError)},
    {VL_ROM_QSTR(VL_QSTR_Exception), VL_ROM_PTR(&vl_type_Exception)},
    {VL_ROM_QSTR(VL_QSTR_GeneratorExit), VL_ROM_PTR(&vl_type_GeneratorExit)},
    {VL_ROM_QSTR(VL_QSTR_ImportError), VL_ROM_PTR(&vl_type_ImportError)},
    {VL_ROM_QSTR(VL_QSTR_IndentationError), VL_ROM_PTR(&vl_type_IndentationError)},
    {VL_ROM_QSTR(VL_QSTR_IndexError), VL_ROM_PTR(&vl_type_IndexError)},
    {VL_ROM_QSTR(VL_QSTR_KeyboardInterrupt), VL_ROM_PTR(&vl_type_KeyboardInterrupt)},
    {VL_ROM_QSTR(VL_QSTR_ReloadException), VL_ROM_PTR(&vl_type_ReloadException)},
    {VL_ROM_QSTR(VL_QSTR_KeyError), VL_ROM_PTR(&vl_type_KeyError)},
    {VL_ROM_QSTR(VL_QSTR_LookupError), VL_ROM_PTR(&vl_type_LookupError)},
    {VL_ROM_QSTR(VL_QSTR_MemoryError), VL_ROM_PTR(&vl_type_MemoryError)},
    {VL_ROM_QSTR(VL_QSTR_NameError), VL_ROM_PTR(&vl_type_NameError)},
    {VL_ROM_QSTR(VL_QSTR_NotImplementedError), VL_ROM_PTR(&vl_type_NotImplementedError)},
    {VL_ROM_QSTR(VL_QSTR_OSError), VL_ROM_PTR(&vl_type_OSError)},
    {VL_ROM_QSTR(VL_QSTR_TimeoutError), VL_ROM_PTR(&vl_type_TimeoutError)},
    {VL_ROM_QSTR(VL_QSTR_ConnectionError), VL_ROM_PTR(&vl_type_ConnectionError)},
    {VL_ROM_QSTR(VL_QSTR_BrokenPipeError), VL_ROM_PTR(&vl_type_BrokenPipeError)},
    {VL_ROM_QSTR(VL_QSTR_OverflowError), VL_ROM_PTR(&vl_type_OverflowError)},
    {VL_ROM_QSTR(VL_QSTR_RuntimeError), VL_ROM_PTR(&vl_type_RuntimeError)},
    {VL_ROM_QSTR(VL_QSTR_StopAsyncIteration), VL_ROM_PTR(&vl_type_StopAsyncIteration)},
    {VL_ROM_QSTR(VL_QSTR_StopIteration), VL_ROM_PTR(&vl_type_StopIteration)},
    {VL_ROM_QSTR(VL_QSTR_SyntaxError), VL_ROM_PTR(&vl_type_SyntaxError)},
    {VL_ROM_QSTR(VL_QSTR_SystemExit), VL_ROM_PTR(&vl_type_SystemExit)},
    {VL_ROM_QSTR(VL_QSTR_TypeError), VL_ROM_PTR(&vl_type_TypeError)},
    {VL_ROM_QSTR(VL_QSTR_UnicodeError), VL_ROM_PTR(&vl_type_UnicodeError)},
    {VL_ROM_QSTR(VL_QSTR_ValueError), VL_ROM_PTR(&vl_type_ValueError)},
    {VL_ROM_QSTR(VL_QSTR_ZeroDivisionError), VL_ROM_PTR(&vl_type_ZeroDivisionError)},
    {VL_ROM_QSTR(VL_QSTR_Warning), VL_ROM_PTR(&vl_type_Warning)},
    {VL_ROM_QSTR(VL_QSTR_FutureWarning), VL_ROM_PTR(&vl_type_FutureWarning)},
};

} // namespace

// Wraps the constant table as a dictionary without building anything at run time. Its rows are
// const, so a new name needs a row in the table.
VL_DEFINE_CONST_DICT(vl_builtins_globals, builtins_table);
// The module object uses that same dictionary as its globals, so the attributes of builtins are
// exactly the table's rows.
VL_DEFINE_CONST_MODULE(vl_module_builtins, vl_builtins_globals);
