// The bytecode instruction set: opcode numbers, their operand kinds and multi-opcode ranges.
//
// Each instruction is one opcode byte followed by its operand. The high nibble of the
// opcode fixes the operand kind:
//   0x1_                 qstr: a uint index into the module's interned-string table
//   0x2_, 0x3_           uint (0x22 sint; 0x20 and 0x21 carry one extra raw byte)
//   0x4_                 label (0x40 carries one extra raw byte); 0x40-0x44 signed,
//                        0x45-0x4B unsigned (forward only)
//   0x5_, 0x6_, 0x70-0xFF no operand
// Operand encodings and the function prelude are described in py/bcformat.h.
#pragma once

#include <cstdint>

// ---- Operand kinds of the opcode's high nibble -----------------------------------------
enum : uint8_t {
    VL_BC_FORMAT_BYTE = 0,
    VL_BC_FORMAT_QSTR = 1,
    VL_BC_FORMAT_VAR_UINT = 2,
    VL_BC_FORMAT_OFFSET = 3,
};

// ---- Opcodes ---------------------------------------------------------------------------
enum : uint8_t {
    // qstr operand
    VL_BC_LOAD_CONST_STRING = 0x10,
    VL_BC_LOAD_NAME = 0x11,
    VL_BC_LOAD_GLOBAL = 0x12,
    VL_BC_LOAD_ATTR = 0x13,
    VL_BC_LOAD_METHOD = 0x14,
    VL_BC_LOAD_SUPER_METHOD = 0x15,
    VL_BC_STORE_NAME = 0x16,
    VL_BC_STORE_GLOBAL = 0x17,
    VL_BC_STORE_ATTR = 0x18,
    VL_BC_DELETE_NAME = 0x19,
    VL_BC_DELETE_GLOBAL = 0x1a,
    VL_BC_IMPORT_NAME = 0x1b,
    VL_BC_IMPORT_FROM = 0x1c,

    // uint operand (0x20, 0x21: uint then one raw byte; 0x22: sint)
    VL_BC_MAKE_CLOSURE = 0x20,
    VL_BC_MAKE_CLOSURE_DEFARGS = 0x21,
    VL_BC_LOAD_CONST_SMALL_INT = 0x22,
    VL_BC_LOAD_CONST_OBJ = 0x23,
    VL_BC_LOAD_FAST_N = 0x24,
    VL_BC_LOAD_DEREF = 0x25,
    VL_BC_STORE_FAST_N = 0x26,
    VL_BC_STORE_DEREF = 0x27,
    VL_BC_DELETE_FAST = 0x28,
    VL_BC_DELETE_DEREF = 0x29,
    VL_BC_BUILD_TUPLE = 0x2a,
    VL_BC_BUILD_LIST = 0x2b,
    VL_BC_BUILD_MAP = 0x2c,
    VL_BC_BUILD_SET = 0x2d,
    VL_BC_BUILD_SLICE = 0x2e,
    VL_BC_STORE_COMP = 0x2f,
    VL_BC_UNPACK_SEQUENCE = 0x30,
    VL_BC_UNPACK_EX = 0x31,
    VL_BC_MAKE_FUNCTION = 0x32,
    VL_BC_MAKE_FUNCTION_DEFARGS = 0x33,
    VL_BC_CALL_FUNCTION = 0x34,
    VL_BC_CALL_FUNCTION_VAR_KW = 0x35,
    VL_BC_CALL_METHOD = 0x36,
    VL_BC_CALL_METHOD_VAR_KW = 0x37,

    // label operand (0x40: label then one raw byte)
    VL_BC_UNWIND_JUMP = 0x40,
    VL_BC_JUMP = 0x42,
    VL_BC_POP_JUMP_IF_TRUE = 0x43,
    VL_BC_POP_JUMP_IF_FALSE = 0x44,
    VL_BC_JUMP_IF_TRUE_OR_POP = 0x45,
    VL_BC_JUMP_IF_FALSE_OR_POP = 0x46,
    VL_BC_SETUP_WITH = 0x47,
    VL_BC_SETUP_EXCEPT = 0x48,
    VL_BC_SETUP_FINALLY = 0x49,
    VL_BC_POP_EXCEPT_JUMP = 0x4a,
    VL_BC_FOR_ITER = 0x4b,

    // no operand
    VL_BC_LOAD_CONST_FALSE = 0x50,
    VL_BC_LOAD_CONST_NONE = 0x51,
    VL_BC_LOAD_CONST_TRUE = 0x52,
    VL_BC_LOAD_NULL = 0x53,
    VL_BC_LOAD_BUILD_CLASS = 0x54,
    VL_BC_LOAD_SUBSCR = 0x55,
    VL_BC_STORE_SUBSCR = 0x56,
    VL_BC_DUP_TOP = 0x57,
    VL_BC_DUP_TOP_TWO = 0x58,
    VL_BC_POP_TOP = 0x59,
    VL_BC_ROT_TWO = 0x5a,
    VL_BC_ROT_THREE = 0x5b,
    VL_BC_WITH_CLEANUP = 0x5c,
    VL_BC_END_FINALLY = 0x5d,
    VL_BC_GET_ITER = 0x5e,
    VL_BC_GET_ITER_STACK = 0x5f,
    VL_BC_STORE_MAP = 0x62,
    VL_BC_RETURN_VALUE = 0x63,
    VL_BC_RAISE_LAST = 0x64,
    VL_BC_RAISE_OBJ = 0x65,
    VL_BC_RAISE_FROM = 0x66,
    VL_BC_YIELD_VALUE = 0x67,
    VL_BC_YIELD_FROM = 0x68,
    VL_BC_IMPORT_STAR = 0x69,

