// Printers and formatted printing.
#include "py/print.h"

#include <cstdint>
#include <cstring>

#include "py/formatfloat.h"
#include "py/misc.h"
#include "py/qstr.h"
#include "supervisor/shared/serial.h"

namespace {

// Sends text to whatever output a vl_print_t stands for, through its `print_strn` callback and
// `data` pointer. vl_vprintf walks the format, copies plain text and passes conversions to
// print_int, vl_print_float or vl_print_strn. Numbers are built in small stack buffers and then
// take the same route as text: vl_print_strn works out the padding and print_pad writes it. The
// compressed variant expands its format on the stack first. The printing functions return the
// number of characters written, which their callers add up.
void plat_print_strn(void *, const char *str, size_t len) {
    vl_hal_stdout_tx_strn_cooked(str, len);
}

constexpr char kSpaces[] = "                "; // 16
constexpr char kZeros[] = "0000000000000000";  // 16

int print_pad(const vl_print_t *print, int pad, char fill, char sep, int width) {
    if (pad <= 0) {
        return 0;
    }
    int written = 0;
    if (fill == '0' && sep != 0) {
        // Groups of 4 digits for '_', of 3 for ',': the separator falls where it does in
        // the digits, counted from the right end of the whole field.
        const int pattern = sep == '_' ? 5 : 4;
        char chunk[5];
        int n = 0;
        // `p` is a position counted from the right end of the field. For "1,234" in width 9, four
        // characters are due: positions 9 to 6 give "0,00", and the whole field reads "0,001,234".
        for (int p = width; p > width - pad; p--) {
            chunk[n++] = (p % pattern == 0) ? sep : '0';
            if (n == pattern) {
                print->print_strn(print->data, chunk, size_t(n));
                written += n;
                n = 0;
            }
        }
        if (n > 0) {
            print->print_strn(print->data, chunk, size_t(n));
            written += n;
        }
        return written;
    }
    // A fill of 0 gives spaces. These fills go out in runs of up to 16, so 20 characters take two
    // calls.
    if (fill == 0 || fill == ' ' || fill == '0') {
        const char *run = fill == '0' ? kZeros : kSpaces;
        while (pad > 0) {
            const int n = pad < 16 ? pad : 16;
            print->print_strn(print->data, run, size_t(n));
            pad -= n;
            written += n;
        }
        return written;
    }
    while (pad-- > 0) {
        print->print_strn(print->data, &fill, 1);
        written++;
    }
    return written;
}

// Formats an unsigned value into the end of buf; returns the start.
char *format_unsigned(char *end, uint32_t v, unsigned base, bool upper) {
    // Digits come out lowest first, so they are written backwards from `end`, with no terminator.
    // The base must be at least 2 or the division never reaches 0. Zero is handled apart because
    // the loop would write nothing for it.
    char *p = end;
    if (v == 0) {
        *--p = '0';
        return p;
    }
    while (v != 0) {
        const unsigned d = v % base;
        v /= base;
        *--p = char(d < 10 ? '0' + d : (upper ? 'A' : 'a') + d - 10);
    }
    return p;
}

int print_int(const vl_print_t *print, uint32_t magnitude, bool negative, unsigned base, bool upper, unsigned flags,
              char fill, int width) {
    // Callers use base 10 or 16, which need at most 10 or 8 digits for 32 bits, leaving room for
    // the sign. Base 2 could need 32.
    char buf[16];
    char *end = buf + sizeof buf;
    char *digits = format_unsigned(end, magnitude, base, upper);
    char sign = 0;
    if (negative) {
        sign = '-';
    } else if (flags & PF_FLAG_SHOW_SIGN) {
        sign = '+';
    } else if (flags & PF_FLAG_SPACE_SIGN) {
        sign = ' ';
    }
    int written = 0;
    if (sign != 0) {
        // With zero fill the sign must come out before the padding and uses up one column: -42 in
        // width 5 gives "-" and then "0042". Otherwise it joins the digits, so spaces land before
        // it.
        if (flags & PF_FLAG_PAD_AFTER_SIGN) {
            print->print_strn(print->data, &sign, 1);
            written++;
            width--;
        } else {
            *--digits = sign;
        }
    }
    return written + vl_print_strn(print, digits, size_t(end - digits), flags, fill, width);
}

} // namespace

const vl_print_t vl_plat_print = {nullptr, plat_print_strn};
const vl_print_t vl_sys_stdout_print = {nullptr, plat_print_strn};

int vl_print_str(const vl_print_t *print, const char *str) {
    const size_t len = strlen(str);
    if (len > 0) {
        print->print_strn(print->data, str, len);
    }
    return int(len);
}

