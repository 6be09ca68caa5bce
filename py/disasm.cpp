// The disassembler.
#include "py/disasm.h"

#include "py/bcformat.h"
#include "py/obj.h"
#include "py/qstr.h"

namespace {

// Indexed by the opcode's distance from VL_BC_UNARY_OP_MULTI, so the order has to follow the
// operator numbering of the encoding. The array size rejects extra names at compile time, but a
// name left out would leave a null entry at the end.
const char *const unary_op_names[VL_BC_UNARY_OP_MULTI_NUM] = {"positive", "negative", "invert", "not"};

// Indexed like the unary names. Comparisons take 0 to 8, in-place operators 9 to 21 and plain ones
// 22 to 34. Both arithmetic groups use the same order, so an in-place name sits 13 places before
// its plain form: "+=" is 14 and "+" is 27.
const char *const binary_op_names[VL_BC_BINARY_OP_MULTI_NUM] = {
    "<",   ">",   "==",  "<=",  ">=",  "!=", "in", "is", "exception-match", "|=", "^=", "&=",
    "<<=", ">>=", "+=",  "-=",  "*=",  "@=", "//=", "/=", "%=",              "**=", "|", "^",
    "&",   "<<",  ">>",  "+",   "-",   "*",  "@",  "//", "/",               "%",   "**",
};

// Pairs an opcode with its printed name. The lookup compares `op` in each row, so rows may stand
// in any order.
struct name_entry_t {
    uint8_t op;
    const char *name;
};

// Holds only opcodes that stand for a single instruction. Ranges that carry their operand inside
// the opcode are handled by comparisons in vl_disasm_opcode_name. A new single opcode needs a row
// here, or its lookup ends in null.
constexpr name_entry_t opcode_names[] = {
    {VL_BC_LOAD_CONST_STRING, "LOAD_CONST_STRING"},
    {VL_BC_LOAD_NAME, "LOAD_NAME"},
    {VL_BC_LOAD_GLOBAL, "LOAD_GLOBAL"},
    {VL_BC_LOAD_ATTR, "LOAD_ATTR"},
    {VL_BC_LOAD_METHOD, "LOAD_METHOD"},
    {VL_BC_LOAD_SUPER_METHOD, "LOAD_SUPER_METHOD"},
    {VL_BC_STORE_NAME, "STORE_NAME"},
    {VL_BC_STORE_GLOBAL, "STORE_GLOBAL"},
    {VL_BC_STORE_ATTR, "STORE_ATTR"},
    {VL_BC_DELETE_NAME, "DELETE_NAME"},
    {VL_BC_DELETE_GLOBAL, "DELETE_GLOBAL"},
    {VL_BC_IMPORT_NAME, "IMPORT_NAME"},
    {VL_BC_IMPORT_FROM, "IMPORT_FROM"},
    {VL_BC_MAKE_CLOSURE, "MAKE_CLOSURE"},
    {VL_BC_MAKE_CLOSURE_DEFARGS, "MAKE_CLOSURE_DEFARGS"},
    {VL_BC_LOAD_CONST_SMALL_INT, "LOAD_CONST_SMALL_INT"},
    {VL_BC_LOAD_CONST_OBJ, "LOAD_CONST_OBJ"},
    {VL_BC_LOAD_FAST_N, "LOAD_FAST_N"},
    {VL_BC_LOAD_DEREF, "LOAD_DEREF"},
    {VL_BC_STORE_FAST_N, "STORE_FAST_N"},
    {VL_BC_STORE_DEREF, "STORE_DEREF"},
    {VL_BC_DELETE_FAST, "DELETE_FAST"},
    {VL_BC_DELETE_DEREF, "DELETE_DEREF"},
    {VL_BC_BUILD_TUPLE, "BUILD_TUPLE"},
    {VL_BC_BUILD_LIST, "BUILD_LIST"},
    {VL_BC_BUILD_MAP, "BUILD_MAP"},
    {VL_BC_BUILD_SET, "BUILD_SET"},
    {VL_BC_BUILD_SLICE, "BUILD_SLICE"},
    {VL_BC_STORE_COMP, "STORE_COMP"},
    {VL_BC_UNPACK_SEQUENCE, "UNPACK_SEQUENCE"},
    {VL_BC_UNPACK_EX, "UNPACK_EX"},
    {VL_BC_MAKE_FUNCTION, "MAKE_FUNCTION"},
    {VL_BC_MAKE_FUNCTION_DEFARGS, "MAKE_FUNCTION_DEFARGS"},
    {VL_BC_CALL_FUNCTION, "CALL_FUNCTION"},
    {VL_BC_CALL_FUNCTION_VAR_KW, "CALL_FUNCTION_VAR_KW"},
    {VL_BC_CALL_METHOD, "CALL_METHOD"},
    {VL_BC_CALL_METHOD_VAR_KW, "CALL_METHOD_VAR_KW"},
    {VL_BC_UNWIND_JUMP, "UNWIND_JUMP"},
    {VL_BC_JUMP, "JUMP"},
    {VL_BC_POP_JUMP_IF_TRUE, "POP_JUMP_IF_TRUE"},
    {VL_BC_POP_JUMP_IF_FALSE, "POP_JUMP_IF_FALSE"},
    {VL_BC_JUMP_IF_TRUE_OR_POP, "JUMP_IF_TRUE_OR_POP"},
    {VL_BC_JUMP_IF_FALSE_OR_POP, "JUMP_IF_FALSE_OR_POP"},
    {VL_BC_SETUP_WITH, "SETUP_WITH"},
    {VL_BC_SETUP_EXCEPT, "SETUP_EXCEPT"},
    {VL_BC_SETUP_FINALLY, "SETUP_FINALLY"},
    {VL_BC_POP_EXCEPT_JUMP, "POP_EXCEPT_JUMP"},
    {VL_BC_FOR_ITER, "FOR_ITER"},
    {VL_BC_LOAD_CONST_FALSE, "LOAD_CONST_FALSE"},
    {VL_BC_LOAD_CONST_NONE, "LOAD_CONST_NONE"},
    {VL_BC_LOAD_CONST_TRUE, "LOAD_CONST_TRUE"},
    {VL_BC_LOAD_NULL, "LOAD_NULL"},
    {VL_BC_LOAD_BUILD_CLASS, "LOAD_BUILD_CLASS"},
    {VL_BC_LOAD_SUBSCR, "LOAD_SUBSCR"},
    {VL_BC_STORE_SUBSCR, "STORE_SUBSCR"},
    {VL_BC_DUP_TOP, "DUP_TOP"},
    {VL_BC_DUP_TOP_TWO, "DUP_TOP_TWO"},
    {VL_BC_POP_TOP, "POP_TOP"},
    {VL_BC_ROT_TWO, "ROT_TWO"},
    {VL_BC_ROT_THREE, "ROT_THREE"},
    {VL_BC_WITH_CLEANUP, "WITH_CLEANUP"},
    {VL_BC_END_FINALLY, "END_FINALLY"},
    {VL_BC_GET_ITER, "GET_ITER"},
    {VL_BC_GET_ITER_STACK, "GET_ITER_STACK"},
    {VL_BC_STORE_MAP, "STORE_MAP"},
    {VL_BC_RETURN_VALUE, "RETURN_VALUE"},
    {VL_BC_RAISE_LAST, "RAISE_LAST"},
    {VL_BC_RAISE_OBJ, "RAISE_OBJ"},
    {VL_BC_RAISE_FROM, "RAISE_FROM"},
    {VL_BC_YIELD_VALUE, "YIELD_VALUE"},
    {VL_BC_YIELD_FROM, "YIELD_FROM"},
    {VL_BC_IMPORT_STAR, "IMPORT_STAR"},
};

// Reads a uint within [*ip, end); false when it runs past the end.
bool read_uint(const uint8_t **ip, const uint8_t *end, size_t *out) {
    // Seven bits per byte, most significant group first, with the top bit meaning that another
    // byte follows. The bytes 0x81 0x05 give (1 << 7) | 5 = 133.
    size_t v = 0;
    // Works on a copy, so a failed read leaves both *ip and *out as they were.
    const uint8_t *p = *ip;
    for (;;) {
        if (p >= end) {
            return false;
        }
        uint8_t b = *p++;
        v = (v << 7) | (b & 0x7f);
        if (!(b & 0x80)) {
            break;
        }
    }
    *ip = p;
    *out = v;
    return true;
}

// The size of the instruction at ip, or 0 when it is undefined or runs past end.
size_t insn_size(const uint8_t *ip, const uint8_t *end) {
    // The opcode byte is read without a bounds check, so the caller must pass ip < end; the
    // listing loop does.
    const uint8_t *p = ip;
    uint8_t op = *p++;
    if (!vl_bc_is_defined(op)) {
        return 0;
    }
    // Only the distance the pointer moves matters here. print_insn decodes the value again later.
    size_t dummy;
    switch (vl_bc_format(op)) {
        case VL_BC_FORMAT_QSTR:
        case VL_BC_FORMAT_VAR_UINT:
            if (!read_uint(&p, end, &dummy)) {
                return 0;
            }
            break;
        // A jump operand takes one byte, or two when the first has its top bit set. Unlike a uint
        // it never goes on to a third, so read_uint can't measure it.
        case VL_BC_FORMAT_OFFSET:
            if (p >= end) {
                return 0;
            }
            if (*p++ & 0x80) {
                if (p >= end) {
                    return 0;
                }
                p++;
            }
            break;
        default:
            break;
    }
    // The extra byte comes after the operand, so it can be counted only once the operand has been
    // stepped over.
    if (vl_bc_has_extra_byte(op)) {
        if (p >= end) {
            return 0;
        }
        p++;
    }
    return size_t(p - ip);
}

// An index that can't be resolved prints as "?" and its number, for example "?12", so a listing
// still works with no constant table or with a bad index.
void print_qstr_idx(const vl_print_t *print, const vl_module_constants_t *consts, size_t idx) {
    if (consts != nullptr && idx < consts->n_qstr) {
        vl_printf(print, "%q", unsigned(consts->qstr_table[idx]));
    } else {
        vl_printf(print, "?%u", unsigned(idx));
    }
}

// Gives null both for a record without a child table and for an index past its end; callers treat
// the two alike.
const vl_raw_code_t *child_of(const vl_raw_code_t *rc, size_t idx) {
    if (rc->children == nullptr || idx >= rc->n_children) {
        return nullptr;
    }
    return rc->children[idx];
}

// Finds a nested function's name by decoding that record's own prelude. 0 means no name could be
// found, and the caller then prints none.
qstr raw_code_name(const vl_raw_code_t *rc, const vl_module_constants_t *consts) {
    if (rc == nullptr || rc->kind != VL_CODE_BYTECODE || consts == nullptr) {
        return 0;
    }
    vl_bytecode_prelude_t p;
    vl_bytecode_prelude_decode(rc->fun_data, &p);
    // Nested records keep indices into the same module string table as their parent, so one
    // `consts` serves all of them.
    return p.block_name_idx < consts->n_qstr ? consts->qstr_table[p.block_name_idx] : 0;
}

// The decoder gets no end pointer, so insn_size must already have accepted the instruction at
// `ip`. `opcodes` is the start of the code and turns jump targets into offsets.
void print_insn(const vl_print_t *print, const vl_raw_code_t *rc, const vl_module_constants_t *consts,
                const uint8_t *opcodes, const uint8_t *ip) {
    vl_bc_insn_t insn;
    vl_bc_decode_insn(ip, &insn);
    uint8_t op = insn.opcode;
    // The ranges go first because their operand is part of the opcode. Each test uses the next
    // range's start as its upper bound, which relies on the small-int, load-fast, store-fast and
    // unary ranges following one another in that order.
    if (op >= VL_BC_LOAD_CONST_SMALL_INT_MULTI && op < VL_BC_LOAD_FAST_MULTI) {
        vl_printf(print, "LOAD_CONST_SMALL_INT %d", vl_bc_small_int_multi_value(op));
        return;
    }
    if (op >= VL_BC_LOAD_FAST_MULTI && op < VL_BC_STORE_FAST_MULTI) {
        // The slot is the distance into the range: VL_BC_LOAD_FAST_MULTI + 3 prints "LOAD_FAST 3".
        vl_printf(print, "LOAD_FAST %u", unsigned(op - VL_BC_LOAD_FAST_MULTI));
        return;
    }
    if (op >= VL_BC_STORE_FAST_MULTI && op < VL_BC_UNARY_OP_MULTI) {
        vl_printf(print, "STORE_FAST %u", unsigned(op - VL_BC_STORE_FAST_MULTI));
        return;
    }
    if (op >= VL_BC_UNARY_OP_MULTI && op < VL_BC_UNARY_OP_MULTI + VL_BC_UNARY_OP_MULTI_NUM) {
        vl_printf(print, "UNARY_OP %s", unary_op_names[op - VL_BC_UNARY_OP_MULTI]);
        return;
    }
    if (op >= VL_BC_BINARY_OP_MULTI && op < VL_BC_BINARY_OP_MULTI + VL_BC_BINARY_OP_MULTI_NUM) {
        vl_printf(print, "BINARY_OP %s", binary_op_names[op - VL_BC_BINARY_OP_MULTI]);
        return;
    }
    vl_printf(print, "%s", vl_disasm_opcode_name(op));
    switch (insn.format) {
        case VL_BC_FORMAT_QSTR:
            vl_printf(print, " ");
            print_qstr_idx(print, consts, insn.arg);
            break;
        case VL_BC_FORMAT_OFFSET:
            // The decoded target is a pointer. Subtracting the code start gives the same numbering
            // as the listing's left column, so a jump can be followed by eye.
            vl_printf(print, " -> %04u", unsigned(insn.target - opcodes));
            if (op == VL_BC_UNWIND_JUMP) {
                // The extra byte packs two things: the low seven bits are the count, and the flag
                // marks a jump that leaves a for loop.
                vl_printf(print, " count %u%s", unsigned(insn.extra & 0x7f),
                          (insn.extra & VL_BC_UNWIND_JUMP_FOR_LOOP) ? " for" : "");
            }
            break;
        case VL_BC_FORMAT_VAR_UINT:
            switch (op) {
                case VL_BC_LOAD_CONST_SMALL_INT:
                    // This operand is signed, so it is read from `sarg`, not `arg`.
                    vl_printf(print, " %d", int(insn.sarg));
                    break;
                case VL_BC_LOAD_CONST_OBJ:
                    vl_printf(print, " %u", unsigned(insn.arg));
                    // The index is printed in any case; the value follows only when the table has
                    // that entry.
                    if (consts != nullptr && insn.arg < consts->n_obj) {
                        vl_printf(print, " (");
                        vl_obj_print_helper(print, consts->obj_table[insn.arg], PRINT_REPR);
                        vl_printf(print, ")");
                    }
                    break;
                case VL_BC_MAKE_FUNCTION:
                case VL_BC_MAKE_FUNCTION_DEFARGS:
                case VL_BC_MAKE_CLOSURE:
                case VL_BC_MAKE_CLOSURE_DEFARGS: {
                    vl_printf(print, " child %u", unsigned(insn.arg));
                    // The operand indexes this record's children, not the module's constants, so
                    // the name has to come from the child.
                    qstr name = raw_code_name(child_of(rc, insn.arg), consts);
                    if (name != 0) {
                        vl_printf(print, " %q", unsigned(name));
                    }
                    // Tells the closure forms apart from plain functions without testing the
                    // opcode again.
                    if (insn.has_extra) {
                        vl_printf(print, " cells %u", unsigned(insn.extra));
                    }
                    break;
                }
                case VL_BC_CALL_FUNCTION:
                case VL_BC_CALL_FUNCTION_VAR_KW:
                case VL_BC_CALL_METHOD:
                case VL_BC_CALL_METHOD_VAR_KW:
                    // Two counts share the operand, positional in the low byte and keyword in the
                    // next: 0x0203 prints "pos 3 kw 2".
                    vl_printf(print, " pos %u kw %u", unsigned(insn.arg & 0xff), unsigned((insn.arg >> 8) & 0xff));
                    break;
                case VL_BC_UNPACK_EX:
                    vl_printf(print, " left %u right %u", unsigned(insn.arg & 0xff), unsigned((insn.arg >> 8) & 0xff));
                    break;
                case VL_BC_STORE_COMP: {
                    // The low two bits choose the collection and the rest is the stack index, so 9
                    // prints "dict 2". The fourth entry keeps every two-bit value within the
                    // array.
                    static const char *const kinds[] = {"list", "dict", "set", "?"};
                    vl_printf(print, " %s %u", kinds[insn.arg & 3], unsigned(insn.arg >> 2));
                    break;
                }
                default:
                    vl_printf(print, " %u", unsigned(insn.arg));
                    break;
            }
            break;
        default:
            break;
    }
}

} // namespace

