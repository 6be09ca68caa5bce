// The `json` module: dumps/dump print in JSON mode (the types print themselves, with
// the separators of the printer extension); loads/load read one byte at a time with an
// explicit stack of open containers and the lenient rules (commas and colons carry no
// meaning; keys and values alternate inside an object).
#include <cmath>
#include <cstring>

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objarray.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objseq.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"
#include "py/stream.h"

namespace {

// ---- writing ---------------------------------------------------------------------------

enum { ARG_separators };
const vl_arg_t dump_allowed_args[] = {
    {VL_QSTR_separators, VL_ARG_OBJ | VL_ARG_KW_ONLY, vl_arg_val_t(VL_ROM_NONE)},
};

void separators_from(vl_obj_t seps, vl_print_ext_t *ext) {
    ext->item_separator = ", ";
    ext->key_separator = ": ";
    if (seps != vl_const_none) {
        size_t n;
        vl_obj_t *items;
        vl_obj_get_array(seps, &n, &items);
        vl_arg_validate_length(n, 2, VL_QSTR_separators);
        ext->item_separator = vl_obj_str_get_str(items[0]);
        ext->key_separator = vl_obj_str_get_str(items[1]);
    }
}

// Appends to the text buffer, growing it by a quarter of its length at a time: a large
// document is copied a few times, not once per append.
void dumps_strn(void *data, const char *str, size_t len) {
    vstr_t *vstr = static_cast<vstr_t *>(data);
    if (vstr->alloc - vstr->len < len) {
        size_t extra = vstr->len / 4;
        vstr_hint_size(vstr, extra > len ? extra : len);
    }
    vstr_add_strn(vstr, str, len);
}

vl_obj_t json_dumps(size_t n_args, const vl_obj_t *pos_args, vl_map_t *kw_args) {
    vl_arg_val_t args[1];
    vl_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 1, dump_allowed_args, args);
    vstr_t vstr;
    vl_print_ext_t print_ext;
    vstr_init(&vstr, 8);
    print_ext.base.data = &vstr;
    print_ext.base.print_strn = dumps_strn;
    separators_from(args[ARG_separators].u_obj, &print_ext);
    vl_obj_print_helper(&print_ext.base, pos_args[0], PRINT_JSON);
    return vl_obj_new_str_from_utf8_vstr(&vstr);
}
VL_DEFINE_CONST_FUN_OBJ_KW(json_dumps_obj, 1, json_dumps);