    // Multi-opcode ranges: the value is part of the opcode.
    VL_BC_LOAD_CONST_SMALL_INT_MULTI = 0x70, // 0x70..0xaf: small integer (code - 0x80), -16..47
    VL_BC_LOAD_FAST_MULTI = 0xb0,            // 0xb0..0xbf: local slot (code - 0xb0)
    VL_BC_STORE_FAST_MULTI = 0xc0,           // 0xc0..0xcf: local slot (code - 0xc0)
    VL_BC_UNARY_OP_MULTI = 0xd0,             // 0xd0..0xd3: unary operator (code - 0xd0)
    VL_BC_BINARY_OP_MULTI = 0xd7,            // 0xd7..0xf9: binary operator (code - 0xd7)
};

// Sizes and bias of the multi-opcode ranges.
inline constexpr int VL_BC_LOAD_CONST_SMALL_INT_MULTI_NUM = 64;
inline constexpr int VL_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS = 16; // first value is -16
inline constexpr int VL_BC_LOAD_FAST_MULTI_NUM = 16;
inline constexpr int VL_BC_STORE_FAST_MULTI_NUM = 16;
inline constexpr int VL_BC_UNARY_OP_MULTI_NUM = 4;  // positive, negative, invert, not
inline constexpr int VL_BC_BINARY_OP_MULTI_NUM = 35; // comparisons .. power (0..34)

static_assert(VL_BC_LOAD_CONST_SMALL_INT_MULTI + VL_BC_LOAD_CONST_SMALL_INT_MULTI_NUM == VL_BC_LOAD_FAST_MULTI);
static_assert(VL_BC_LOAD_FAST_MULTI + VL_BC_LOAD_FAST_MULTI_NUM == VL_BC_STORE_FAST_MULTI);
static_assert(VL_BC_STORE_FAST_MULTI + VL_BC_STORE_FAST_MULTI_NUM == VL_BC_UNARY_OP_MULTI);
static_assert(VL_BC_BINARY_OP_MULTI + VL_BC_BINARY_OP_MULTI_NUM - 1 == 0xf9);

// The small integer pushed by a LOAD_CONST_SMALL_INT_MULTI opcode.
constexpr int vl_bc_small_int_multi_value(uint8_t op) {
    return int(op) - 0x80;
}
static_assert(vl_bc_small_int_multi_value(0x70) == -16 && vl_bc_small_int_multi_value(0xaf) == 47);

// Bit 7 of UNWIND_JUMP's count byte: the jump leaves a for loop (drop its 4 iterator slots).
inline constexpr uint8_t VL_BC_UNWIND_JUMP_FOR_LOOP = 0x80;

// Kinds of STORE_COMP (low 2 bits of its operand; the rest is the collection's stack index).
enum : uint8_t {
    VL_BC_STORE_COMP_LIST = 0,
    VL_BC_STORE_COMP_DICT = 1,
    VL_BC_STORE_COMP_SET = 2,
};

// Bit 8 of the closure count given to the closure maker: the defaults pair leads the args.
inline constexpr unsigned VL_BC_CLOSURE_HAS_DEFARGS = 0x100;

// ---- Classification ----------------------------------------------------------------------

constexpr bool vl_bc_is_defined(uint8_t op) {
    if (op < 0x10) {
        return false;
    }
    if (op <= 0x1c) {
        return true;
    }
    if (op < 0x20) {
        return false;
    }
    if (op <= 0x37) {
        return true;
    }
    if (op < 0x40) {
        return false;
    }
    if (op <= 0x4b) {
        return op != 0x41;
    }
    if (op < 0x50) {
        return false;
    }
    if (op <= 0x5f) {
        return true;
    }
    if (op <= 0x61) {
        return false;
    }
    if (op <= 0x69) {
        return true;
    }
    if (op < 0x70) {
        return false;
    }
    if (op <= 0xd3) {
        return true;
    }
    if (op < 0xd7) {
        return false;
    }
    return op <= 0xf9;
}

// Operand kind of a defined opcode.
constexpr int vl_bc_format(uint8_t op) {
    switch (op >> 4) {
        case 1:
            return VL_BC_FORMAT_QSTR;
        case 2:
        case 3:
            return VL_BC_FORMAT_VAR_UINT;
        case 4:
            return VL_BC_FORMAT_OFFSET;
        default:
            return VL_BC_FORMAT_BYTE;
    }
}

// True for the signed-label jumps (0x40-0x44), which may jump backwards.
constexpr bool vl_bc_is_signed_jump(uint8_t op) {
    return op >= VL_BC_UNWIND_JUMP && op <= VL_BC_POP_JUMP_IF_FALSE;
}

// True when one raw byte follows the operand (MAKE_CLOSURE, MAKE_CLOSURE_DEFARGS,
// UNWIND_JUMP).
constexpr bool vl_bc_has_extra_byte(uint8_t op) {
    return op == VL_BC_MAKE_CLOSURE || op == VL_BC_MAKE_CLOSURE_DEFARGS || op == VL_BC_UNWIND_JUMP;
}
