// Printers (an environment pointer and a function that writes bytes) and the formatted
// printing functions.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "py/message.h"
#include "py/vlconfig.h"

// The object handle (py/obj.h), repeated here so that this header stands alone.
typedef uintptr_t vl_obj_t;

typedef void (*vl_print_strn_t)(void *data, const char *str, size_t len);

struct vl_print_t {
    void *data;
    vl_print_strn_t print_strn;
};

enum vl_print_kind_t {
    PRINT_STR = 0,
    PRINT_REPR = 1,
    PRINT_EXC = 2,
    PRINT_JSON = 3,
    PRINT_RAW = 4,
    PRINT_EXC_SUBCLASS = 0x80,
};

// Formatting flags of the padded printing functions.
enum : unsigned {
    PF_FLAG_LEFT_ADJUST = 0x001,
    PF_FLAG_SHOW_SIGN = 0x002,
    PF_FLAG_SPACE_SIGN = 0x004,
    PF_FLAG_SHOW_PREFIX = 0x008,
    PF_FLAG_PAD_AFTER_SIGN = 0x010,
    PF_FLAG_CENTER_ADJUST = 0x020,
    PF_FLAG_ADD_PERCENT = 0x040,
    PF_FLAG_SHOW_OCTAL_LETTER = 0x080,
    PF_FLAG_ADD_DOT_ZERO = 0x100,
    PF_FLAG_SEP_POS = 9, // bits 9-16: digit-group separator character
};

// The console output (LF becomes CR LF) and Python's sys.stdout.
extern const vl_print_t vl_plat_print;
extern const vl_print_t vl_sys_stdout_print;

int vl_print_str(const vl_print_t *print, const char *str);
int vl_print_strn(const vl_print_t *print, const char *str, size_t len, unsigned flags, char fill, int width);
int vl_print_float(const vl_print_t *print, float f, char fmt, unsigned flags, char fill, int width, int prec);
// An integer object (small or big; other objects are converted to int first) in base 2,
// 8, 10 or 16. base_char is 'a' or 'A' for the letter case of digits and prefix.
int vl_print_vl_int(const vl_print_t *print, vl_obj_t x, int base, int base_char, unsigned flags, char fill,
                    int width, int prec);

int vl_printf(const vl_print_t *print, const char *fmt, ...);
int vl_vprintf(const vl_print_t *print, const char *fmt, va_list args);
int vl_cprintf(const vl_print_t *print, vl_rom_error_text_t compressed_fmt, ...);
int vl_vcprintf(const vl_print_t *print, vl_rom_error_text_t compressed_fmt, va_list args);
