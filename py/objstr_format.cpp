// The two formatting languages of str and bytes: `%` (printf style) and `format`
// (replacement fields with their formats; formatted string literals compile into
// calls of `format`).
//
// In a str format, `%c`/`{:c}` give one character (a code point), precisions cut whole
// characters and widths count characters, so a result is always valid UTF-8. A bytes
// format keeps byte rules.
#include <cstdio>
#include <cstring>

#include "py/map.h"
#include "py/misc.h"
#include "py/objdict.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"

namespace {

// Output callback for a vl_print_t whose data pointer is a vstr_t: text printed through it is
// appended at the end of that buffer. The formatters below mix such prints with direct appends to
// the same vstr, and since nothing is held back here, the pieces land in the order of the calls.
void vstr_printer(void *data, const char *str, size_t len) {
    vstr_add_strn(static_cast<vstr_t *>(data), str, len);
}

void init_printer(vl_print_t *print, vstr_t *vstr) {
    print->data = vstr;
    print->print_strn = vstr_printer;
}

// A scratch text for one field: on the stack, moved to a heap buffer only when it
// outgrows that (a number's text nearly always fits).
struct scratch_t {
    char local[64];
    // Bytes held in local. It stops changing at the spill, after which heap.len is the real
    // length, so readers go through scratch_len instead of this field.
    size_t len;
    bool spilled;
    vstr_t heap; // in use once spilled
    vl_print_t print;
};

// Appends n bytes. Text stays in local while it fits the 64 bytes; the first append that doesn't
// fit copies the earlier bytes to heap and sets spilled, and from then on everything goes to heap.
// With 60 bytes held, adding 4 still fits, adding 5 spills.
void scratch_add(scratch_t *b, const char *s, size_t n) {
    if (!b->spilled) {
        if (n <= sizeof(b->local) - b->len) {
            memcpy(b->local + b->len, s, n);
            b->len += n;
            return;
        }
        // The first heap size covers the old bytes, the new ones and 16 spare. vl_size_add is used
        // for the sums in place of a plain +, and spilled is set after the copy, so heap is not
        // read before it is set up.
        vstr_init(&b->heap, vl_size_add(vl_size_add(b->len, n), 16));
        vstr_add_strn(&b->heap, b->local, b->len);
        b->spilled = true;
    }
    vstr_add_strn(&b->heap, s, n);
}

void scratch_printer(void *data, const char *str, size_t len) {
    scratch_add(static_cast<scratch_t *>(data), str, len);
}

void scratch_init(scratch_t *b) {
    b->len = 0;
    b->spilled = false;
    b->print.data = b;
    b->print.print_strn = scratch_printer;
}

// The pointer holds until the next scratch_add, which may move the text from local to heap or grow
// the heap buffer. The text is not 0-terminated, so it has to be used together with scratch_len.
const char *scratch_data(const scratch_t *b) {
    return b->spilled ? b->heap.buf : b->local;
}

size_t scratch_len(const scratch_t *b) {
    return b->spilled ? b->heap.len : b->len;
}

// Releases the heap buffer if there is one. The spilled test is needed because heap is never
// initialised for a text that stayed in local.
void scratch_free(scratch_t *b) {
    if (b->spilled) {
        vstr_clear(&b->heap);
    }
}

// Bools count as integers, so True under the code 'd' prints as 1. A plain {} field does not come
// here: it prints the value's own text before the number tests are reached.
bool arg_looks_integer(vl_obj_t o) {
    return vl_obj_is_bool(o) || vl_obj_is_small_int(o) || vl_obj_is_type(o, &vl_type_int);
}

bool arg_looks_float(vl_obj_t o) {
    return vl_obj_is_float(o) || vl_obj_is_type(o, &vl_type_float);
}

bool arg_looks_numeric(vl_obj_t o) {
    return arg_looks_integer(o) || arg_looks_float(o);
}

// Reads decimal digits into *out; returns the position after them.
const char *str_to_int(const char *str, const char *top, int *out) {
    int v = 0;
    while (str < top && *str >= '0' && *str <= '9') {
        // Tests before multiplying, so v * 10 + d can't pass 2147483647. With v = 214748364, the
        // digit 7 gives the limit (2147483647 - 7) / 10 = 214748364 and is accepted; the digit 8
        // gives 214748363 and is refused.
        const int d = *str - '0';
        // Widths and precisions past the int range are refused rather than wrapped.
        if (v > (0x7fffffff - d) / 10) {
            vl_raise_ValueError(VL_ERROR_TEXT("invalid format specifier"));
        }
        v = v * 10 + d;
        str++;
    }
    *out = v;
    // Without any digit *out is 0 and the returned position is the one passed in. The % parser
    // relies on this: a missing width reads as 0, and "%.f" gets precision 0.
    return str;
}

// Appends code point c as UTF-8.
void add_code_point(vstr_t *vstr, vl_int_t c) {
    // The upper bound is the last Unicode code point; the test runs on the signed value, before
    // the cast to uint32_t could turn a negative number into a large positive one.
    if (c < 0 || c > 0x10ffff) {
        vl_raise_OverflowError_varg(VL_ERROR_TEXT("%%c arg not in range(0x110000)"));
    }
    vstr_add_char(vstr, uint32_t(c));
}

// The byte length of the first n characters of a str text (all of it when shorter).
size_t chars_to_bytes(const uint8_t *data, size_t len, size_t n) {
    // Steps over n characters from the start, so a cut made at the result never splits one. For
    // "aéb" and n = 2 the answer is 3 bytes: one for 'a', two for 'é'. The final clamp to top
    // keeps the result within len even if the last step goes beyond the end.
    const uint8_t *s = data;
    const uint8_t *top = data + len;
    while (n > 0 && s < top) {
        s = utf8_next_char(s);
        n--;
    }
    return size_t((s > top ? top : s) - data);
}

// Prints text padded to width; for a str, width counts characters.
void print_padded_text(const vl_print_t *print, const char *data, size_t len, bool is_text, unsigned flags,
                       char fill, int width) {
    // vl_print_strn is given a width in bytes, so the width is raised by the number of bytes
    // beyond one per character. "é" has 2 bytes and 1 character: width 5 becomes 6, which leaves 4
    // fill characters. The inner test keeps the sum inside the int range.
    if (is_text && width > 0) {
        const size_t chars = utf8_charlen(reinterpret_cast<const uint8_t *>(data), len);
        const size_t extra = len - chars;
        if (size_t(width) < size_t(0x7fffffff) - extra) {
            width += int(extra);
        }
    }
    vl_print_strn(print, data, len, flags, fill, width);
}

// Used to find where the integer digits end. Hex letters count just for base 16, so in base 10 the
// scan stops at the '.' or the 'e' of a float's text.
bool is_digit_of_base(char c, int base) {
    if (c >= '0' && c <= '9') {
        return c - '0' < base;
    }
    return base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}

// The grouping character itself travels in one byte of the flags, at PF_FLAG_SEP_POS; 0 there
// means no grouping. Both masks serve to strip layout flags before a number is printed bare, since
// emit_number does the layout later.
constexpr unsigned SEP_MASK = 0xffu << PF_FLAG_SEP_POS;
constexpr unsigned ALIGN_MASK = PF_FLAG_LEFT_ADJUST | PF_FLAG_CENTER_ADJUST | PF_FLAG_PAD_AFTER_SIGN;

// A number's text in a format field: sign and base prefix, the integer digits (grouped
// with the separator: by three in base 10, by four otherwise), and the rest (fraction,
// exponent, '%'). '=' pads between the sign and the digits; with the fill '0' the padding
// is leading zeros that are grouped like digits (a separator never comes first, so the
// field may be one longer than the width). '<', '>' and '^' pad the whole text with the
// fill, '0' included.
void emit_number(const vl_print_t *print, const char *s, size_t len, int base, bool prefix, unsigned flags,
                 char fill, int width) {
    const char sep = char((flags >> PF_FLAG_SEP_POS) & 0xff);
    // head counts the leading bytes that are neither grouped nor separated from the left edge by
    // '=' padding: an optional sign, then a two-character base prefix. For "-0xff" it is 3.
    size_t head = 0;
    if (head < len && (s[0] == '-' || s[0] == '+' || s[0] == ' ')) {
        head++;
    }
    if (prefix && base != 10 && head + 1 < len && s[head] == '0') {
        head += 2;
    }
    size_t d_end = head;
    while (d_end < len && is_digit_of_base(s[d_end], base)) {
        d_end++;
    }
    const size_t n_digits = d_end - head;
    const size_t rest = len - d_end;
    const size_t group = base == 10 ? 3 : 4;
    // Length of d digits with separators: one after each full group, but none in front. In base
    // 10, 6 digits take 6 + 5 / 3 = 7 characters and 7 digits take 7 + 6 / 3 = 9.
    auto grouped_len = [&](size_t d) { return sep != 0 && d != 0 ? d + (d - 1) / group : d; };
    // Leading zeros are made only when the text has digits to extend. A float's text without
    // leading digits after the sign takes the plain '=' branch below and is padded as a block.
    const bool zero_pad = (flags & PF_FLAG_PAD_AFTER_SIGN) && fill == '0' && n_digits != 0;
    size_t total_digits = n_digits;
    if (zero_pad && width > 0 && size_t(width) > head + rest) {
        const size_t avail = size_t(width) - head - rest;
        // Adds zeros until the grouped digits fill the room. For 1234 with format "08,", avail is
        // 8: 4 digits take 5 characters, 6 take 7, and 7 take 9, so the loop ends at 7 and the
        // field becomes "0,001,234", 9 characters wide.
        while (grouped_len(total_digits) < avail) {
            total_digits++;
        }
    }
    scratch_t out;
    scratch_init(&out);
    scratch_add(&out, s, head);
    const size_t zeros = total_digits - n_digits;
    if (sep == 0 && zeros == 0) {
        scratch_add(&out, s + head, n_digits);
    } else {
        for (size_t k = 0; k < total_digits; k++) {
            // Groups are counted from the right, so a separator goes before digit k when the
            // digits still to come form whole groups. With 7 digits in base 10 that is at k = 1
            // and k = 4; k = 0 is excluded so the number can't begin with one.
            if (k > 0 && sep != 0 && (total_digits - k) % group == 0) {
                scratch_add(&out, &sep, 1);
            }
            const char d = k < zeros ? '0' : s[head + k - zeros];
            scratch_add(&out, &d, 1);
        }
    }
    scratch_add(&out, s + d_end, rest);
    const char *text = scratch_data(&out);
    const size_t text_len = scratch_len(&out);
    // The zeros already bring the text to its width, so it is printed with width 0; padding it
    // again would be wrong where grouping made it longer or shorter than the plain digits.
    if (zero_pad) {
        vl_print_strn(print, text, text_len, 0, ' ', 0);
    } else if (flags & PF_FLAG_PAD_AFTER_SIGN) {
        // Prints the head unpadded, then right-aligns the rest in the width that remains. For +12
        // with fill '*' and width 6: "+" first, then "12" in 5 places, giving "+***12".
        vl_print_strn(print, text, head, 0, ' ', 0);
        vl_print_strn(print, text + head, text_len - head, 0, fill, width > int(head) ? width - int(head) : 0);
    } else {
        vl_print_strn(print, text, text_len, flags & (PF_FLAG_LEFT_ADJUST | PF_FLAG_CENTER_ADJUST), fill, width);
    }
    scratch_free(&out);
}

// An integer in a format field.
void format_int(const vl_print_t *print, vl_obj_t arg, int base, int base_char, unsigned flags, char fill,
                int width) {
    scratch_t tmp;
    scratch_init(&tmp);
    // Prints the bare number first, with sign and prefix but without separator, alignment or
    // width, so that emit_number can split it and lay it out. The original flags go to
    // emit_number, which still needs the bits masked off here.
    vl_print_vl_int(&tmp.print, arg, base, base_char, flags & ~(SEP_MASK | ALIGN_MASK), ' ', 0, 0);
    emit_number(print, scratch_data(&tmp), scratch_len(&tmp), base, (flags & PF_FLAG_SHOW_PREFIX) != 0, flags, fill,
                width);
    scratch_free(&tmp);
}

// A float in a format field.
void format_float(const vl_print_t *print, vl_float_t f, char type, unsigned flags, char fill, int width, int prec) {
    scratch_t tmp;
    scratch_init(&tmp);
    // Same two steps as format_int. The integer part is grouped as base 10 and the remainder
    // passes through unchanged: 1234.5 with ',' becomes "1,234.5", because the digit scan stops at
    // the point.
    vl_print_float(&tmp.print, f, type, flags & ~(SEP_MASK | ALIGN_MASK), ' ', 0, prec);
    emit_number(print, scratch_data(&tmp), scratch_len(&tmp), 10, false, flags, fill, width);
    scratch_free(&tmp);
}

VL_NORETURN void raise_needs_more() {
    vl_raise_TypeError(VL_ERROR_TEXT("format string needs more arguments"));
}

VL_NORETURN void raise_incomplete() {
    vl_raise_ValueError(VL_ERROR_TEXT("incomplete format"));
}

VL_NORETURN void raise_unknown_code(char type, vl_obj_t arg) {
    vl_raise_ValueError_varg(VL_ERROR_TEXT("unknown format code '%c' for object of type '%q'"), type,
                             vl_obj_get_type_qstr(arg));
}

VL_NORETURN void raise_unmatched(char c) {
    vl_raise_ValueError_varg(VL_ERROR_TEXT("unmatched '%c' in format"), c);
}

VL_NORETURN void raise_invalid_format() {
    vl_raise_ValueError(VL_ERROR_TEXT("invalid format specifier"));
}

bool is_align(char c) {
    return c == '<' || c == '>' || c == '=' || c == '^';
}

// Decides whether the right side of % is spread into several arguments. Besides tuple itself, a
// type qualifies when it uses the very same iter slot as tuple and has equal iteration flags; both
// have to match. Any other value counts as one argument.
bool is_tuple_like(vl_obj_t o) {
    // Small ints and other values that are not objects, as well as the null handle, have to be
    // ruled out before the type is inspected.
    if (!vl_obj_is_obj(o) || o == VL_OBJ_NULL) {
        return false;
    }
    const vl_obj_type_t *t = vl_obj_get_type(o);
    if (t == &vl_type_tuple) {
        return true;
    }
    return VL_OBJ_TYPE_HAS_SLOT(t, iter) && VL_OBJ_TYPE_HAS_SLOT(&vl_type_tuple, iter) &&
           (t->flags & VL_TYPE_FLAG_ITER_MASK) == (vl_type_tuple.flags & VL_TYPE_FLAG_ITER_MASK) &&
           VL_OBJ_TYPE_GET_SLOT(t, iter) == VL_OBJ_TYPE_GET_SLOT(&vl_type_tuple, iter);
}

} // namespace

