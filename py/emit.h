// The bytecode emitter: what the compiler calls to write a scope's code. The compiler
// runs it over a scope several times (passes): the stack-size pass finds the stack depth
// and label positions with every jump counted long, the code-size pass finds the exact
// size and allocates the code buffer once, and the emit pass writes the code (repeated
// while jump encodings still shrink).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/emitglue.h"
#include "py/lexer.h"
#include "py/obj.h"
#include "py/scope.h"

enum pass_kind_t : uint8_t {
    VL_PASS_SCOPE = 1,
    VL_PASS_STACK_SIZE = 2,
    VL_PASS_CODE_SIZE = 3,
    VL_PASS_EMIT = 4,
};

// Kinds of the identifier operations.
enum : uint8_t {
    VL_EMIT_IDOP_LOCAL_FAST = 0,
    VL_EMIT_IDOP_LOCAL_DEREF = 1,
    VL_EMIT_IDOP_GLOBAL_NAME = 0,
    VL_EMIT_IDOP_GLOBAL_GLOBAL = 1,
};

enum : uint8_t {
    VL_EMIT_SUBSCR_LOAD = 0,
    VL_EMIT_SUBSCR_STORE = 1,
    VL_EMIT_SUBSCR_DELETE = 2,
};

enum : uint8_t {
    VL_EMIT_ATTR_LOAD = 0,
    VL_EMIT_ATTR_STORE = 1,
    VL_EMIT_ATTR_DELETE = 2,
};

enum : uint8_t {
    VL_EMIT_BUILD_TUPLE = 0,
    VL_EMIT_BUILD_LIST = 1,
    VL_EMIT_BUILD_MAP = 2,
    VL_EMIT_BUILD_SET = 3,
    VL_EMIT_BUILD_SLICE = 4,
};

enum : uint8_t {
    VL_EMIT_SETUP_BLOCK_WITH = 0,
    VL_EMIT_SETUP_BLOCK_EXCEPT = 1,
    VL_EMIT_SETUP_BLOCK_FINALLY = 2,
};

enum : uint8_t {
    VL_EMIT_YIELD_VALUE = 0,
    VL_EMIT_YIELD_FROM = 1,
};

enum : uint8_t {
    VL_EMIT_IMPORT_NAME = 0,
    VL_EMIT_IMPORT_FROM = 1,
    VL_EMIT_IMPORT_STAR = 2,
};

// Bit of a label number: the jump leaves a for loop (used with unwind_jump).
inline constexpr unsigned VL_EMIT_BREAK_FROM_FOR = 0x8000;

// Extra stack slots an except handler starts with: the exception, plus three for a
// pending unwind jump through its END_FINALLY.
inline constexpr int VL_EMIT_EXCEPT_HANDLER_STACK = 4;

// Why an emit pass failed (reported by end_pass).
enum vl_emit_error_t : uint8_t {
    VL_EMIT_OK = 0,
    VL_EMIT_ERR_BYTECODE_OVERFLOW = 1, // a jump distance does not fit 15 bits
    VL_EMIT_ERR_TOO_DEEP = 2,          // locals plus stack depth exceed the frame's 16 bits
    VL_EMIT_ERR_CELL_SLOT = 3,         // a cell's slot does not fit the closure section's byte
    VL_EMIT_ERR_TOO_MANY_CHILDREN = 4, // more nested functions than the child table holds
    VL_EMIT_ERR_INTERNAL = 5,          // the compiler's stack accounting is inconsistent
    VL_EMIT_ERR_TOO_MANY_BLOCKS = 6,   // a jump leaves more exception blocks than its count byte holds
};

// The interned-string index table of a module: open addressing over qstr ids.
struct vl_emit_qstr_map_t {
    size_t alloc; // slots, a power of 2
    size_t used;
    uint32_t *slots; // (qstr << 16 | index + 1) or 0; indices above 0xfffe use `big`
};

// State shared by all scopes of one compilation.
struct vl_emit_common_t {
    pass_kind_t pass;
    uint16_t ct_cur_child;
    vl_raw_code_t **children;
    vl_emit_qstr_map_t qstr_map;
    // The module string table in index order (ids), as it is being filled.
    qstr *qstr_list;
    size_t qstr_list_len;
    size_t qstr_list_alloc;
    // The constant objects in index order.
    vl_obj_t *const_obj_list;
    size_t const_obj_len;
    size_t const_obj_alloc;
};

struct emit_t;

void vl_emit_common_init(vl_emit_common_t *common, qstr source_file);
// Index of the string in the module table; added at the next index on first use.
size_t vl_emit_common_use_qstr(vl_emit_common_t *common, qstr qst);
// Index of a strictly equal constant in the table; appended when there is none.
size_t vl_emit_common_use_const_obj(vl_emit_common_t *common, vl_obj_t obj);
// Strict constant equality: same type and equal; tuples item by item; floats also of the
// same sign; NaN equals nothing.
bool vl_emit_const_obj_strict_equal(vl_obj_t a, vl_obj_t b);

emit_t *emit_bc_new(vl_emit_common_t *emit_common);
// Sizes the label table; false when it cannot be allocated.
void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels);
void emit_bc_free(emit_t *emit);

// ---- Identifier dispatch ------------------------------------------------------------------

