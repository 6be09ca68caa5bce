// Printing integer objects (small or arbitrary precision) with sign, prefix, precision,
// padding and digit grouping: the integer conversions of % and format().
#include <cstring>

#include "py/misc.h"
#include "py/obj.h"
#include "py/objint.h"
#include "py/print.h"

namespace {

// Printing an empty string padded to width n makes the whole run fill; a zero or negative n prints
// nothing and counts as 0.
int print_pad_run(const vl_print_t *print, int n, char fill) {
    if (n <= 0) {
        return 0;
    }
    // No separator flags: the run is plain fill.
    return vl_print_strn(print, "", 0, 0, fill, n);
}

} // namespace

// Works out sign, prefix and digits separately, since padding may have to go between them, and
// returns the sum of the lengths of all parts. With zero fill and right adjustment the zeros go
// after the sign and prefix; otherwise the padding surrounds the whole number.
int vl_print_vl_int(const vl_print_t *print, vl_obj_t x, int base, int base_char, unsigned flags, char fill,
                    int width, int prec) {
    if (!vl_obj_is_int(x)) {
        x = vl_obj_new_int(vl_obj_get_int(x));
    }
    const bool right_adjust = (flags & (PF_FLAG_LEFT_ADJUST | PF_FLAG_CENTER_ADJUST)) == 0;
    // Here a precision acts as a minimum width, so one zero-padding step serves both.
    if (fill == '0' && right_adjust) {
        if (prec > width) {
            width = prec;
        }
        prec = 0;
    }

    char sign = 0;
    if (vl_obj_int_sign(x) < 0) {
        sign = '-';
    } else if (flags & PF_FLAG_SHOW_SIGN) {
        sign = '+';
    } else if (flags & PF_FLAG_SPACE_SIGN) {
        sign = ' ';
    }
    const bool upper = base_char == 'A';
    const char *prefix = "";
    if (flags & PF_FLAG_SHOW_PREFIX) {
        if (base == 2) {
            prefix = upper ? "0B" : "0b";
        } else if (base == 8) {
            prefix = (flags & PF_FLAG_SHOW_OCTAL_LETTER) ? (upper ? "0O" : "0o") : "0";
        } else if (base == 16) {
            prefix = upper ? "0X" : "0x";
        }
    }

    char stack_buf[48];
    char *buf = stack_buf;
    size_t buf_size = sizeof stack_buf;
    size_t fmt_size = 0;
    // Stays 0 when the caller packed no separator into the flags.
    const char comma = char((flags >> PF_FLAG_SEP_POS) & 0xff);
    // The formatter gets buf and buf_size by address so it can replace the stack buffer for long
    // numbers. Its result need not be the start of buf.
    char *digits = vl_obj_int_formatted(&buf, &buf_size, &fmt_size, x, base, nullptr, char(base_char), comma);
    // The sign is already held in sign, so a minus left here would be printed twice.
    if (*digits == '-') {
        digits++;
        fmt_size--;
    }

    const int head = (sign != 0 ? 1 : 0) + int(strlen(prefix));
    int written = 0;
    if (fill == '0' && right_adjust) {
        // Sign and prefix first; the zeros continue the digits (and their grouping).
        if (sign != 0) {
            print->print_strn(print->data, &sign, 1);
        }
        written = head;
        print->print_strn(print->data, prefix, strlen(prefix));
        // For -42 in width 6, head is 1 and the digits are padded to 5, giving -00042.
        written += vl_print_strn(print, digits, fmt_size, flags & ~(PF_FLAG_LEFT_ADJUST | PF_FLAG_CENTER_ADJUST),
                                 '0', width - head);
    } else {
        // For 255 in base 16 with prefix, precision 4 and width 10: head 2, zeros 2, body 6, pad
        // 4, so four fills precede 0x00ff.
        const int zeros = prec > int(fmt_size) ? prec - int(fmt_size) : 0;
        const int body = head + zeros + int(fmt_size);
        const int pad = width > body ? width - body : 0;
        int before = 0;
        int after = 0;
        if (flags & PF_FLAG_LEFT_ADJUST) {
            after = pad;
        } else if (flags & PF_FLAG_CENTER_ADJUST) {
            // An odd pad puts the extra fill after the number: 5 splits into 2 and 3.
            before = pad / 2;
            after = pad - before;
        } else {
            before = pad;
        }
        written += print_pad_run(print, before, fill);
        if (sign != 0) {
            print->print_strn(print->data, &sign, 1);
        }
        print->print_strn(print->data, prefix, strlen(prefix));
        written += head;
        written += print_pad_run(print, zeros, '0');
        print->print_strn(print->data, digits, fmt_size);
        written += int(fmt_size);
        written += print_pad_run(print, after, fill);
    }
    // A changed buf means a heap buffer, released by buf and not by digits, which may have moved
    // past the minus.
    if (buf != stack_buf) {
        m_del(char, buf, buf_size);
    }
    return written;
}