// ---- format ----------------------------------------------------------------------------

void vl_obj_str_format_helper(vstr_t *result, const char *str, const char *top, int *arg_i, size_t n_args,
                              const vl_obj_t *args, vl_map_t *kwargs) {
    // Taken from the format object in args[0], so it is the same for the nested calls that expand
    // a field's own format. It matters for the 'c' code alone, which writes a code point in a str
    // and a single byte otherwise.
    const bool is_text = vl_obj_get_type(args[0]) == &vl_type_str;
    vl_print_t print;
    init_printer(&print, result);
    while (str < top) {
        // Outside a field a closing brace has to be doubled: "a}}b" gives "a}b", and a single one
        // is an error. Braces that belong to fields don't reach this test, because the field code
        // below consumes them.
        if (*str == '}') {
            str++;
            if (str < top && *str == '}') {
                vstr_add_byte(result, '}');
                str++;
                continue;
            }
            raise_unmatched('}');
        }
        if (*str != '{') {
            const char *run = str;
            while (str < top && *str != '{' && *str != '}') {
                str++;
            }
            vstr_add_strn(result, run, size_t(str - run));
            continue;
        }
        str++;
        if (str < top && *str == '{') {
            vstr_add_byte(result, '{');
            str++;
            continue;
        }

        // {field!conv:format}
        const char *field_name = str;
        // The name runs to the first '!', ':' or '}'. "{0!r:>8}" splits into the name "0", the
        // conversion 'r' and the format ">8".
        while (str < top && *str != '!' && *str != ':' && *str != '}') {
            str++;
        }
        if (str >= top) {
            raise_unmatched('{');
        }
        const char *field_name_top = str;
        char conversion = 0;
        if (*str == '!') {
            str++;
            if (str >= top || (*str != 'r' && *str != 's')) {
                vl_raise_ValueError(VL_ERROR_TEXT("bad conversion specifier"));
            }
            conversion = *str++;
            if (str >= top) {
                raise_unmatched('{');
            }
            if (*str != ':' && *str != '}') {
                vl_raise_ValueError(VL_ERROR_TEXT("expected ':' after format specifier"));
            }
        }
        const char *field_format = nullptr;
        const char *field_format_top = nullptr;
        if (*str == ':') {
            str++;
            field_format = str;
            // Starts at 1 for the brace that opened the field, so inner fields don't end the
            // format early. In "{:{w}}" the count goes 1, 2 at '{', 1 at the first '}', 0 at the
            // second, and the format text is "{w}".
            int nest = 1;
            while (str < top) {
                if (*str == '{') {
                    nest++;
                } else if (*str == '}') {
                    if (--nest == 0) {
                        break;
                    }
                }
                str++;
            }
            if (str >= top) {
                raise_unmatched('{');
            }
            field_format_top = str;
        }
        str++; // the closing '}'

        // The argument.
        vl_obj_t arg;
        // *arg_i carries the numbering mode as well as the next index: 0 means neither mode has
        // been used, above 0 automatic fields have been taken, -1 a manual index was seen. That
        // lets both branches refuse a mix. Named fields leave it alone and combine with either
        // mode.
        if (field_name == field_name_top) {
            if (*arg_i < 0) {
                vl_raise_ValueError(
                    VL_ERROR_TEXT("can't switch from manual field specification to automatic field numbering"));
            }
            // args[0] is the format itself and n_args counts it, so field i is args[i + 1]. A call
            // with two values has n_args = 3, which makes 1 the last valid index.
            if (size_t(*arg_i) + 1 >= n_args) {
                vl_raise_IndexError_varg(VL_ERROR_TEXT("%q index out of range"), VL_QSTR_tuple);
            }
            arg = args[*arg_i + 1];
            (*arg_i)++;
        } else if (*field_name >= '0' && *field_name <= '9') {
            if (*arg_i > 0) {
                vl_raise_ValueError(
                    VL_ERROR_TEXT("can't switch from automatic field numbering to manual field specification"));
            }
            int index;
            const char *after = str_to_int(field_name, field_name_top, &index);
            // Something after the digits, as in "0.x" or "0[1]", asks for an attribute or item of
            // the argument, which is not supported here.
            if (after < field_name_top) {
                vl_raise_NotImplementedError(VL_ERROR_TEXT("attributes not supported"));
            }
            if (size_t(index) + 1 >= n_args) {
                vl_raise_IndexError_varg(VL_ERROR_TEXT("%q index out of range"), VL_QSTR_tuple);
            }
            arg = args[index + 1];
            *arg_i = -1;
        } else {
            const char *name_top = field_name;
            while (name_top < field_name_top && *name_top != '.' && *name_top != '[') {
                name_top++;
            }
            if (name_top < field_name_top) {
                vl_raise_NotImplementedError(VL_ERROR_TEXT("attributes not supported"));
            }
            // The name is interned to form the lookup key, and the same handle becomes the
            // KeyError's value. A null kwargs is treated like a map without the name.
            vl_obj_t key = vl_obj_new_qstr(qstr_from_strn(field_name, size_t(name_top - field_name)));
            vl_map_elem_t *e = kwargs == nullptr ? nullptr : vl_map_lookup(kwargs, key, VL_MAP_LOOKUP);
            if (e == nullptr) {
                vl_raise_KeyError(key);
            }
            arg = e->value;
        }

        // With neither conversion nor format, the value's str form goes straight into result with
        // no temporary text.
        if (field_format == nullptr && conversion == 0) {
            vl_obj_print_helper(&print, arg, PRINT_STR);
            continue;
        }
        // After a conversion the argument is a str, and everything later sees it as text: 12 under
        // "{!s:5}" is left-aligned as "12   ", and the code 'd' would be refused. The new str
        // takes over conv's buffer, so conv is not cleared here.
        if (conversion != 0) {
            vstr_t conv;
            vl_print_t conv_print;
            vstr_init_print(&conv, 16, &conv_print);
            vl_obj_print_helper(&conv_print, arg, conversion == 'r' ? PRINT_REPR : PRINT_STR);
            arg = vl_obj_new_str_from_vstr(&conv);
        }
        if (field_format == nullptr) {
            size_t len;
            const char *d = vl_obj_str_get_data(arg, &len);
            vstr_add_strn(result, d, len);
            continue;
        }

        // Expand replacement fields inside the field's format first; a format without
        // braces expands to itself.
        vstr_t field_format_vstr;
        // Sets up an empty vstr without memory, so the vstr_clear calls further down can run
        // whether or not the format had to be expanded.
        vstr_init_fixed_buf(&field_format_vstr, 0, nullptr);
        const char *s = field_format;
        const char *stop = field_format_top;
        if (memchr(field_format, '{', size_t(field_format_top - field_format)) != nullptr ||
            memchr(field_format, '}', size_t(field_format_top - field_format)) != nullptr) {
            vstr_init(&field_format_vstr, 16);
            // The expansion is recursive and its depth follows the nesting in the format text, so
            // the C stack is checked before each further level.
            vl_cstack_check();
            // The nested call shares arg_i and the arguments. Since the outer value was fetched
            // first, "{:{}}" applied to 7 and 5 takes 7 as the value and 5 as the width, giving "
            // 7".
            vl_obj_str_format_helper(&field_format_vstr, field_format, field_format_top, arg_i, n_args, args, kwargs);
            s = field_format_vstr.buf;
            stop = field_format_vstr.buf + field_format_vstr.len;
        }

        // The parts are read in a fixed order: fill and alignment, sign, '#', '0', width,
        // separator, precision, type. Zero or -1 marks a part as absent. "*^+10,.2f" yields fill
        // '*', align '^', sign '+', width 10, separator ',', precision 2 and type 'f'.
        char fill = 0;
        char align = 0;
        char sign = 0;
        unsigned flags = 0;
        int width = -1;
        int precision = -1;
        char type = 0;
        if (s < stop && static_cast<uint8_t>(*s) >= 0x80) {
            // Only a one-byte fill character is supported.
            raise_invalid_format();
        }
        // The second character is tested first, so an alignment character can also serve as fill:
        // "<>5" means fill '<' and align '>'. Testing the first one first would take '<' as the
        // alignment and leave ">5" unparsed.
        if (stop - s >= 2 && is_align(s[1])) {
            fill = s[0];
            align = s[1];
            s += 2;
        } else if (s < stop && is_align(s[0])) {
            align = *s++;
        }
        if (s < stop && (*s == '+' || *s == '-' || *s == ' ')) {
            if (*s == '+') {
                flags |= PF_FLAG_SHOW_SIGN;
            } else if (*s == ' ') {
                flags |= PF_FLAG_SPACE_SIGN;
            }
            sign = *s++;
        }
        if (s < stop && *s == '#') {
            flags |= PF_FLAG_SHOW_PREFIX;
            s++;
        }
        // The '0' is not consumed: it is also the first digit of the width, so "05" gives width 5.
        // An explicit fill or alignment wins. For a text only the fill changes, and "ab" under
        // "05" becomes "ab000".
        if (s < stop && *s == '0') {
            if (align == 0 && arg_looks_numeric(arg)) {
                align = '=';
            }
            if (fill == 0) {
                fill = '0';
            }
        }
        if (s < stop && *s >= '0' && *s <= '9') {
            s = str_to_int(s, stop, &width);
        }
        if (s < stop && (*s == ',' || *s == '_')) {
            flags |= unsigned(uint8_t(*s)) << PF_FLAG_SEP_POS;
            s++;
        }
        if (s < stop && *s == '.') {
            s++;
            // At least one digit must follow the point, unlike in the % language, where a bare
            // point means precision 0.
            if (s >= stop || *s < '0' || *s > '9') {
                vstr_clear(&field_format_vstr);
                raise_invalid_format();
            }
            s = str_to_int(s, stop, &precision);
        }
        if (s < stop && strchr("bcdeEfFgGnosxX%", *s) != nullptr) {
            type = *s++;
        }
        // s and stop may point into field_format_vstr, so the buffer is released only once parsing
        // is over; the parsed parts have been copied into locals by then. Any character left
        // unread makes the format invalid.
        const bool leftover = s < stop;
        vstr_clear(&field_format_vstr);
        if (leftover) {
            raise_invalid_format();
        }

        if (fill == 0) {
            fill = ' ';
        }
        if (sign != 0) {
            if (type == 's') {
                vl_raise_ValueError(VL_ERROR_TEXT("sign not allowed in string format specifier"));
            }
            if (type == 'c') {
                vl_raise_ValueError(VL_ERROR_TEXT("sign not allowed with integer format specifier 'c'"));
            }
        }
        // Numbers go to the right and other values to the left by default. '>' sets no flag in the
        // switch that follows, as right alignment is what the printer does without one.
        if (align == 0) {
            align = arg_looks_numeric(arg) ? '>' : '<';
        }
        switch (align) {
            case '<':
                flags |= PF_FLAG_LEFT_ADJUST;
                break;
            case '=':
                flags |= PF_FLAG_PAD_AFTER_SIGN;
                break;
            case '^':
                flags |= PF_FLAG_CENTER_ADJUST;
                break;
            default:
                break;
        }

        // In these switches continue moves on to the next piece of the format string, while break
        // leaves the switch and falls through to the code after it. The codes e, f, g and % use
        // that to turn an integer into a float for the next block.
        if (arg_looks_integer(arg)) {
            switch (type) {
                case 'b':
                    format_int(&print, arg, 2, 'a', flags, fill, width);
                    continue;
                case 'c': {
                    vstr_t ch;
                    vstr_init(&ch, 4);
                    const vl_int_t v = vl_obj_get_int(arg);
                    if (is_text) {
                        add_code_point(&ch, v);
                    } else {
                        vstr_add_byte(&ch, uint8_t(v));
                    }
                    print_padded_text(&print, ch.buf, ch.len, is_text, flags, fill, width);
                    vstr_clear(&ch);
                    continue;
                }
                case 0:
                case 'd':
                case 'n':
                    format_int(&print, arg, 10, 'a', flags, fill, width);
                    continue;
                case 'o':
                    // The letter makes the octal prefix two characters long, like those of the
                    // other bases. emit_number skips two characters for a prefix and would
                    // otherwise take a digit for part of it.
                    if (flags & PF_FLAG_SHOW_PREFIX) {
                        flags |= PF_FLAG_SHOW_OCTAL_LETTER;
                    }
                    format_int(&print, arg, 8, 'a', flags, fill, width);
                    continue;
                case 'X':
                case 'x':
                    // Turns the code letter into the letter the hex digits start from: 'X' - 'A'
                    // is 23, so 'x' (120) gives 97, which is 'a', and 'X' gives 'A'.
                    format_int(&print, arg, 16, type - ('X' - 'A'), flags, fill, width);
                    continue;
                case 'e':
                case 'E':
                case 'f':
                case 'F':
                case 'g':
                case 'G':
                case '%':
                    arg = vl_obj_new_float(vl_obj_get_float(arg));
                    break;
                default:
                    raise_unknown_code(type, arg);
            }
        }

        if (arg_looks_float(arg)) {
            vl_float_t f = vl_obj_get_float(arg);
            switch (type) {
                case 0:
                    // Without a precision like str(): a whole number keeps its ".0".
                    if (precision < 0) {
                        flags |= PF_FLAG_ADD_DOT_ZERO;
                    }
                    type = 'g';
                    break;
                case 'n':
                    type = 'g';
                    break;
                // The value is scaled here and the sign '%' is requested by flag, so it is part of
                // the number's text and counts toward the width. With the default precision below,
                // 0.25 becomes "25.000000%".
                case '%':
                    flags |= PF_FLAG_ADD_PERCENT;
                    f *= 100.0f;
                    type = 'f';
                    break;
                case 'e':
                case 'E':
                case 'f':
                case 'F':
                case 'g':
                case 'G':
                    break;
                default:
                    raise_unknown_code(type, arg);
            }
            // The default of 6 decimals is for the fixed and exponent forms. For 'g' the negative
            // value is passed on, so vl_print_float can tell that no precision was given.
            if (precision < 0 && type != 'g' && type != 'G') {
                precision = 6;
            }
            format_float(&print, f, type, flags, fill, width, precision);
            continue;
        }

        // Anything else: its text.
        if (align == '=') {
            vl_raise_ValueError(VL_ERROR_TEXT("'=' alignment not allowed in string format specifier"));
        }
        if (type != 0 && type != 's') {
            raise_unknown_code(type, arg);
        }
        if (sign != 0) {
            vl_raise_ValueError(VL_ERROR_TEXT("sign not allowed in string format specifier"));
        }
        size_t len;
        // The value has to be a text from here on. Other objects can be given a width by
        // converting them first with !s or !r, which replaces the argument by a str.
        const char *d = vl_obj_str_get_data(arg, &len);
        const bool arg_is_text = vl_obj_is_str(arg);
        // The unit of the precision follows the argument, not the format string: characters for a
        // str, bytes otherwise. "aéb" with ".2" keeps "aé", which is 3 bytes.
        if (precision >= 0) {
            size_t cut = arg_is_text ? chars_to_bytes(reinterpret_cast<const uint8_t *>(d), len, size_t(precision))
                                     : size_t(precision);
            if (cut < len) {
                len = cut;
            }
        }
        print_padded_text(&print, d, len, arg_is_text, flags, fill, width);
    }
}

