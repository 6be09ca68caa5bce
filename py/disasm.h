// The disassembler: a readable listing of code records (the signature and prelude, the
// instructions with their raw bytes, source lines and operands, the line table, the
// nested records and the module's constants). Used by the developer tool tools/disasm
// and by the compiler's tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/emitglue.h"
#include "py/print.h"

enum : unsigned {
    VL_DISASM_CHILDREN = 1, // also list the nested code records, depth first
    VL_DISASM_HEX = 2,      // show each instruction's bytes
};

// Name of an opcode (the range's name for the multi-opcode ranges); null when undefined.
const char *vl_disasm_opcode_name(uint8_t op);

// Lists one code record (and its children with VL_DISASM_CHILDREN).
void vl_disasm_raw_code(const vl_print_t *print, const vl_raw_code_t *rc, const vl_module_constants_t *consts,
                        unsigned flags);

// Lists the module's constant table, then the module's code record and all nested ones.
void vl_disasm_module(const vl_print_t *print, const vl_raw_code_t *rc, const vl_module_constants_t *consts,
                      unsigned flags);
