// The byte layout of compiled code, and the helpers that read it.
//
// Variable-length unsigned integer (`uint`): 7-bit groups, most significant first; every
// byte but the last has bit 7 set. 0 is 0x00, 300 is 0x82 0x2c.
//
// Variable-length signed integer (`sint`, the operand of LOAD_CONST_SMALL_INT): the same
// groups; bit 6 of the first group is the sign. -1 is 0x7f, 64 is 0x80 0x40, -65 is
// 0xff 0x3f.
//
// Jump operand (`label`): the offset is relative to the end of the whole instruction
// (for UNWIND_JUMP: after its count byte). One byte (bit 7 clear) when it fits, else two
// bytes: 0x80 | bits 0-6, then bits 7-14. Signed jumps (0x40-0x44) store offset + 0x40 in
// the one-byte form (offset -64..63) and offset + 0x4000 in the two-byte form; unsigned
// jumps (0x45-0x4b, forward only) store the offset itself (one byte for 0..127).
//
// Function code (one contiguous array per function):
//   1. signature: S = n_state - 1, E = exception-stack depth, F = scope flags, A = number
//      of positional parameters (free variables included), K = keyword-only parameters,
//      D = positional defaults. First byte x SSSS E AA; each further byte x F SS K A E D,
//      present while any bits remain (bit 7: another byte follows).
//   2. prelude size: I = bytes of the source-info section, C = closure cells; bytes
//      x IIIIII C while bits remain.
//   3. source info (I bytes): uint name index (module string table), one uint name index
//      per parameter slot 0 .. A+K-1, then the line-number table.
//   4. closure section (C bytes): the slot of each local made into a cell on entry.
//   5. instructions, up to the end of the array.
//
// Line-number table entries advance the bytecode offset by b and the line by l: one byte
// 0LLBBBBB (b 0..31, l 0..3), or two bytes 1LLLBBBB LLLLLLLL (b 0..15, l 0..2047, bits
// 8-10 of l in bits 4-6 of the first byte). Lines start at 1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/bc0.h"
#include "py/vlconfig.h"

// Scope flags (the low five go into the signature).
enum : uint16_t {
    VL_SCOPE_FLAG_GENERATOR = 0x01,
    VL_SCOPE_FLAG_VARKEYWORDS = 0x02,
    VL_SCOPE_FLAG_VARARGS = 0x04,
    VL_SCOPE_FLAG_DEFKWARGS = 0x08,
    VL_SCOPE_FLAG_ASYNC = 0x10,
    VL_SCOPE_FLAG_ALL_SIG = 0x1f,
    // Compiler-internal flags, never written to code.
    VL_SCOPE_FLAG_REFGLOBALS = 0x40, // the scope names a global
    VL_SCOPE_FLAG_HASCONSTS = 0x80,  // the scope loads a constant object
};

// Most bytes a uint of a machine word takes.
inline constexpr size_t VL_ENCODE_UINT_MAX_BYTES = (sizeof(size_t) * 8 + 6) / 7;

// ---- uint / sint -------------------------------------------------------------------------

// Writes the uint form of val to buf (at least VL_ENCODE_UINT_MAX_BYTES); returns the length.
inline size_t vl_encode_uint_to_buf(uint8_t *buf, size_t val) {
    uint8_t tmp[VL_ENCODE_UINT_MAX_BYTES];
    size_t n = 0;
    do {
        tmp[n++] = uint8_t(val & 0x7f);
        val >>= 7;
    } while (val != 0);
    for (size_t i = 0; i < n; i++) {
        buf[i] = uint8_t(tmp[n - 1 - i] | (i + 1 < n ? 0x80 : 0));
    }
    return n;
}

// Number of bytes of the uint form of val.
constexpr size_t vl_encode_uint_len(size_t val) {
    size_t n = 1;
    while (val >>= 7) {
        n++;
    }
    return n;
}

// Encoding through a caller-supplied allocator, which returns room for n bytes.
typedef uint8_t *(*vl_encode_uint_allocator_t)(void *env, size_t n);
inline void vl_encode_uint(void *env, vl_encode_uint_allocator_t allocator, size_t val) {
    uint8_t buf[VL_ENCODE_UINT_MAX_BYTES];
    size_t n = vl_encode_uint_to_buf(buf, val);
    uint8_t *c = allocator(env, n);
    for (size_t i = 0; i < n; i++) {
        c[i] = buf[i];
    }
}

// Decodes a uint at *ptr and advances *ptr past it.
inline size_t vl_decode_uint(const uint8_t **ptr) {
    size_t unum = 0;
    uint8_t val;
    const uint8_t *p = *ptr;
    do {
        val = *p++;
        unum = (unum << 7) | (val & 0x7f);
    } while ((val & 0x80) != 0);
    *ptr = p;
    return unum;
}

inline size_t vl_decode_uint_value(const uint8_t *ptr) {
    return vl_decode_uint(&ptr);
}