vl_obj_t vl_obj_str_format(size_t n_args, const vl_obj_t *args, vl_map_t *kwargs) {
    size_t len;
    const char *str = vl_obj_str_get_data(args[0], &len);
    const vl_obj_type_t *type = vl_obj_get_type(args[0]);
    int arg_i = 0;
    vstr_t vstr;
    // Room for the literal text plus a little; the buffer grows as fields are added. The resulting
    // object takes it over at the end, so there is no vstr_clear.
    vstr_init(&vstr, len + 16);
    vl_obj_str_format_helper(&vstr, str, str + len, &arg_i, n_args, args, kwargs);
    return vl_obj_new_str_type_from_vstr(type == &vl_type_str ? &vl_type_str : &vl_type_bytes, &vstr);
}

// ---- % ---------------------------------------------------------------------------------

vl_obj_t vl_obj_str_modulo_format(vl_obj_t pattern, vl_obj_t args_in) {
    size_t plen;
    // The type of pattern is not checked, so callers have to pass a str or bytes value. start is
    // kept because the error for an unsupported character reports its byte offset from there.
    const char *start = vl_obj_str_get_data_no_check(pattern, &plen);
    const char *str = start;
    const char *top = str + plen;
    const bool is_bytes = vl_obj_get_type(pattern) != &vl_type_str;

    size_t n_args = 1;
    const vl_obj_t *args = &args_in;
    vl_obj_t dict = VL_OBJ_NULL;
    // A tuple supplies its items as the arguments; any other value is a single argument, read
    // through the address of the parameter. A dict is both: "%s" prints it whole, while "%(key)s"
    // looks inside it.
    if (is_tuple_like(args_in)) {
        vl_obj_t *items;
        vl_obj_get_array(args_in, &n_args, &items);
        args = items;
    } else if (vl_obj_is_dict_or_ordereddict(args_in)) {
        dict = args_in;
    }

    vstr_t vstr;
    vstr_init(&vstr, plen + 16);
    vl_print_t print;
    init_printer(&print, &vstr);
    size_t arg_i = 0;

    while (str < top) {
        if (*str != '%') {
            const char *run = str;
            while (str < top && *str != '%') {
                str++;
            }
            vstr_add_strn(&vstr, run, size_t(str - run));
            continue;
        }
        const char *conv_start = str;
        (void)conv_start;
        if (++str >= top) {
            raise_incomplete();
        }
        if (*str == '%') {
            vstr_add_byte(&vstr, '%');
            str++;
            continue;
        }
        vl_obj_t arg = VL_OBJ_NULL;
        if (*str == '(') {
            // A key needs a dict on the right side. The value is fetched at once, before flags and
            // width are parsed, so the later step that takes the next argument is skipped for this
            // conversion.
            if (dict == VL_OBJ_NULL) {
                vl_raise_TypeError(VL_ERROR_TEXT("format needs a dict"));
            }
            const char *key = ++str;
            while (str < top && *str != ')') {
                str++;
            }
            if (str >= top) {
                vl_raise_ValueError(VL_ERROR_TEXT("incomplete format key"));
            }
            vl_obj_t k = vl_obj_new_qstr(qstr_from_strn(key, size_t(str - key)));
            arg = vl_obj_dict_get(dict, k);
            str++;
            // Marks the dict, the sole positional argument, as used. A conversion without a key,
            // or a '*', after a keyed one then fails for lack of arguments: "%(a)s %s" raises the
            // error.
            arg_i = 1;
        }
        unsigned flags = 0;
        char fill = ' ';
        bool done = false;
        // Flags may come in any order and repeat. The default case sets done and continues past
        // the str++, so the first character that is no flag stays in place for the width.
        while (!done && str < top) {
            switch (*str) {
                case ' ':
                    flags |= PF_FLAG_SPACE_SIGN;
                    break;
                case '#':
                    flags |= PF_FLAG_SHOW_PREFIX;
                    break;
                case '+':
                    flags |= PF_FLAG_SHOW_SIGN;
                    break;
                case '-':
                    flags |= PF_FLAG_LEFT_ADJUST;
                    break;
                case '0':
                    flags |= PF_FLAG_PAD_AFTER_SIGN;
                    fill = '0';
                    break;
                default:
                    done = true;
                    continue;
            }
            str++;
        }
        int width = 0;
        if (str < top) {
            // '*' takes the width from the arguments, ahead of the precision and the value. A
            // negative one means left adjustment: "%*d" with (-5, 3) gives "3    ". Widths above
            // the int range are limited to its maximum.
            if (*str == '*') {
                if (arg_i >= n_args) {
                    raise_needs_more();
                }
                vl_int_t w = vl_obj_get_int(args[arg_i++]);
                if (w < 0) {
                    flags |= PF_FLAG_LEFT_ADJUST;
                    w = -w;
                }
                width = w > 0x7fffffff ? 0x7fffffff : int(w);
                str++;
            } else {
                str = str_to_int(str, top, &width);
            }
        }
        int prec = -1;
        if (str < top && *str == '.') {
            if (++str < top) {
                if (*str == '*') {
                    if (arg_i >= n_args) {
                        raise_needs_more();
                    }
                    vl_int_t p = vl_obj_get_int(args[arg_i++]);
                    // A negative precision taken from the arguments counts as 0, not as absent; -1
                    // is kept for a conversion without a point.
                    prec = p < 0 ? 0 : (p > 0x7fffffff ? 0x7fffffff : int(p));
                    str++;
                } else {
                    str = str_to_int(str, top, &prec);
                }
            }
        }
        if (str >= top) {
            raise_incomplete();
        }
        // Done after the width because a negative '*' width can set the flag too. The '-' beats
        // the '0' wherever each appears: "%-05d" of 3 gives "3    ".
        if (flags & PF_FLAG_LEFT_ADJUST) {
            // Left-adjusted numbers are padded with spaces after them.
            fill = ' ';
            flags &= ~PF_FLAG_PAD_AFTER_SIGN;
        }
        if (arg == VL_OBJ_NULL) {
            if (arg_i >= n_args) {
                raise_needs_more();
            }
            arg = args[arg_i++];
        }
        const char c = *str;
        switch (c) {
            case 'c': {
                vstr_t ch;
                vstr_init(&ch, 4);
                if (vl_obj_is_str_or_bytes(arg)) {
                    size_t len;
                    const char *d = vl_obj_str_get_data_no_check(arg, &len);
                    // Exactly one unit is required. In a str format a str argument qualifies when
                    // its first character spans the whole text, so "é" with its 2 bytes passes,
                    // while "ab" and the empty string are refused. Otherwise the length must be
                    // one byte.
                    const bool one = is_bytes || !vl_obj_is_str(arg)
                                         ? len == 1
                                         : (len > 0 && chars_to_bytes(reinterpret_cast<const uint8_t *>(d), len, 1) == len);
                    if (!one) {
                        vstr_clear(&ch);
                        vl_raise_TypeError(VL_ERROR_TEXT("%%c needs int or char"));
                    }
                    vstr_add_strn(&ch, d, len);
                } else if (arg_looks_integer(arg)) {
                    const vl_int_t v = vl_obj_get_int(arg);
                    if (is_bytes) {
                        vstr_add_byte(&ch, uint8_t(v));
                    } else {
                        add_code_point(&ch, v);
                    }
                } else {
                    vstr_clear(&ch);
                    vl_raise_TypeError(VL_ERROR_TEXT("%%c needs int or char"));
                }
                // Of the flags only left adjustment is passed on, and the fill is a space, so a
                // '0' flag doesn't zero-fill a character.
                print_padded_text(&print, ch.buf, ch.len, !is_bytes, flags & PF_FLAG_LEFT_ADJUST, ' ', width);
                vstr_clear(&ch);
                break;
            }
            case 'd':
            case 'i':
            case 'u':
                // A float is turned into an int first, since the integer printer prints in a
                // whole-number base: 3.7 prints as 3.
                if (arg_looks_float(arg)) {
                    arg = vl_obj_new_int_from_float(vl_obj_get_float(arg));
                }
                vl_print_vl_int(&print, arg, 10, 'a', flags, fill, width, prec);
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
                vl_print_float(&print, vl_obj_get_float(arg), c, flags, fill, width, prec < 0 ? 6 : prec);
                break;
            case 'o':
                if (flags & PF_FLAG_SHOW_PREFIX) {
                    flags |= PF_FLAG_SHOW_OCTAL_LETTER;
                }
                vl_print_vl_int(&print, arg, 8, 'a', flags, fill, width, prec);
                break;
            case 'x':
            case 'X':
                vl_print_vl_int(&print, arg, 16, c - ('X' - 'A'), flags, fill, width, prec);
                break;
            case 'r':
            case 's': {
                vl_print_kind_t kind = c == 'r' ? PRINT_REPR : PRINT_STR;
                // A bytes value inserted into a bytes format contributes its plain content; with
                // PRINT_STR it would appear in its printed form, quotes included.
                if (c == 's' && is_bytes && vl_obj_is_type(arg, &vl_type_bytes)) {
                    kind = PRINT_RAW;
                }
                if (prec < 0 && width <= 0) {
                    // Nothing to cut or pad: straight into the result.
                    vl_obj_print_helper(&print, arg, kind);
                    break;
                }
                // Cutting and padding need the finished length, so the text is built on the side
                // first. "%5.2s" of "abc" is cut to "ab" and then padded to "   ab". The cut
                // counts bytes in a bytes format and characters in a str.
                vstr_t arg_vstr;
                vl_print_t arg_print;
                vstr_init_print(&arg_vstr, 16, &arg_print);
                vl_obj_print_helper(&arg_print, arg, kind);
                size_t len = arg_vstr.len;
                if (prec >= 0) {
                    size_t cut = is_bytes ? size_t(prec)
                                          : chars_to_bytes(reinterpret_cast<const uint8_t *>(arg_vstr.buf), len,
                                                           size_t(prec));
                    if (cut < len) {
                        len = cut;
                    }
                }
                print_padded_text(&print, arg_vstr.buf, len, !is_bytes, flags & PF_FLAG_LEFT_ADJUST, ' ', width);
                vstr_clear(&arg_vstr);
                break;
            }
            default: {
                const int index = int(str - start);
                const uint8_t b = static_cast<uint8_t>(c);
                if (b < 0x80) {
                    vl_raise_ValueError_varg(VL_ERROR_TEXT("unsupported format character '%c' (0x%x) at index %d"),
                                             c, unsigned(b), index);
                }
                if (is_bytes) {
                    // A byte that is no character on its own: shown escaped.
                    char esc[8];
                    snprintf(esc, sizeof esc, "\\x%02x", unsigned(b));
                    vl_raise_ValueError_varg(VL_ERROR_TEXT("unsupported format character '%s' (0x%x) at index %d"),
                                             esc, unsigned(b), index);
                }
                // A whole character in the message, never a part of one.
                const uint8_t *p = reinterpret_cast<const uint8_t *>(str);
                const size_t n = chars_to_bytes(p, size_t(top - str), 1);
                // Four bytes hold the longest UTF-8 character, and the fifth stays 0 to end the
                // string for '%s'. The copy is limited to 4 bytes whatever length chars_to_bytes
                // reports.
                char text[5] = {0, 0, 0, 0, 0};
                memcpy(text, str, n < 4 ? n : 4);
                vl_raise_ValueError_varg(VL_ERROR_TEXT("unsupported format character '%s' (0x%x) at index %d"), text,
                                         unsigned(utf8_get_char(p)), index);
            }
        }
        str++;
    }

    // Every positional argument has to be used: "abc" % 5 fails with arg_i 0 against n_args 1,
    // while an empty tuple passes with 0 against 0. A dict is exempt, since a format may use some
    // of its keys or none.
    if (dict == VL_OBJ_NULL && arg_i != n_args) {
        vstr_clear(&vstr);
        vl_raise_TypeError(VL_ERROR_TEXT("not all arguments converted during string formatting"));
    }
    return vl_obj_new_str_type_from_vstr(is_bytes ? &vl_type_bytes : &vl_type_str, &vstr);
}