typedef void (*vl_emit_local_op_t)(emit_t *emit, qstr qst, size_t local_num, int kind);
typedef void (*vl_emit_global_op_t)(emit_t *emit, qstr qst, int kind);
struct vl_emit_method_table_id_ops_t {
    vl_emit_local_op_t local;
    vl_emit_global_op_t global;
};
extern const vl_emit_method_table_id_ops_t vl_emit_bc_method_table_load_id_ops;
extern const vl_emit_method_table_id_ops_t vl_emit_bc_method_table_store_id_ops;
extern const vl_emit_method_table_id_ops_t vl_emit_bc_method_table_delete_id_ops;

// Identifier bookkeeping of the scope pass.
void vl_emit_common_get_id_for_load(scope_t *scope, qstr qst);
void vl_emit_common_get_id_for_modification(scope_t *scope, qstr qst);
// Emits the operation for the identifier by its kind. False when the identifier is
// unknown (an internal inconsistency the compiler reports).
bool vl_emit_common_id_op(emit_t *emit, const vl_emit_method_table_id_ops_t *table, scope_t *scope, qstr qst);

// ---- Passes -------------------------------------------------------------------------------

void vl_emit_bc_start_pass(emit_t *emit, pass_kind_t pass, scope_t *scope);
// False when the emit pass must run again (the code shrank). Sets *error on failure.
bool vl_emit_bc_end_pass(emit_t *emit, vl_emit_error_t *error);
// The deepest stack and its check: true while the scope's frame still fits.
void vl_emit_bc_adjust_stack_size(emit_t *emit, int delta);
int vl_emit_bc_get_stack_size(emit_t *emit);
bool vl_emit_bc_last_emit_was_return_value(emit_t *emit);
void vl_emit_bc_set_source_line(emit_t *emit, size_t line);

// ---- Instructions ---------------------------------------------------------------------------

void vl_emit_bc_label_assign(emit_t *emit, unsigned l);
void vl_emit_bc_import(emit_t *emit, qstr qst, int kind);
void vl_emit_bc_load_const_tok(emit_t *emit, vl_token_kind_t tok);
void vl_emit_bc_load_const_small_int(emit_t *emit, vl_int_t arg);
void vl_emit_bc_load_const_str(emit_t *emit, qstr qst);
void vl_emit_bc_load_const_obj(emit_t *emit, vl_obj_t obj);
void vl_emit_bc_load_null(emit_t *emit);
void vl_emit_bc_load_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void vl_emit_bc_load_global(emit_t *emit, qstr qst, int kind);
void vl_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super);
void vl_emit_bc_load_build_class(emit_t *emit);
void vl_emit_bc_subscr(emit_t *emit, int kind);
void vl_emit_bc_attr(emit_t *emit, qstr qst, int kind);
void vl_emit_bc_store_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void vl_emit_bc_store_global(emit_t *emit, qstr qst, int kind);
void vl_emit_bc_delete_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void vl_emit_bc_delete_global(emit_t *emit, qstr qst, int kind);
void vl_emit_bc_dup_top(emit_t *emit);
void vl_emit_bc_dup_top_two(emit_t *emit);
void vl_emit_bc_pop_top(emit_t *emit);
void vl_emit_bc_rot_two(emit_t *emit);
void vl_emit_bc_rot_three(emit_t *emit);
void vl_emit_bc_jump(emit_t *emit, unsigned label);
void vl_emit_bc_pop_jump_if(emit_t *emit, bool cond, unsigned label);
void vl_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, unsigned label);
// label may carry VL_EMIT_BREAK_FROM_FOR.
void vl_emit_bc_unwind_jump(emit_t *emit, unsigned label, size_t except_depth);
void vl_emit_bc_setup_block(emit_t *emit, unsigned label, int kind);
void vl_emit_bc_with_cleanup(emit_t *emit, unsigned label);
void vl_emit_bc_async_with_setup_finally(emit_t *emit, unsigned label_aexit_no_exc, unsigned label_finally_block,
                                         unsigned label_ret_unwind_jump);
void vl_emit_bc_end_finally(emit_t *emit);
void vl_emit_bc_get_iter(emit_t *emit, bool use_stack);
void vl_emit_bc_for_iter(emit_t *emit, unsigned label);
void vl_emit_bc_for_iter_end(emit_t *emit);
void vl_emit_bc_pop_except_jump(emit_t *emit, unsigned label, bool within_exc_handler);
void vl_emit_bc_unary_op(emit_t *emit, vl_unary_op_t op);
void vl_emit_bc_binary_op(emit_t *emit, vl_binary_op_t op);
void vl_emit_bc_build(emit_t *emit, size_t n_args, int kind);
void vl_emit_bc_store_map(emit_t *emit);
void vl_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, size_t collection_stack_index);
void vl_emit_bc_unpack_sequence(emit_t *emit, size_t n_args);
void vl_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right);
void vl_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults, size_t n_kw_defaults);
void vl_emit_bc_make_closure(emit_t *emit, scope_t *scope, size_t n_closed_over, size_t n_pos_defaults,
                             size_t n_kw_defaults);
void vl_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword, unsigned star_flags);
void vl_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword, unsigned star_flags);
void vl_emit_bc_return_value(emit_t *emit);
void vl_emit_bc_raise_varargs(emit_t *emit, size_t n_args);
void vl_emit_bc_yield(emit_t *emit, int kind);
void vl_emit_bc_start_except_handler(emit_t *emit);
void vl_emit_bc_end_except_handler(emit_t *emit);