vl_obj_t json_dump(size_t n_args, const vl_obj_t *pos_args, vl_map_t *kw_args) {
    vl_arg_check_num(n_args, 0, 2, 2, false);
    vl_arg_val_t args[1];
    vl_arg_parse_all(n_args - 2, pos_args + 2, kw_args, 1, dump_allowed_args, args);
    vl_obj_t stream = pos_args[1];
    vl_get_stream_raise(stream, VL_STREAM_OP_WRITE);
    vl_print_ext_t print_ext;
    print_ext.base.data = VL_OBJ_TO_PTR(stream);
    print_ext.base.print_strn = vl_stream_write_adaptor;
    separators_from(args[ARG_separators].u_obj, &print_ext);
    vl_obj_print_helper(&print_ext.base, pos_args[0], PRINT_JSON);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_KW(json_dump_obj, 2, json_dump);

// ---- reading ---------------------------------------------------------------------------

// The byte source: a memory buffer (loads), a native stream or an object with readinto.
struct json_stream_t {
    // Memory.
    const uint8_t *mem;
    size_t mem_len;
    size_t mem_pos;
    // Streams.
    vl_obj_t stream_obj;
    const vl_stream_p_t *proto;
    vl_obj_t readinto_meth[3]; // method, self, the 64-byte bytearray
    uint8_t *chunk;
    size_t chunk_len;
    size_t chunk_pos;
    int errcode;
    uint8_t cur; // the current byte, 0 at the end of input
    bool eof;
};

constexpr size_t READINTO_CHUNK = 64;

void json_next(json_stream_t *s) {
    if (s->mem != nullptr) {
        s->eof = s->mem_pos >= s->mem_len;
        s->cur = s->eof ? 0 : s->mem[s->mem_pos++];
        return;
    }
    if (s->proto != nullptr) {
        uint8_t c;
        vl_uint_t n = s->proto->read(s->stream_obj, &c, 1, &s->errcode);
        if (n == VL_STREAM_ERROR) {
            vl_raise_OSError(s->errcode);
        }
        s->eof = n == 0;
        s->cur = s->eof ? 0 : c;
        return;
    }
    if (s->chunk_pos >= s->chunk_len) {
        vl_obj_t args[3] = {s->readinto_meth[0], s->readinto_meth[1], s->readinto_meth[2]};
        vl_obj_t r = vl_call_method_n_kw(1, 0, args);
        if (r == vl_const_none) {
            vl_raise_OSError(11); // would block
        }
        vl_int_t n = vl_obj_get_int(r);
        if (n <= 0) {
            s->eof = true;
            s->cur = 0;
            return;
        }
        vl_buffer_info_t info;
        vl_get_buffer_raise(s->readinto_meth[2], &info, VL_BUFFER_READ);
        s->chunk = static_cast<uint8_t *>(info.buf);
        s->chunk_len = size_t(n) < info.len ? size_t(n) : info.len;
        s->chunk_pos = 0;
    }
    s->eof = false;
    s->cur = s->chunk[s->chunk_pos++];
}

VL_NORETURN void json_fail() {
    vl_raise_ValueError(VL_ERROR_TEXT("syntax error in JSON"));
}

inline bool is_ws(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c |= 0x20;
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Four hex digits after "\u" (the current byte is the 'u').
uint32_t read_hex4(json_stream_t *s) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) {
        json_next(s);
        int d = hex_value(s->cur);
        if (d < 0) {
            json_fail();
        }
        v = (v << 4) | uint32_t(d);
    }
    return v;
}

// A string; the current byte is the opening quote. Returns with the byte after the
// closing quote current. Keys are looked up among the interned strings (a key the
// firmware knows becomes its interned handle); other texts are plain str objects.
vl_obj_t read_string(json_stream_t *s, vstr_t *vstr, bool is_key) {
    vstr_reset(vstr);
    for (;;) {
        json_next(s);
        uint8_t c = s->cur;
        if (s->eof) {
            json_fail(); // unterminated
        }
        if (c == '"') {
            break;
        }
        if (c == '\\') {
            json_next(s);
            switch (s->cur) {
                case 'b':
                    c = '\b';
                    break;
                case 'f':
                    c = '\f';
                    break;
                case 'n':
                    c = '\n';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case 't':
                    c = '\t';
                    break;
                case 'u': {
                    uint32_t cp = read_hex4(s);
                    if (cp >= 0xd800 && cp <= 0xdbff) {
                        // A surrogate pair stands for one code point; a lone surrogate has
                        // no UTF-8 form and is refused.
                        json_next(s);
                        if (s->cur != '\\') {
                            json_fail();
                        }
                        json_next(s);
                        if (s->cur != 'u') {
                            json_fail();
                        }
                        uint32_t lo = read_hex4(s);
                        if (lo < 0xdc00 || lo > 0xdfff) {
                            json_fail();
                        }
                        cp = 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00);
                    } else if (cp >= 0xdc00 && cp <= 0xdfff) {
                        json_fail();
                    }
                    vstr_add_char(vstr, cp);
                    continue;
                }
                default:
                    if (s->eof) {
                        json_fail();
                    }
                    c = s->cur; // \" \\ \/ and any other escaped byte
                    break;
            }
        }
        vstr_add_byte(vstr, c);
    }
    json_next(s);
    // Text from bytes must be valid UTF-8 (UnicodeError otherwise).
    if (!utf8_check(reinterpret_cast<const uint8_t *>(vstr->buf), vstr->len)) {
        vl_raise_msg(&vl_type_UnicodeError, nullptr);
    }
    if (is_key) {
        return vl_obj_new_str(vstr->buf, vstr->len);
    }
    return vl_obj_new_str_copy(&vl_type_str, reinterpret_cast<const uint8_t *>(vstr->buf), vstr->len);
}

