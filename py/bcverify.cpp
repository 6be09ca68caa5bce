// The bytecode verifier for code read from compiled module files: a damaged or crafted
// file must be refused, never run. Every read stays inside the function data.
//
// Checked: the signature and prelude decode inside the data and their counts are sane
// (arguments fit the frame, the frame and handler counts fit the frame record); the name
// indices of the prelude are in the string table; the line table is well formed; cell
// slots are frame slots; every instruction is defined and decodes inside the data, with
// no over-long operands; string, constant and child indices are in their tables; local
// slots are frame slots; small-integer constants fit a small integer; counts of values an
// instruction pops fit the frame; every jump lands on an instruction start of this
// function; and the last instruction cannot run past the end.
#include <cstring>

#include "py/bcformat.h"
#include "py/builtinimport.h"
#include "py/misc.h"

namespace {

struct cursor_t {
    const uint8_t *p;
    const uint8_t *end;
    bool ok;
};

uint8_t next_byte(cursor_t *c) {
    if (c->p >= c->end) {
        c->ok = false;
        return 0;
    }
    return *c->p++;
}

// A uint of at most VL_ENCODE_UINT_MAX_BYTES bytes whose value fits a word.
size_t next_uint(cursor_t *c) {
    size_t v = 0;
    for (size_t n = 0; n < VL_ENCODE_UINT_MAX_BYTES; n++) {
        uint8_t b = next_byte(c);
        if (!c->ok || v > (SIZE_MAX >> 7)) {
            c->ok = false;
            return 0;
        }
        v = (v << 7) | (b & 0x7f);
        if ((b & 0x80) == 0) {
            return v;
        }
    }
    c->ok = false;
    return 0;
}

// A sint (LOAD_CONST_SMALL_INT) whose value is a small integer.
bool next_small_int(cursor_t *c) {
    const uint8_t *start = c->p;
    int64_t num = 0;
    bool first = true;
    for (size_t n = 0; n < VL_ENCODE_UINT_MAX_BYTES + 1; n++) {
        uint8_t b = next_byte(c);
        if (!c->ok) {
            return false;
        }
        if (first) {
            num = (b & 0x40) ? -1 : 0;
            first = false;
        }
        num = num * 128 + (b & 0x7f);
        if (num > VL_SMALL_INT_MAX + int64_t(1) || num < VL_SMALL_INT_MIN - int64_t(128)) {
            return false;
        }
        if ((b & 0x80) == 0) {
            break;
        }
        if (n == VL_ENCODE_UINT_MAX_BYTES) {
            return false;
        }
    }
    // The VM decodes with its own routine: it must agree.
    const uint8_t *q = start;
    vl_int_t v = vl_decode_sint(&q);
    return q == c->p && num == v && vl_small_int_fits(v);
}

// Runs of continuation bytes of the signature and the prelude size are short.
bool run_fits(const uint8_t *p, const uint8_t *end, size_t max_bytes) {
    for (size_t n = 0; n < max_bytes; n++) {
        if (p + n >= end) {
            return false;
        }
        if ((p[n] & 0x80) == 0) {
            return true;
        }
    }
    return false;
}

bool is_terminator(uint8_t op) {
    return op == VL_BC_RETURN_VALUE || op == VL_BC_JUMP || op == VL_BC_RAISE_LAST || op == VL_BC_RAISE_OBJ ||
           op == VL_BC_RAISE_FROM;
}

} // namespace