inline const uint8_t *vl_decode_uint_skip(const uint8_t *ptr) {
    while ((*ptr++) & 0x80) {
    }
    return ptr;
}

// Writes the sint form of val to buf (at least VL_ENCODE_UINT_MAX_BYTES + 1); returns
// the length.
inline size_t vl_encode_sint_to_buf(uint8_t *buf, vl_int_t val) {
    uint8_t tmp[VL_ENCODE_UINT_MAX_BYTES + 1];
    size_t n = 0;
    int32_t v = val;
    do {
        tmp[n++] = uint8_t(v & 0x7f);
        v >>= 7; // arithmetic: keeps the sign
    } while (v != 0 && v != -1);
    // One more group when the sign bit (bit 6) of the top group disagrees.
    if (v == 0 && (tmp[n - 1] & 0x40) != 0) {
        tmp[n++] = 0x00;
    } else if (v == -1 && (tmp[n - 1] & 0x40) == 0) {
        tmp[n++] = 0x7f;
    }
    for (size_t i = 0; i < n; i++) {
        buf[i] = uint8_t(tmp[n - 1 - i] | (i + 1 < n ? 0x80 : 0));
    }
    return n;
}

inline vl_int_t vl_decode_sint(const uint8_t **ptr) {
    const uint8_t *p = *ptr;
    uint32_t num = (*p & 0x40) ? uint32_t(-1) : 0;
    uint8_t val;
    do {
        val = *p++;
        num = (num << 7) | (val & 0x7f);
    } while ((val & 0x80) != 0);
    *ptr = p;
    return vl_int_t(num);
}

// ---- Jump operands -------------------------------------------------------------------------

// Largest value of the two-byte form (after the bias of signed jumps).
inline constexpr size_t VL_BC_LABEL_MAX = 0x7fff;

// Decodes the raw operand value at *ip (one or two bytes) and advances *ip.
inline size_t vl_bc_decode_label_raw(const uint8_t **ip, bool *two_bytes) {
    const uint8_t *p = *ip;
    size_t v = *p++;
    *two_bytes = (v & 0x80) != 0;
    if (*two_bytes) {
        v = (v & 0x7f) | (size_t(*p++) << 7);
    }
    *ip = p;
    return v;
}

// The offset of an unsigned jump's operand at *ip; advances *ip.
inline size_t vl_bc_decode_ulabel(const uint8_t **ip) {
    bool two;
    return vl_bc_decode_label_raw(ip, &two);
}

// The offset of a signed jump's operand at *ip; advances *ip.
inline ptrdiff_t vl_bc_decode_slabel(const uint8_t **ip) {
    bool two;
    size_t v = vl_bc_decode_label_raw(ip, &two);
    return two ? ptrdiff_t(v) - 0x4000 : ptrdiff_t(v) - 0x40;
}

// ---- Signature and prelude -----------------------------------------------------------------

struct vl_bytecode_sig_t {
    size_t n_state;       // local slots + maximum value-stack depth (at least 1)
    size_t n_exc_stack;   // maximum exception-block depth
    uint8_t scope_flags;  // VL_SCOPE_FLAG_* (low five bits)
    size_t n_pos_args;    // positional parameters, free variables included
    size_t n_kwonly_args; // keyword-only parameters
    size_t n_def_pos_args;
};

// v |= bits << shift, ignoring bits beyond the word (a long run of continuation bytes,
// e.g. from 255 cells, shifts zero groups past the top; shifting by the width is undefined).
inline void vl_bc_add_bits(size_t *v, size_t bits, unsigned shift) {
    if (shift < sizeof(size_t) * 8) {
        *v |= bits << shift;
    }
}

// Decodes the signature at ip into sig; returns the address after it.
inline const uint8_t *vl_bc_decode_sig(const uint8_t *ip, vl_bytecode_sig_t *sig) {
    uint8_t z = *ip++;
    size_t S = (z >> 3) & 0xf;
    size_t E = (z >> 2) & 0x1;
    size_t F = 0;
    size_t A = z & 0x3;
    size_t K = 0;
    size_t D = 0;
    for (unsigned n = 0; (z & 0x80) != 0; n++) {
        z = *ip++;
        vl_bc_add_bits(&F, (z >> 6) & 0x1, n);
        vl_bc_add_bits(&S, (z >> 4) & 0x3, 4 + 2 * n);
        vl_bc_add_bits(&K, (z >> 3) & 0x1, n);
        vl_bc_add_bits(&A, (z >> 2) & 0x1, 2 + n);
        vl_bc_add_bits(&E, (z >> 1) & 0x1, 1 + n);
        vl_bc_add_bits(&D, z & 0x1, n);
    }
    sig->n_state = S + 1;
    sig->n_exc_stack = E;
    sig->scope_flags = uint8_t(F);
    sig->n_pos_args = A;
    sig->n_kwonly_args = K;
    sig->n_def_pos_args = D;
    return ip;
}