// Searches the single opcodes first, then the ranges. A range yields one shared name without its
// operand; print_insn adds operands itself.
const char *vl_disasm_opcode_name(uint8_t op) {
    for (const name_entry_t &e : opcode_names) {
        if (e.op == op) {
            return e.name;
        }
    }
    if (op >= VL_BC_LOAD_CONST_SMALL_INT_MULTI && op < VL_BC_LOAD_FAST_MULTI) {
        return "LOAD_CONST_SMALL_INT_MULTI";
    }
    if (op >= VL_BC_LOAD_FAST_MULTI && op < VL_BC_STORE_FAST_MULTI) {
        return "LOAD_FAST_MULTI";
    }
    if (op >= VL_BC_STORE_FAST_MULTI && op < VL_BC_UNARY_OP_MULTI) {
        return "STORE_FAST_MULTI";
    }
    if (op >= VL_BC_UNARY_OP_MULTI && op < VL_BC_UNARY_OP_MULTI + VL_BC_UNARY_OP_MULTI_NUM) {
        return "UNARY_OP_MULTI";
    }
    if (op >= VL_BC_BINARY_OP_MULTI && op < VL_BC_BINARY_OP_MULTI + VL_BC_BINARY_OP_MULTI_NUM) {
        return "BINARY_OP_MULTI";
    }
    return nullptr;
}