void expect_word(json_stream_t *s, const char *rest);

// A number; the current byte is its first ('-' or a digit). "-Infinity" is one too.
vl_obj_t read_number(json_stream_t *s, vstr_t *vstr) {
    vstr_reset(vstr);
    bool is_float = false;
    for (;;) {
        uint8_t c = s->cur;
        if ((c >= '0' && c <= '9') || c == '+' || c == '-') {
        } else if (c == '.' || c == 'e' || c == 'E') {
            is_float = true;
        } else {
            break;
        }
        vstr_add_byte(vstr, c);
        json_next(s);
    }
    if (vstr->len == 1 && vstr->buf[0] == '-' && s->cur == 'I') {
        expect_word(s, "nfinity");
        return vl_obj_new_float(-INFINITY);
    }
    // -?digits(.digits*)?([eE][+-]?digits)?
    const char *p = vstr->buf, *end = vstr->buf + vstr->len;
    if (p < end && *p == '-') {
        p++;
    }
    const char *digits = p;
    while (p < end && *p >= '0' && *p <= '9') {
        p++;
    }
    if (p == digits) {
        json_fail();
    }
    if (p < end && *p == '.') {
        p++;
        while (p < end && *p >= '0' && *p <= '9') {
            p++;
        }
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        p++;
        if (p < end && (*p == '+' || *p == '-')) {
            p++;
        }
        const char *exp_digits = p;
        while (p < end && *p >= '0' && *p <= '9') {
            p++;
        }
        if (p == exp_digits) {
            json_fail();
        }
    }
    if (p != end) {
        json_fail();
    }
    if (is_float) {
        return vl_parse_num_decimal(vstr->buf, vstr->len, false, false, nullptr);
    }
    return vl_parse_num_integer(vstr->buf, vstr->len, 10, nullptr);
}

void expect_word(json_stream_t *s, const char *rest) {
    for (; *rest; rest++) {
        json_next(s);
        if (s->cur != uint8_t(*rest)) {
            json_fail();
        }
    }
    json_next(s);
}

// Reads the first complete value. The current byte on return follows the value.
vl_obj_t json_read(json_stream_t *s) {
    vstr_t vstr;
    vstr_init(&vstr, 8);
    vl_obj_t stack = VL_OBJ_NULL;      // list of the enclosing open containers
    vl_obj_t stack_top = VL_OBJ_NULL;  // the innermost open container
    bool top_is_list = false;
    vl_obj_t stack_key = VL_OBJ_NULL;  // a key waiting for its value
    json_next(s);
    for (;;) {
        const uint8_t c = s->cur;
        if (s->eof) {
            json_fail(); // nothing read, or a container still open
        }
        vl_obj_t next = VL_OBJ_NULL;
        bool enter = false;
        switch (c) {
            case ',':
            case ':':
            case ' ':
            case '\t':
            case '\n':
            case '\r':
                json_next(s);
                continue;
            case '"':
                next = read_string(s, &vstr, stack_top != VL_OBJ_NULL && !top_is_list && stack_key == VL_OBJ_NULL);
                break;
            case '-':
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                next = read_number(s, &vstr);
                break;
            case 't':
                expect_word(s, "rue");
                next = vl_const_true;
                break;
            case 'f':
                expect_word(s, "alse");
                next = vl_const_false;
                break;
            case 'n':
                expect_word(s, "ull");
                next = vl_const_none;
                break;
            case 'N':
                expect_word(s, "aN");
                next = vl_obj_new_float(NAN);
                break;
            case 'I':
                expect_word(s, "nfinity");
                next = vl_obj_new_float(INFINITY);
                break;
            case '[':
                next = vl_obj_new_list(0, nullptr);
                enter = true;
                json_next(s);
                break;
            case '{':
                next = vl_obj_new_dict(0);
                enter = true;
                json_next(s);
                break;
            case ']':
            case '}': {
                if (stack_top == VL_OBJ_NULL || stack_key != VL_OBJ_NULL) {
                    json_fail(); // nothing open, or a key without its value
                }
                json_next(s);
                size_t depth;
                vl_obj_t *items;
                vl_obj_get_array(stack == VL_OBJ_NULL ? vl_const_empty_tuple : stack, &depth, &items);
                if (depth == 0) {
                    vstr_clear(&vstr);
                    return stack_top; // the top-level container is complete
                }
                stack_top = vl_obj_list_pop_index(stack, depth - 1);
                top_is_list = vl_obj_is_type(stack_top, &vl_type_list);
                continue;
            }
            default:
                json_fail();
        }
        if (stack_top == VL_OBJ_NULL) {
            if (!enter) {
                vstr_clear(&vstr);
                return next; // a scalar at the top level
            }
            stack_top = next;
            top_is_list = c == '[';
            continue;
        }
        if (top_is_list) {
            vl_obj_list_append(stack_top, next);
        } else if (stack_key == VL_OBJ_NULL) {
            if (enter) {
                json_fail(); // a container needs a key
            }
            stack_key = next;
        } else {
            vl_obj_dict_store(stack_top, stack_key, next);
            stack_key = VL_OBJ_NULL;
        }
        if (enter) {
            if (stack == VL_OBJ_NULL) {
                stack = vl_obj_new_list(1, &stack_top);
            } else {
                vl_obj_list_append(stack, stack_top);
            }
            stack_top = next;
            top_is_list = c == '[';
        }
    }
}

