// Code records and module contexts: what ties a function's code to its nested functions
// and to the module's tables of interned strings and constant objects.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/qstr.h"

// Kinds of code record.
enum : uint8_t {
    VL_CODE_RESERVED = 1, // created, no code assigned yet
    VL_CODE_BYTECODE = 2,
};

// One per scope, created before its code exists so that parents can refer to it. Lives on
// the GC heap (the collector scans it: it keeps fun_data and children alive).
struct vl_raw_code_t {
    uint8_t proto_fun_indicator[2]; // both 0: a code record, not bare function data
    uint8_t kind;                   // VL_CODE_*
    uint8_t is_generator : 1;
    uint8_t is_async : 1;
    const uint8_t *fun_data;        // the function code (signature, prelude, instructions)
    vl_raw_code_t **children;       // code records of nested functions, by make-function operand
    // For tools (the disassembler, the compiled-module writer): the exact size of fun_data
    // and the number of children.
    uint32_t fun_data_len;
    uint16_t n_children;
};

// What the make-function instructions and the module loader hand around: a code record,
// or bare function data (whose first two bytes are never both 0).
typedef const void *vl_proto_fun_t;

inline bool vl_proto_fun_is_raw_code(vl_proto_fun_t pf) {
    const uint8_t *p = static_cast<const uint8_t *>(pf);
    return p[0] == 0 && p[1] == 0;
}

// The module's tables: operands of the string instructions index qstr_table (entry 0 is
// the source file name), operands of LOAD_CONST_OBJ index obj_table.
struct vl_module_constants_t {
    qstr *qstr_table;
    vl_obj_t *obj_table;
    // Entry counts, for tools and for the compiled-module writer.
    size_t n_qstr;
    size_t n_obj;
};

// One per module, shared by all functions of the module. The leading module object gives
// the globals dict.
struct vl_module_context_t {
    vl_obj_module_t module;
    vl_module_constants_t constants;
};

// A zeroed code record of kind VL_CODE_RESERVED.
vl_raw_code_t *vl_emit_glue_new_raw_code();

// Sets kind bytecode, the code, the children and the generator/async bits from the scope
// flags (0x01 generator, 0x10 asynchronous).
void vl_emit_glue_assign_bytecode(vl_raw_code_t *rc, const uint8_t *code, size_t code_len, vl_raw_code_t **children,
                                  size_t n_children, uint16_t scope_flags);

// A module context for `module` with empty constant tables.
vl_module_context_t *vl_module_context_new(vl_obj_dict_t *globals);