void vl_disasm_raw_code(const vl_print_t *print, const vl_raw_code_t *rc, const vl_module_constants_t *consts,
                        unsigned flags) {
    if (rc == nullptr || rc->kind != VL_CODE_BYTECODE || rc->fun_data == nullptr) {
        vl_printf(print, "code (none)\n");
        return;
    }
    const uint8_t *data = rc->fun_data;
    // `end` bounds the prelude check, the code size and the instruction loop below.
    const uint8_t *end = data + rc->fun_data_len;
    vl_bytecode_prelude_t p;
    vl_bytecode_prelude_decode(data, &p);
    // Code starting exactly at the end is accepted: it reports 0 bytes and the instruction loop
    // doesn't run.
    if (p.opcodes > end) {
        vl_printf(print, "code (damaged prelude)\n");
        return;
    }

    vl_printf(print, "code ");
    print_qstr_idx(print, consts, p.block_name_idx);
    vl_printf(print, "\n  n_state %u, exc_stack %u, flags 0x%02x, pos %u, kwonly %u, defaults %u\n",
              unsigned(p.sig.n_state), unsigned(p.sig.n_exc_stack), unsigned(p.sig.scope_flags),
              unsigned(p.sig.n_pos_args), unsigned(p.sig.n_kwonly_args), unsigned(p.sig.n_def_pos_args));
    vl_printf(print, "  prelude %u bytes, code %u bytes\n", unsigned(p.opcodes - data), unsigned(end - p.opcodes));
    vl_printf(print, "  args:");
    // Name indices have variable length, so they can only be read in sequence; each decode moves
    // `an` to the next one. Positional names come first, then keyword-only ones.
    const uint8_t *an = p.arg_names;
    for (size_t i = 0; i < p.sig.n_pos_args + p.sig.n_kwonly_args; i++) {
        vl_printf(print, " ");
        print_qstr_idx(print, consts, vl_decode_uint(&an));
    }
    vl_printf(print, "\n  cells:");
    for (size_t i = 0; i < p.n_cell; i++) {
        vl_printf(print, " %u", unsigned(p.cells[i]));
    }
    vl_printf(print, "\n  lines:");
    for (const uint8_t *li = p.line_info; li < p.line_info_top;) {
        // A clear top bit marks a one-byte entry, with the first number in the low five bits and
        // the second above them: 0x43 prints "3:2".
        if ((*li & 0x80) == 0) {
            vl_printf(print, " %u:%u", unsigned(*li & 0x1f), unsigned(*li >> 5));
            li += 1;
        } else {
            // A two-byte entry needs its second byte inside the table, so a lone first byte ends
            // the list.
            if (li + 1 >= p.line_info_top) {
                vl_printf(print, " (damaged)");
                break;
            }
            // The second number has eleven bits, the upper three taken from bits 4 to 6 of the
            // first byte. 0xa5 0x10 prints "5:528", since 0x200 | 0x10 is 528.
            vl_printf(print, " %u:%u", unsigned(*li & 0xf), unsigned(((*li << 4) & 0x700) | li[1]));
            li += 2;
        }
    }
    vl_printf(print, "\n");

    for (const uint8_t *ip = p.opcodes; ip < end;) {
        size_t n = insn_size(ip, end);
        size_t off = size_t(ip - p.opcodes);
        size_t line = vl_bytecode_get_source_line(p.line_info, p.line_info_top, off);
        vl_printf(print, "  %04u %4u  ", unsigned(off), unsigned(line));
        // Without a size there is no way to find the next instruction, and adding 0 would loop
        // forever, so the listing of this record stops here. Its children are still listed.
        if (n == 0) {
            vl_printf(print, "(undefined 0x%02x)\n", unsigned(*ip));
            break;
        }
        if (flags & VL_DISASM_HEX) {
            int col = 0;
            for (size_t i = 0; i < n; i++) {
                vl_printf(print, "%02x ", unsigned(ip[i]));
                col += 3;
            }
            // Pads the hex to 15 columns, the width of five bytes, so the names line up. A longer
            // instruction just pushes its name to the right.
            for (; col < 15; col++) {
                vl_printf(print, " ");
            }
        }
        print_insn(print, rc, consts, p.opcodes, ip);
        vl_printf(print, "\n");
        ip += n;
    }

    // Children follow the parent's complete listing. They get the same flags, so the recursion
    // reaches every level.
    if (flags & VL_DISASM_CHILDREN) {
        for (size_t i = 0; i < rc->n_children; i++) {
            const vl_raw_code_t *child = child_of(rc, i);
            if (child != nullptr) {
                vl_disasm_raw_code(print, child, consts, flags);
            }
        }
    }
}

// Unlike the single-record listing, this one reads `consts` directly, so it must not be null.
void vl_disasm_module(const vl_print_t *print, const vl_raw_code_t *rc, const vl_module_constants_t *consts,
                      unsigned flags) {
    vl_printf(print, "module ");
    print_qstr_idx(print, consts, 0);
    vl_printf(print, "\n  strings %u, constants %u\n", unsigned(consts->n_qstr), unsigned(consts->n_obj));
    // These numbers are the ones LOAD_CONST_OBJ shows as its operand.
    for (size_t i = 0; i < consts->n_obj; i++) {
        vl_printf(print, "  const %u: ", unsigned(i));
        vl_obj_print_helper(print, consts->obj_table[i], PRINT_REPR);
        vl_printf(print, "\n");
    }
    // The children flag is forced on, whatever the caller passed; the other flags go through
    // unchanged.
    vl_disasm_raw_code(print, rc, consts, flags | VL_DISASM_CHILDREN);
}