void stream_init(json_stream_t *s) {
    memset(s, 0, sizeof *s);
}

vl_obj_t json_load(vl_obj_t stream_obj) {
    json_stream_t s;
    stream_init(&s);
    s.stream_obj = stream_obj;
    s.proto = vl_get_stream(stream_obj);
    if (s.proto != nullptr && s.proto->read == nullptr) {
        s.proto = nullptr;
    }
    if (s.proto == nullptr) {
        // Any object with readinto: 64 bytes at a time through a bytearray.
        vl_load_method(stream_obj, VL_QSTR_readinto, s.readinto_meth);
        s.readinto_meth[2] = vl_obj_new_bytearray(READINTO_CHUNK, nullptr);
    }
    return json_read(&s);
}
VL_DEFINE_CONST_FUN_OBJ_1(json_load_obj, json_load);

vl_obj_t json_loads(vl_obj_t obj) {
    vl_buffer_info_t info;
    const uint8_t *data;
    size_t len;
    if (vl_obj_is_str_or_bytes(obj)) {
        data = reinterpret_cast<const uint8_t *>(vl_obj_str_get_data_no_check(obj, &len));
    } else {
        vl_get_buffer_raise(obj, &info, VL_BUFFER_READ);
        data = static_cast<const uint8_t *>(info.buf);
        len = info.len;
    }
    json_stream_t s;
    stream_init(&s);
    s.mem = data;
    s.mem_len = len;
    vl_obj_t result = json_read(&s);
    // Only white space may follow the value.
    for (;;) {
        if (s.eof) {
            break;
        }
        if (!is_ws(s.cur)) {
            json_fail();
        }
        json_next(&s);
    }
    __asm__ volatile("" : : "r"(obj) : "memory"); // the text stays alive while it is read
    return result;
}
VL_DEFINE_CONST_FUN_OBJ_1(json_loads_obj, json_loads);

const vl_rom_map_elem_t json_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_json)},
    {VL_ROM_QSTR(VL_QSTR_dump), VL_ROM_PTR(&json_dump_obj)},
    {VL_ROM_QSTR(VL_QSTR_dumps), VL_ROM_PTR(&json_dumps_obj)},
    {VL_ROM_QSTR(VL_QSTR_load), VL_ROM_PTR(&json_load_obj)},
    {VL_ROM_QSTR(VL_QSTR_loads), VL_ROM_PTR(&json_loads_obj)},
};
VL_DEFINE_CONST_DICT(json_module_globals, json_module_globals_table);

} // namespace

extern const vl_obj_module_t vl_module_json;
VL_DEFINE_CONST_MODULE(vl_module_json, json_module_globals);