int vl_print_strn(const vl_print_t *print, const char *str, size_t len, unsigned flags, char fill, int width) {
    // Negative when the text is wider than the field; the text is then written whole, as the width
    // is only a minimum.
    int pad = width - int(len);
    const char sep = char((flags >> PF_FLAG_SEP_POS) & 0xff);
    if (pad > 0 && fill == '0' && sep != 0) {
        const int pattern = sep == '_' ? 5 : 4;
        // With ',' every fourth position from the right is a separator. "1,234" in width 8 would
        // start on one, so the field grows to 9 and `pad` from 3 to 4.
        if (width % pattern == 0) {
            // Never start the field with a separator.
            width++;
            pad++;
        }
    }
    int before = 0;
    int after = 0;
    if (pad > 0) {
        if (flags & PF_FLAG_LEFT_ADJUST) {
            after = pad;
        } else if (flags & PF_FLAG_CENTER_ADJUST) {
            before = pad / 2;
            after = pad - before;
        } else {
            before = pad;
        }
    }
    int written = print_pad(print, before, fill, sep, width);
    if (len > 0) {
        print->print_strn(print->data, str, len);
    }
    written += int(len);
    // Padding after the text never carries separators.
    written += print_pad(print, after, fill == '0' ? '0' : fill, 0, width);
    return written;
}

int vl_print_float(const vl_print_t *print, float f, char fmt, unsigned flags, char fill, int width, int prec) {
    char buf[40];
    char sign = 0;
    if (flags & PF_FLAG_SHOW_SIGN) {
        sign = '+';
    } else if (flags & PF_FLAG_SPACE_SIGN) {
        sign = ' ';
    }
    // The formatter is given 33 of the 40 bytes, which keeps room for the ".0", the percent sign
    // and the terminator appended below.
    int len = vl_format_float(f, buf, 33, fmt, prec, sign);
    char *s = buf;
    // A result that could be taken for an integer gets ".0", so "5" becomes "5.0". The letters in
    // the set leave exponents, "inf" and "nan" alone.
    if ((flags & PF_FLAG_ADD_DOT_ZERO) && strpbrk(buf, ".eEnN") == nullptr) {
        buf[len++] = '.';
        buf[len++] = '0';
        buf[len] = '\0';
    }
    if (flags & PF_FLAG_ADD_PERCENT) {
        buf[len++] = '%';
        buf[len] = '\0';
    }
    int written = 0;
    // As in print_int, the sign goes ahead of the padding: -1.5 in width 6 gives "-" and then
    // "001.5".
    if ((flags & PF_FLAG_PAD_AFTER_SIGN) && (*s == '-' || *s == '+' || *s == ' ')) {
        print->print_strn(print->data, s, 1);
        s++;
        len--;
        width--;
        written++;
    }
    return written + vl_print_strn(print, s, size_t(len), flags, fill, width);
}

int vl_printf(const vl_print_t *print, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vl_vprintf(print, fmt, ap);
    va_end(ap);
    return n;
}

