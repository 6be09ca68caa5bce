// Code records and module contexts.
#include "py/emitglue.h"

#include "py/bcformat.h"
#include "py/misc.h"

// Allocates zeroed code records and module contexts, and attaches bytecode to a record that its
// parents may already hold.
vl_raw_code_t *vl_emit_glue_new_raw_code() {
    // Zeroing sets both proto_fun_indicator bytes to 0, which is how vl_proto_fun_is_raw_code
    // recognises a record.
    vl_raw_code_t *rc = m_new0(vl_raw_code_t, 1);
    rc->kind = VL_CODE_RESERVED;
    return rc;
}

void vl_emit_glue_assign_bytecode(vl_raw_code_t *rc, const uint8_t *code, size_t code_len, vl_raw_code_t **children,
                                  size_t n_children, uint16_t scope_flags) {
    rc->kind = VL_CODE_BYTECODE;
    rc->is_generator = (scope_flags & VL_SCOPE_FLAG_GENERATOR) != 0;
    // Without the comparison, 0x10 stored in a one-bit field would keep only its low bit, 0.
    rc->is_async = (scope_flags & VL_SCOPE_FLAG_ASYNC) != 0;
    rc->fun_data = code;
    rc->fun_data_len = uint32_t(code_len);
    rc->children = children;
    rc->n_children = uint16_t(n_children);
}

vl_module_context_t *vl_module_context_new(vl_obj_dict_t *globals) {
    // Zeroing leaves both constant tables null with counts of 0.
    vl_module_context_t *ctx = m_new0(vl_module_context_t, 1);
    ctx->module.base.type = &vl_type_module;
    ctx->module.globals = globals;
    return ctx;
}