bool vl_bc_verify(const uint8_t *fun_data, size_t len, size_t n_qstr, size_t n_obj, size_t n_children) {
    const uint8_t *const end = fun_data + len;
    if (len == 0 || !run_fits(fun_data, end, 8)) {
        return false;
    }
    vl_bytecode_sig_t sig;
    const uint8_t *p = vl_bc_decode_sig(fun_data, &sig);
    if (!run_fits(p, end, 8)) {
        return false;
    }
    size_t n_info;
    size_t n_cell;
    p = vl_bc_decode_prelude_size(p, &n_info, &n_cell);

    // The frame: n_state slots (16-bit count), handler entries (16-bit index).
    const size_t n_state = sig.n_state;
    if (n_state > 0xffff || sig.n_exc_stack > 0xffff) {
        return false;
    }
    size_t n_arg_slots = sig.n_pos_args + sig.n_kwonly_args;
    if (sig.scope_flags & VL_SCOPE_FLAG_VARARGS) {
        n_arg_slots++;
    }
    if (sig.scope_flags & VL_SCOPE_FLAG_VARKEYWORDS) {
        n_arg_slots++;
    }
    if (n_arg_slots > n_state || sig.n_def_pos_args > sig.n_pos_args) {
        return false;
    }

    // Source info: the name, the parameter names, the line table.
    if (n_info > size_t(end - p) || n_cell > size_t(end - p) - n_info) {
        return false;
    }
    cursor_t info = {p, p + n_info, true};
    if (next_uint(&info) >= n_qstr || !info.ok) {
        return false;
    }
    for (size_t i = 0; i < sig.n_pos_args + sig.n_kwonly_args; i++) {
        if (next_uint(&info) >= n_qstr || !info.ok) {
            return false;
        }
    }
    while (info.p < info.end) {
        uint8_t c = *info.p++;
        if ((c & 0x80) != 0) {
            if (info.p >= info.end) {
                return false;
            }
            info.p++;
        }
    }
    const uint8_t *cells = p + n_info;
    for (size_t i = 0; i < n_cell; i++) {
        if (cells[i] >= n_state) {
            return false;
        }
    }
    const uint8_t *const opcodes = cells + n_cell;
    if (opcodes >= end) {
        return false;
    }

    // Instructions: decode each, mark its start, check its operands.
    const size_t code_len = size_t(end - opcodes);
    uint8_t *starts = m_new0(uint8_t, (code_len + 7) / 8);
    bool ok = true;
    uint8_t last_op = 0;
    cursor_t c = {opcodes, end, true};
    while (ok && c.p < end) {
        const size_t at = size_t(c.p - opcodes);
        starts[at / 8] |= uint8_t(1u << (at % 8));
        const uint8_t op = next_byte(&c);
        last_op = op;
        if (!vl_bc_is_defined(op)) {
            ok = false;
            break;
        }
        switch (vl_bc_format(op)) {
            case VL_BC_FORMAT_QSTR:
                ok = next_uint(&c) < n_qstr && c.ok;
                break;
            case VL_BC_FORMAT_VAR_UINT: {
                if (op == VL_BC_LOAD_CONST_SMALL_INT) {
                    ok = next_small_int(&c);
                    break;
                }
                const size_t v = next_uint(&c);
                ok = c.ok;
                switch (op) {
                    case VL_BC_MAKE_FUNCTION:
                    case VL_BC_MAKE_FUNCTION_DEFARGS:
                    case VL_BC_MAKE_CLOSURE:
                    case VL_BC_MAKE_CLOSURE_DEFARGS:
                        ok = ok && v < n_children;
                        if (ok && (op == VL_BC_MAKE_CLOSURE || op == VL_BC_MAKE_CLOSURE_DEFARGS)) {
                            const uint8_t n_closed = next_byte(&c);
                            ok = c.ok && n_closed <= n_state;
                        }
                        break;
                    case VL_BC_LOAD_CONST_OBJ:
                        ok = ok && v < n_obj;
                        break;
                    case VL_BC_LOAD_FAST_N:
                    case VL_BC_STORE_FAST_N:
                    case VL_BC_DELETE_FAST:
                    case VL_BC_LOAD_DEREF:
                    case VL_BC_STORE_DEREF:
                    case VL_BC_DELETE_DEREF:
                        ok = ok && v < n_state;
                        break;
                    case VL_BC_CALL_FUNCTION:
                    case VL_BC_CALL_FUNCTION_VAR_KW:
                    case VL_BC_CALL_METHOD:
                    case VL_BC_CALL_METHOD_VAR_KW:
                        // n_pos in bits 0-7, n_kw in bits 8-15: what is popped fits the frame.
                        ok = ok && v <= 0xffff && (v & 0xff) + 2 * ((v >> 8) & 0xff) <= n_state;
                        break;
                    case VL_BC_UNPACK_EX:
                        ok = ok && v <= 0xffff && (v & 0xff) + ((v >> 8) & 0xff) + 1 <= n_state;
                        break;
                    case VL_BC_BUILD_SLICE:
                        ok = ok && (v == 2 || v == 3);
                        break;
                    case VL_BC_STORE_COMP:
                        ok = ok && (v & 3) != 3 && (v >> 2) <= n_state;
                        break;
                    default:
                        // Counts of values popped or pushed.
                        ok = ok && v <= n_state;
                        break;
                }
                break;
            }
            case VL_BC_FORMAT_OFFSET: {
                uint8_t b0 = next_byte(&c);
                size_t raw = b0;
                if (c.ok && (b0 & 0x80) != 0) {
                    raw = (b0 & 0x7f) | (size_t(next_byte(&c)) << 7);
                }
                ptrdiff_t offset = ptrdiff_t(raw);
                if (vl_bc_is_signed_jump(op)) {
                    offset -= (b0 & 0x80) != 0 ? 0x4000 : 0x40;
                }
                if (op == VL_BC_UNWIND_JUMP) {
                    next_byte(&c); // the count
                }
                ok = c.ok;
                if (ok) {
                    // The destination must lie inside the instructions; whether it is an
                    // instruction start is checked once all starts are known.
                    const ptrdiff_t target = (c.p - opcodes) + offset;
                    ok = target >= 0 && size_t(target) < code_len;
                }
                break;
            }
            default:
                if (op >= VL_BC_LOAD_FAST_MULTI && op < VL_BC_STORE_FAST_MULTI + VL_BC_STORE_FAST_MULTI_NUM) {
                    ok = size_t(op & 0x0f) < n_state;
                }
                break;
        }
        ok = ok && c.ok;
    }
    ok = ok && is_terminator(last_op);

    // Every jump lands on an instruction start.
    if (ok) {
        cursor_t j = {opcodes, end, true};
        while (ok && j.p < end) {
            vl_bc_insn_t insn;
            const uint8_t *next = vl_bc_decode_insn(j.p, &insn);
            if (insn.format == VL_BC_FORMAT_OFFSET) {
                const size_t t = size_t(insn.target - opcodes);
                ok = (starts[t / 8] & (1u << (t % 8))) != 0;
            }
            j.p = next;
        }
    }
    m_free(starts);
    return ok;
}