int vl_vprintf(const vl_print_t *print, const char *fmt, va_list args) {
    int chrs = 0;
    for (;;) {
        // Copy plain text up to the next conversion.
        const char *f = fmt;
        while (*f != '\0' && *f != '%') {
            f++;
        }
        if (f > fmt) {
            print->print_strn(print->data, fmt, size_t(f - fmt));
            chrs += int(f - fmt);
            fmt = f;
        }
        if (*fmt == '\0') {
            break;
        }
        fmt++; // the '%'

        unsigned flags = 0;
        char fill = ' ';
        // Flags may come in any order. '0' sets both the fill and the sign-first rule, since the
        // zeros belong between sign and digits.
        for (;; fmt++) {
            if (*fmt == '-') {
                flags |= PF_FLAG_LEFT_ADJUST;
            } else if (*fmt == '+') {
                flags |= PF_FLAG_SHOW_SIGN;
            } else if (*fmt == ' ') {
                flags |= PF_FLAG_SPACE_SIGN;
            } else if (*fmt == '0') {
                flags |= PF_FLAG_PAD_AFTER_SIGN;
                fill = '0';
            } else {
                break;
            }
        }
        int width = 0;
        while (*fmt >= '0' && *fmt <= '9') {
            width = width * 10 + (*fmt++ - '0');
        }
        int prec = -1;
        if (*fmt == '.') {
            fmt++;
            if (*fmt == '*') {
                fmt++;
                prec = va_arg(args, int);
            } else {
                prec = 0;
                while (*fmt >= '0' && *fmt <= '9') {
                    prec = prec * 10 + (*fmt++ - '0');
                }
            }
            if (prec < 0) {
                prec = 0;
            }
        }
        // 'l' is skipped and does not change what is fetched: the integer conversions read an int
        // or unsigned, so the argument must have that width.
        if (*fmt == 'l') {
            fmt++;
        }
        // A format that ends inside a conversion stops here; reading on would pass the terminator.
        if (*fmt == '\0') {
            break;
        }
        switch (*fmt) {
            case 'b': {
                const char *t = va_arg(args, int) ? "true" : "false";
                chrs += vl_print_strn(print, t, strlen(t), flags, fill, width);
                break;
            }
            case 'c': {
                const char c = char(va_arg(args, int));
                chrs += vl_print_strn(print, &c, 1, flags, fill, width);
                break;
            }
            case 'q': {
                const qstr q = qstr(va_arg(args, unsigned));
                size_t len;
                const char *t = reinterpret_cast<const char *>(qstr_data(q, &len));
                if (prec >= 0 && size_t(prec) < len) {
                    len = size_t(prec);
                }
                chrs += vl_print_strn(print, t, len, flags, fill, width);
                break;
            }
            case 's': {
                const char *t = va_arg(args, const char *);
                if (t == nullptr) {
                    t = prec == 0 ? "" : "(null)";
                }
                // Measured before the precision is applied, so the text must be terminated even
                // when only part of it is printed.
                size_t len = strlen(t);
                if (prec >= 0 && size_t(prec) < len) {
                    len = size_t(prec);
                }
                chrs += vl_print_strn(print, t, len, flags, fill, width);
                break;
            }
            case 'S': {
                vl_rom_error_text_t msg = va_arg(args, vl_rom_error_text_t);
                const size_t need = (decompress_length(msg) + 7) & ~size_t(7);
                // Stack space from alloca is released only when vl_vprintf returns, so several 'S'
                // conversions in one format add up.
                char *buf = static_cast<char *>(__builtin_alloca(need));
                decompress(msg, buf);
                size_t len = strlen(buf);
                if (prec >= 0 && size_t(prec) < len) {
                    len = size_t(prec);
                }
                chrs += vl_print_strn(print, buf, len, flags, fill, width);
                break;
            }
            case 'd': {
                const int v = va_arg(args, int);
                // Negating as unsigned avoids signed overflow for the lowest int: -2147483648
                // gives the magnitude 2147483648.
                const uint32_t mag = v < 0 ? uint32_t(0) - uint32_t(v) : uint32_t(v);
                chrs += print_int(print, mag, v < 0, 10, false, flags, fill, width);
                break;
            }
            case 'u':
                chrs += print_int(print, va_arg(args, unsigned), false, 10, false, flags & ~(PF_FLAG_SHOW_SIGN | PF_FLAG_SPACE_SIGN), fill, width);
                break;
            case 'x':
            case 'X':
                chrs += print_int(print, va_arg(args, unsigned), false, 16, *fmt == 'X', flags & ~(PF_FLAG_SHOW_SIGN | PF_FLAG_SPACE_SIGN), fill, width);
                break;
            case 'p':
            case 'P': {
                const uintptr_t v = uintptr_t(va_arg(args, void *));
                chrs += vl_print_strn(print, "0x", 2, flags, fill, width);
                char buf[2 * sizeof(uintptr_t) + 1];
                char *end = buf + sizeof buf;
                char *p = end;
                uintptr_t x = v;
                // The test comes last so that a null pointer still produces one digit.
                do {
                    const unsigned d = unsigned(x & 0xf);
                    *--p = char(d < 10 ? '0' + d : (*fmt == 'P' ? 'A' : 'a') + d - 10);
                    x >>= 4;
                } while (x != 0);
                chrs += vl_print_strn(print, p, size_t(end - p), flags, fill, width);
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G': {
                // A float passed through `...` arrives as a double, so it must be fetched as one
                // and narrowed again.
                const double d = va_arg(args, double);
                chrs += vl_print_float(print, float(d), *fmt, flags, fill, width, prec);
                break;
            }
            case '%':
                print->print_strn(print->data, "%", 1);
                chrs++;
                break;
            // Only the conversion character is written, without its '%', and no argument is
            // fetched, so one passed for it would go to the next conversion.
            default:
                // Not used by the firmware: print it as it stands.
                print->print_strn(print->data, fmt, 1);
                chrs++;
                break;
        }
        fmt++;
    }
    return chrs;
}

int vl_cprintf(const vl_print_t *print, vl_rom_error_text_t compressed_fmt, ...) {
    va_list ap;
    va_start(ap, compressed_fmt);
    int n = vl_vcprintf(print, compressed_fmt, ap);
    va_end(ap);
    return n;
}

int vl_vcprintf(const vl_print_t *print, vl_rom_error_text_t compressed_fmt, va_list args) {
    const size_t need = (decompress_length(compressed_fmt) + 7) & ~size_t(7);
    char *fmt = static_cast<char *>(__builtin_alloca(need));
    // The expanded format lives in this function's frame and is gone once it returns, so nothing
    // may keep a pointer into it.
    decompress(compressed_fmt, fmt);
    return vl_vprintf(print, fmt, args);
}