// Decodes the prelude size at ip; returns the address after it.
inline const uint8_t *vl_bc_decode_prelude_size(const uint8_t *ip, size_t *n_info, size_t *n_cell) {
    size_t I = 0;
    size_t C = 0;
    uint8_t z;
    unsigned n = 0;
    do {
        z = *ip++;
        vl_bc_add_bits(&I, (z >> 1) & 0x3f, 6 * n);
        vl_bc_add_bits(&C, z & 0x1, n);
        n++;
    } while ((z & 0x80) != 0);
    *n_info = I;
    *n_cell = C;
    return ip;
}

// Everything a function's code says about itself.
struct vl_bytecode_prelude_t {
    vl_bytecode_sig_t sig;
    size_t n_info;
    size_t n_cell;
    size_t block_name_idx;        // index of the function's name in the module string table
    const uint8_t *arg_names;     // n_pos_args + n_kwonly_args uint name indices
    const uint8_t *line_info;     // the line-number table ...
    const uint8_t *line_info_top; // ... up to here
    const uint8_t *cells;         // n_cell slot bytes
    const uint8_t *opcodes;       // the first instruction
};

inline void vl_bytecode_prelude_decode(const uint8_t *fun_data, vl_bytecode_prelude_t *p) {
    const uint8_t *ip = vl_bc_decode_sig(fun_data, &p->sig);
    ip = vl_bc_decode_prelude_size(ip, &p->n_info, &p->n_cell);
    const uint8_t *info = ip;
    p->block_name_idx = vl_decode_uint(&ip);
    p->arg_names = ip;
    for (size_t i = 0; i < p->sig.n_pos_args + p->sig.n_kwonly_args; i++) {
        ip = vl_decode_uint_skip(ip);
    }
    p->line_info = ip;
    p->line_info_top = info + p->n_info;
    p->cells = p->line_info_top;
    p->opcodes = p->cells + p->n_cell;
}

// The source line of the instruction at bytecode offset bc_offset (from the first
// instruction), read from the line-number table [line_info, line_info_top).
inline size_t vl_bytecode_get_source_line(const uint8_t *line_info, const uint8_t *line_info_top, size_t bc_offset) {
    size_t source_line = 1;
    while (line_info < line_info_top) {
        size_t c = *line_info;
        size_t b, l;
        if ((c & 0x80) == 0) {
            b = c & 0x1f;
            l = c >> 5;
            line_info += 1;
        } else {
            if (line_info + 1 >= line_info_top) {
                break; // a damaged table: stop rather than read past it
            }
            b = c & 0xf;
            l = ((c << 4) & 0x700) | line_info[1];
            line_info += 2;
        }
        if (bc_offset >= b) {
            bc_offset -= b;
            source_line += l;
        } else {
            break;
        }
    }
    return source_line;
}

// ---- Whole instructions ---------------------------------------------------------------------

struct vl_bc_insn_t {
    uint8_t opcode;
    uint8_t format;      // VL_BC_FORMAT_*
    bool has_extra;      // `extra` holds the raw byte after the operand
    uint8_t extra;
    size_t arg;          // qstr index, uint value, or unsigned jump offset
    vl_int_t sarg;       // LOAD_CONST_SMALL_INT's value
    ptrdiff_t offset;    // jumps: offset from the end of the instruction
    const uint8_t *target; // jumps: the destination
    size_t size;         // bytes of the whole instruction
};

// Decodes the instruction at ip (which must be a defined opcode); returns the next one.
inline const uint8_t *vl_bc_decode_insn(const uint8_t *ip, vl_bc_insn_t *insn) {
    const uint8_t *start = ip;
    uint8_t op = *ip++;
    insn->opcode = op;
    insn->format = uint8_t(vl_bc_format(op));
    insn->has_extra = vl_bc_has_extra_byte(op);
    insn->extra = 0;
    insn->arg = 0;
    insn->sarg = 0;
    insn->offset = 0;
    insn->target = nullptr;
    switch (insn->format) {
        case VL_BC_FORMAT_QSTR:
            insn->arg = vl_decode_uint(&ip);
            break;
        case VL_BC_FORMAT_VAR_UINT:
            if (op == VL_BC_LOAD_CONST_SMALL_INT) {
                insn->sarg = vl_decode_sint(&ip);
            } else {
                insn->arg = vl_decode_uint(&ip);
            }
            break;
        case VL_BC_FORMAT_OFFSET:
            if (vl_bc_is_signed_jump(op)) {
                insn->offset = vl_bc_decode_slabel(&ip);
            } else {
                insn->arg = vl_bc_decode_ulabel(&ip);
                insn->offset = ptrdiff_t(insn->arg);
            }
            break;
        default:
            break;
    }
    if (insn->has_extra) {
        insn->extra = *ip++;
    }
    if (insn->format == VL_BC_FORMAT_OFFSET) {
        insn->target = ip + insn->offset;
    }
    insn->size = size_t(ip - start);
    return ip;
}
