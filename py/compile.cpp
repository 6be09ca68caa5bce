// The compiler. It walks the parse tree once per pass and per scope: the scope pass
// discovers scopes and identifiers, then the emitter's stack-size, code-size and emit
// passes write each scope's code.
#include "py/compile.h"

#include <cstring>

#include "py/bc.h"
#include "py/bcformat.h"
#include "py/emit.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/scope.h"
#include "py/vlstate.h"

namespace {

// ---- Parse-node helpers -------------------------------------------------------------------

inline bool pn_is_null(vl_parse_node_t pn) {
    return pn == VL_PARSE_NODE_NULL;
}
inline bool pn_is_id(vl_parse_node_t pn) {
    return vl_parse_node_is_id(pn);
}
// The caller has to know that pn is a leaf holding a name or string, either from a test just
// before or from its place in the grammar; the argument is not checked here.
inline qstr pn_leaf_qstr(vl_parse_node_t pn) {
    return qstr(vl_parse_node_leaf_arg(pn));
}
inline bool pn_is_struct(vl_parse_node_t pn) {
    return vl_parse_node_is_struct(pn);
}
inline bool pn_is_kind(vl_parse_node_t pn, unsigned kind) {
    return vl_parse_node_is_struct_kind(pn, kind);
}
// No check is made that pn is a struct node. Call it after pn_is_struct or pn_is_kind, or where
// the grammar leaves no other shape for that child.
inline vl_parse_node_struct_t *pn_struct(vl_parse_node_t pn) {
    return vl_parse_node_struct(pn);
}
inline unsigned pns_kind(const vl_parse_node_struct_t *pns) {
    return vl_parse_node_struct_kind(pns);
}
inline size_t pns_num(const vl_parse_node_struct_t *pns) {
    return vl_parse_node_struct_num_nodes(pns);
}
inline bool pn_is_token(vl_parse_node_t pn, vl_token_kind_t tok) {
    return vl_parse_node_is_token_kind(pn, tok);
}

// ---- Compiler state -----------------------------------------------------------------------

constexpr uint16_t INVALID_LABEL = 0xffff;
// Labels are 15-bit numbers: bit 15 of a break label marks a for loop.
constexpr unsigned MAX_LABELS = 0x7fff;

// How a target is compiled. A store expects the value on the stack. An augmented assignment visits
// its target twice: the load leaves the container, and the key for a subscript, below the loaded
// value, and the store then uses those leftovers, so `f().x += 1` evaluates `f()` once.
enum assign_kind_t {
    ASSIGN_STORE = 0,
    ASSIGN_AUG_LOAD = 1,
    ASSIGN_AUG_STORE = 2,
};

// The state of one compilation, shared by all compile functions. compile_scope resets the
// per-scope part (labels, exception levels, current scope) at the start of each pass, while the
// error, the scope list, the emitter and the tree last from the first pass to the cleanup in
// vl_compile_to_raw_code.
struct compiler_t {
    // Set for console input; at module level expression statements then hand their value to
    // `__repl_print__`.
    uint8_t is_repl;
    uint8_t pass; // pass_kind_t
    // True once a `*` parameter has been met in the list being walked: later parameters are
    // keyword-only. It serves both the parameter registration and the compiling of defaults.
    uint8_t have_star;
    // The first error, or VL_OBJ_NULL. Compiling goes on after an error until the pass ends, and
    // the exception is raised after everything has been freed.
    vl_obj_t compile_error;
    size_t compile_error_line;
    // Restarts at 0 for each pass of a scope. The passes have to request labels in the same order,
    // so that a number means the same place in all of them.
    unsigned next_label;
    // Keyword-only and positional defaults seen so far in the parameter list being compiled.
    // compile_funcdef_lambdef saves and restores both, since a default may itself contain a
    // lambda.
    uint16_t num_dict_params;
    uint16_t num_default_params;
    // The targets of `break` and `continue` in the innermost loop, or INVALID_LABEL outside loops.
    // compile_for_stmt sets the top bit in break_label.
    uint16_t break_label;
    uint16_t continue_label;
    // The number of exception blocks open at the current point, and below it the number that were
    // open where the innermost loop began. Their difference is what a `break` or `continue` has to
    // unwind.
    uint16_t cur_except_level;
    uint16_t break_continue_except_level;
    // A linked list in order of creation, with the module first. A nested scope is appended while
    // its parent is in the scope pass, so parents precede their children.
    scope_t *scope_head;
    scope_t *scope_cur;
    emit_t *emit;
    vl_emit_common_t emit_common;
    // Further state: the tree (kept on this frame for the collector) and the file name.
    vl_parse_tree_t tree;
    qstr source_file;
};

void compile_node(compiler_t *comp, vl_parse_node_t pn);

// Leaves carry no line and give 0. vl_compile_to_raw_code later replaces a 0 by the line of the
// scope in hand, or by 1.
size_t pn_line(vl_parse_node_t pn) {
    return pn_is_struct(pn) ? pn_struct(pn)->source_line : 0;
}

// Keeps the first error and drops later ones, which are often consequences of it. The line is
// taken from pn, so pass the node that best marks the place.
void compile_error_obj(compiler_t *comp, vl_parse_node_t pn, vl_obj_t exc) {
    if (comp->compile_error == VL_OBJ_NULL) {
        comp->compile_error = exc;
        comp->compile_error_line = pn_line(pn);
    }
}

void compile_syntax_error(compiler_t *comp, vl_parse_node_t pn, vl_rom_error_text_t msg) {
    // Tested here as well as in compile_error_obj, so that no exception object is created when it
    // would only be dropped.
    if (comp->compile_error == VL_OBJ_NULL) {
        compile_error_obj(comp, pn, vl_obj_new_exception_msg(&vl_type_SyntaxError, msg));
    }
}

unsigned comp_next_label(compiler_t *comp) {
    // The highest label handed out is 0x7ffe. With bit 15 set by a for loop it becomes 0xfffe,
    // which still differs from INVALID_LABEL, 0xffff.
    if (comp->next_label >= MAX_LABELS) {
        compile_syntax_error(comp, VL_PARSE_NODE_NULL, VL_ERROR_TEXT("too many labels"));
        // Keep compiling with a valid label; the result is discarded.
        return 0;
    }
    return comp->next_label++;
}

// The native stack check, also for recursions that do not pass compile_node.
inline void comp_stack_check() {
    vl_cstack_check();
}

// ---- Emitter shorthands -------------------------------------------------------------------

#define EMIT(fun) (vl_emit_bc_##fun(comp->emit))
#define EMIT_ARG(fun, ...) (vl_emit_bc_##fun(comp->emit, __VA_ARGS__))

// Opens an exception block that ends at `label` and records the deepest nesting in exc_stack_size.
// For two nested blocks in a scope the level goes 0, 1, 2 and the size ends at 2. A matching
// compile_decrease_except_level is required, since compile_scope reports an internal error when
// the level is not back at 0.
void compile_increase_except_level(compiler_t *comp, unsigned label, int kind) {
    EMIT_ARG(setup_block, label, kind);
    comp->cur_except_level += 1;
    if (comp->cur_except_level > comp->scope_cur->exc_stack_size) {
        comp->scope_cur->exc_stack_size = comp->cur_except_level;
    }
}

// Adjusts the count and emits nothing. The instructions that close the block are the caller's
// task, and in the callers here they follow directly.
void compile_decrease_except_level(compiler_t *comp) {
    comp->cur_except_level -= 1;
}

scope_t *scope_new_and_link(compiler_t *comp, scope_kind_t kind, vl_parse_node_t pn, uint16_t emit_options) {
    scope_t *scope = scope_new(kind, pn, emit_options);
    scope->parent = comp->scope_cur;
    scope->next = nullptr;
    if (comp->scope_head == nullptr) {
        comp->scope_head = scope;
    } else {
        scope_t *s = comp->scope_head;
        // Appending at the tail is what lets the loop over scopes in vl_compile_to_raw_code reach
        // scopes that are created while it runs.
        while (s->next != nullptr) {
            s = s->next;
        }
        s->next = scope;
    }
    return scope;
}

typedef void (*apply_list_fun_t)(compiler_t *comp, vl_parse_node_t pn);

// The parser may leave a list of one as the bare item, so f is called for the children of a
// pn_list_kind node, once for another node, and not at all for null.
void apply_to_single_or_list(compiler_t *comp, vl_parse_node_t pn, unsigned pn_list_kind, apply_list_fun_t f) {
    if (pn_is_kind(pn, pn_list_kind)) {
        vl_parse_node_struct_t *pns = pn_struct(pn);
        size_t num_nodes = pns_num(pns);
        for (size_t i = 0; i < num_nodes; i++) {
            f(comp, pns->nodes[i]);
        }
    } else if (!pn_is_null(pn)) {
        f(comp, pn);
    }
}

// ---- Identifiers ----------------------------------------------------------------------------

void compile_id_op(compiler_t *comp, const vl_emit_method_table_id_ops_t *ops, qstr qst) {
    if (!vl_emit_common_id_op(comp->emit, ops, comp->scope_cur, qst)) {
        // Every identifier was registered in the scope pass.
        compile_error_obj(comp, VL_PARSE_NODE_NULL,
                          vl_obj_new_exception_msg(&vl_type_RuntimeError, VL_ERROR_TEXT("compiler internal error")));
    }
}

// In the scope pass this records that the scope reads the name, without making it a local; in
// later passes it emits the load that fits the kind the name was given.
void compile_load_id(compiler_t *comp, qstr qst) {
    if (comp->pass == VL_PASS_SCOPE) {
        vl_emit_common_get_id_for_load(comp->scope_cur, qst);
    } else {
        compile_id_op(comp, &vl_emit_bc_method_table_load_id_ops, qst);
    }
}

// An assignment in the scope pass registers the name as modified in this scope, which is what
// makes it local there unless it was declared otherwise. The later passes emit the store.
void compile_store_id(compiler_t *comp, qstr qst) {
    if (comp->pass == VL_PASS_SCOPE) {
        vl_emit_common_get_id_for_modification(comp->scope_cur, qst);
    } else {
        compile_id_op(comp, &vl_emit_bc_method_table_store_id_ops, qst);
    }
}

void compile_delete_id(compiler_t *comp, qstr qst) {
    if (comp->pass == VL_PASS_SCOPE) {
        // Deleting counts as a modification, just like a store, so a `del x` in a function
        // concerns the function's own x.
        vl_emit_common_get_id_for_modification(comp->scope_cur, qst);
    } else {
        compile_id_op(comp, &vl_emit_bc_method_table_delete_id_ops, qst);
    }
}

// The scope's identifier array is full (65535 names).
void check_id_added(compiler_t *comp, vl_parse_node_t pn, const id_info_t *id) {
    if (id == nullptr) {
        compile_syntax_error(comp, pn, VL_ERROR_TEXT("too many local variables"));
    }
}

// ---- Tuples, lists, sets ----------------------------------------------------------------------

// Compiles the items (pn first when not null, then the node's children) and builds a
// tuple of them.
void c_tuple(compiler_t *comp, vl_parse_node_t pn, vl_parse_node_struct_t *pns_list) {
    size_t total = 0;
    if (!pn_is_null(pn)) {
        compile_node(comp, pn);
        total += 1;
    }
    if (pns_list != nullptr) {
        size_t n = pns_num(pns_list);
        for (size_t i = 0; i < n; i++) {
            compile_node(comp, pns_list->nodes[i]);
        }
        total += n;
    }
    // The items lie on the stack in source order and the build takes all `total` of them; a total
    // of 0 yields the empty tuple.
    EMIT_ARG(build, total, VL_EMIT_BUILD_TUPLE);
}

void compile_generic_tuple(compiler_t *comp, vl_parse_node_struct_t *pns) {
    c_tuple(comp, VL_PARSE_NODE_NULL, pns);
}

void compile_generic_all_nodes(compiler_t *comp, vl_parse_node_struct_t *pns) {
    size_t n = pns_num(pns);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
    }
}

// ---- Conditions ----------------------------------------------------------------------------

void c_if_cond(compiler_t *comp, vl_parse_node_t pn, bool jump_if, unsigned label) {
    // This function calls itself for nested operators without passing through compile_node, so it
    // needs its own check of the native stack.
    comp_stack_check();
    if (vl_parse_node_is_const_false(pn)) {
        if (!jump_if) {
            EMIT_ARG(jump, label);
        }
        return;
    }
    if (vl_parse_node_is_const_true(pn)) {
        if (jump_if) {
            EMIT_ARG(jump, label);
        }
        return;
    }
    if (pn_is_struct(pn)) {
        vl_parse_node_struct_t *pns = pn_struct(pn);
        size_t n = pns_num(pns);
        unsigned kind = pns_kind(pns);
        if (kind == PN_or_test || kind == PN_and_test) {
            // `or` jumping if false and `and` jumping if true need the opposite sense for
            // all operands but the last.
            bool chain = (kind == PN_or_test) ? !jump_if : jump_if;
            // Example: `a or b` with jump_if false. A true `a` settles the result, so it jumps to
            // label2 just past the test; `b` then jumps to `label` when false. `a and b` with
            // jump_if false needs no label2, because each false operand can go straight to
            // `label`.
            if (chain) {
                unsigned label2 = comp_next_label(comp);
                for (size_t i = 0; i + 1 < n; i++) {
                    c_if_cond(comp, pns->nodes[i], !jump_if, label2);
                }
                c_if_cond(comp, pns->nodes[n - 1], jump_if, label);
                EMIT_ARG(label_assign, label2);
            } else {
                for (size_t i = 0; i < n; i++) {
                    c_if_cond(comp, pns->nodes[i], jump_if, label);
                }
            }
            return;
        }
        if (kind == PN_not_test_2) {
            // `not x` emits no operator here: the sense of the jump is turned around and the
            // operand is compiled directly.
            c_if_cond(comp, pns->nodes[0], !jump_if, label);
            return;
        }
    }
    compile_node(comp, pn);
    EMIT_ARG(pop_jump_if, jump_if, label);
}

// ---- Assignment -------------------------------------------------------------------------------

void c_assign(compiler_t *comp, vl_parse_node_t pn, assign_kind_t kind);

// Assigns to an attribute or subscript. The trailers before the last are ordinary loads that lead
// to the container, and the last one selects the store. A target ending in a call, such as `f()`,
// matches neither form and falls through to the error.
void c_assign_atom_expr(compiler_t *comp, vl_parse_node_struct_t *pns, assign_kind_t assign_kind) {
    // For the second half of an augmented assignment the container is already on the stack from
    // the load half. Compiling it again would evaluate its side effects twice.
    if (assign_kind != ASSIGN_AUG_STORE) {
        compile_node(comp, pns->nodes[0]);
    }
    if (pn_is_struct(pns->nodes[1])) {
        vl_parse_node_struct_t *pns1 = pn_struct(pns->nodes[1]);
        if (pns_kind(pns1) == PN_atom_expr_trailers) {
            size_t n1 = pns_num(pns1);
            if (assign_kind != ASSIGN_AUG_STORE) {
                for (size_t i = 0; i + 1 < n1; i++) {
                    compile_node(comp, pns1->nodes[i]);
                }
            }
            pns1 = pn_struct(pns1->nodes[n1 - 1]);
        }
        if (pns_kind(pns1) == PN_trailer_bracket) {
            if (assign_kind == ASSIGN_AUG_STORE) {
                // The stack is (obj, key, result) here; rotating the top below the other two gives
                // (result, obj, key), the order a plain subscript store finds as well.
                EMIT(rot_three);
                EMIT_ARG(subscr, VL_EMIT_SUBSCR_STORE);
            } else {
                compile_node(comp, pns1->nodes[0]);
                if (assign_kind == ASSIGN_AUG_LOAD) {
                    // (obj, key) becomes (obj, key, obj, key). The load consumes the upper pair
                    // and leaves (obj, key, value) for the operator.
                    EMIT(dup_top_two);
                    EMIT_ARG(subscr, VL_EMIT_SUBSCR_LOAD);
                } else {
                    EMIT_ARG(subscr, VL_EMIT_SUBSCR_STORE);
                }
            }
            return;
        }
        if (pns_kind(pns1) == PN_trailer_period) {
            qstr attr = pn_leaf_qstr(pns1->nodes[0]);
            if (assign_kind == ASSIGN_AUG_LOAD) {
                EMIT(dup_top);
                EMIT_ARG(attr, attr, VL_EMIT_ATTR_LOAD);
            } else {
                if (assign_kind == ASSIGN_AUG_STORE) {
                    // (obj, result) becomes (result, obj), so the attribute store sees the same
                    // order as in a plain assignment.
                    EMIT(rot_two);
                }
                EMIT_ARG(attr, attr, VL_EMIT_ATTR_STORE);
            }
            return;
        }
    }
    compile_syntax_error(comp, vl_parse_node_t(pns), VL_ERROR_TEXT("can't assign to expression"));
}

// Unpacks into the n targets at nodes (at most one starred).
void c_assign_tuple(compiler_t *comp, size_t n, vl_parse_node_t *nodes) {
    size_t have_star_index = size_t(-1);
    for (size_t i = 0; i < n; i++) {
        if (pn_is_kind(nodes[i], PN_star_expr)) {
            if (have_star_index == size_t(-1)) {
                have_star_index = i;
            } else {
                compile_syntax_error(comp, nodes[i], VL_ERROR_TEXT("multiple *x in assignment"));
                return;
            }
        }
    }
    if (have_star_index == size_t(-1)) {
        EMIT_ARG(unpack_sequence, n);
    } else {
        // For `a, *b, c` the star is at index 1, so n_left is 1 and n_right is 3 - 1 - 1 = 1.
        size_t n_left = have_star_index;
        size_t n_right = n - have_star_index - 1;
        if (n_left > 255 || n_right > 255) {
            // The operand holds each side's count in one byte.
            compile_syntax_error(comp, nodes[have_star_index],
                                 VL_ERROR_TEXT("too many expressions in star-unpacking assignment"));
            return;
        }
        EMIT_ARG(unpack_ex, n_left, n_right);
    }
    for (size_t i = 0; i < n; i++) {
        if (i == have_star_index) {
            // The star was accounted for by the unpack instruction; its inner node is assigned
            // like any other target. A star that reaches c_assign directly is refused there.
            c_assign(comp, pn_struct(nodes[i])->nodes[0], ASSIGN_STORE);
        } else {
            c_assign(comp, nodes[i], ASSIGN_STORE);
        }
    }
}

// Dispatches on the form of the target: a name, an attribute or subscript, or a list of targets
// that is unpacked and may nest. The two augmented kinds are accepted for names, attributes and
// subscripts but not for lists, so `a, b += x` is an error.
void c_assign(compiler_t *comp, vl_parse_node_t pn, assign_kind_t assign_kind) {
    comp_stack_check();
    if (vl_parse_node_is_leaf(pn)) {
        if (pn_is_id(pn)) {
            qstr arg = pn_leaf_qstr(pn);
            if (assign_kind == ASSIGN_AUG_LOAD) {
                compile_load_id(comp, arg);
            } else {
                compile_store_id(comp, arg);
            }
            return;
        }
        goto cannot_assign;
    }
    if (pn_is_null(pn)) {
        goto cannot_assign;
    }
    {
        vl_parse_node_struct_t *pns = pn_struct(pn);
        switch (pns_kind(pns)) {
            case PN_atom_expr_normal:
                c_assign_atom_expr(comp, pns, assign_kind);
                return;
            case PN_testlist_star_expr:
            case PN_exprlist:
                if (assign_kind != ASSIGN_STORE) {
                    goto cannot_assign;
                }
                c_assign_tuple(comp, pns_num(pns), pns->nodes);
                return;
            case PN_atom_paren:
                // `()` is refused as a target, whereas `[]` below is accepted and unpacks nothing.
                if (pn_is_null(pns->nodes[0]) || assign_kind != ASSIGN_STORE) {
                    goto cannot_assign;
                }
                pns = pn_struct(pns->nodes[0]);
                goto testlist_comp;
            case PN_atom_bracket:
                if (assign_kind != ASSIGN_STORE) {
                    goto cannot_assign;
                }
                if (pn_is_null(pns->nodes[0])) {
                    c_assign_tuple(comp, 0, nullptr);
                } else if (pn_is_kind(pns->nodes[0], PN_testlist_comp)) {
                    pns = pn_struct(pns->nodes[0]);
                    goto testlist_comp;
                } else {
                    c_assign_tuple(comp, 1, &pns->nodes[0]);
                }
                return;
            default:
                goto cannot_assign;
        }
    testlist_comp:
        // Two children with a comp_for second are a comprehension or generator expression, not a
        // list of two targets.
        if (pns_num(pns) == 2 && pn_is_kind(pns->nodes[1], PN_comp_for)) {
            goto cannot_assign;
        }
        c_assign_tuple(comp, pns_num(pns), pns->nodes);
        return;
    }
cannot_assign:
    compile_syntax_error(comp, pn, VL_ERROR_TEXT("can't assign to expression"));
}

// ---- Functions, lambdas, classes ----------------------------------------------------------------

// Makes the function or closure of this_scope from the enclosing scope.
void close_over_variables_etc(compiler_t *comp, vl_parse_node_t pn, scope_t *this_scope, size_t n_pos_defaults,
                              size_t n_kw_defaults) {
    this_scope->num_def_pos_args = uint16_t(n_pos_defaults);
    if (n_kw_defaults > 0) {
        this_scope->scope_flags |= VL_SCOPE_FLAG_DEFKWARGS;
    }
    // The cells of this scope that the new scope uses, in this scope's identifier order.
    size_t nfree = 0;
    // The module scope is left out: its names are reached as globals and not through cells.
    if (comp->scope_cur->kind != SCOPE_MODULE) {
        for (size_t i = 0; i < comp->scope_cur->id_info_len; i++) {
            // A FREE name of this scope is itself a cell passed in from further out, and handing
            // it on is how a variable reaches a function two levels down. The order of this loop
            // has to match the numbering of free slots in scope_compute_things.
            const id_info_t *id = &comp->scope_cur->id_info[i];
            if (id->kind == ID_INFO_KIND_CELL || id->kind == ID_INFO_KIND_FREE) {
                for (size_t j = 0; j < this_scope->id_info_len; j++) {
                    const id_info_t *id2 = &this_scope->id_info[j];
                    if (id2->kind == ID_INFO_KIND_FREE && id->qst == id2->qst) {
                        // The cell object itself is passed in.
                        EMIT_ARG(load_local, id->qst, id->local_num, VL_EMIT_IDOP_LOCAL_FAST);
                        nfree += 1;
                    }
                }
            }
        }
    }
    if (nfree == 0) {
        EMIT_ARG(make_function, this_scope, n_pos_defaults, n_kw_defaults);
    } else {
        if (nfree > 255) {
            compile_syntax_error(comp, pn, VL_ERROR_TEXT("too many variables closed over"));
            return;
        }
        EMIT_ARG(make_closure, this_scope, nfree, n_pos_defaults, n_kw_defaults);
    }
}

// A default value of a parameter (in the enclosing scope).
void compile_funcdef_lambdef_param(compiler_t *comp, vl_parse_node_t pn) {
    int pn_kind = pn_is_id(pn) ? -1 : int(pns_kind(pn_struct(pn)));
    if (pn_kind == PN_typedargslist_star || pn_kind == PN_varargslist_star) {
        comp->have_star = true;
        return;
    }
    if (pn_kind == PN_typedargslist_dbl_star || pn_kind == PN_varargslist_dbl_star) {
        return;
    }
    vl_parse_node_t pn_id;
    vl_parse_node_t pn_equal;
    if (pn_kind == -1) {
        pn_id = pn;
        pn_equal = VL_PARSE_NODE_NULL;
    } else if (pn_kind == PN_typedargslist_name) {
        vl_parse_node_struct_t *pns = pn_struct(pn);
        pn_id = pns->nodes[0];
        // A def parameter has name, annotation and default, so the default is child 2. A lambda
        // parameter has no annotation and keeps its default in child 1.
        pn_equal = pns->nodes[2];
    } else if (pn_kind == PN_varargslist_name) {
        vl_parse_node_struct_t *pns = pn_struct(pn);
        pn_id = pns->nodes[0];
        pn_equal = pns->nodes[1];
    } else {
        compile_syntax_error(comp, pn, VL_ERROR_TEXT("invalid syntax"));
        return;
    }
    if (pn_is_null(pn_equal)) {
        // After a star the rule does not apply: in `def f(a=1, *, b)` the keyword-only b may lack
        // a default.
        if (!comp->have_star && comp->num_default_params != 0) {
            compile_syntax_error(comp, pn, VL_ERROR_TEXT("non-default argument follows default argument"));
        }
        return;
    }
    if (comp->have_star) {
        comp->num_dict_params += 1;
        // For `def f(a=1, *, b=2)`: 1 is on the stack when b is reached, it is wrapped as the
        // tuple (1,), an empty dict is pushed, then 2 and "b", and store_map puts them in. Later
        // keyword defaults find the dict on top and add to it.
        if (comp->num_dict_params == 1) {
            // The positional defaults (or a null) go first, then the keyword dict.
            if (comp->num_default_params > 0) {
                EMIT_ARG(build, comp->num_default_params, VL_EMIT_BUILD_TUPLE);
            } else {
                EMIT(load_null);
            }
            EMIT_ARG(build, 0, VL_EMIT_BUILD_MAP);
        }
        compile_node(comp, pn_equal);
        EMIT_ARG(load_const_str, pn_leaf_qstr(pn_id));
        EMIT(store_map);
    } else {
        comp->num_default_params += 1;
        compile_node(comp, pn_equal);
    }
}

// Compiles the defaults and then makes the function object. The function receives either no
// default operands or both the tuple and the dict, with a null in place of the missing one.
void compile_funcdef_lambdef(compiler_t *comp, vl_parse_node_t pn_def, scope_t *scope, vl_parse_node_t pn_params,
                             unsigned pn_list_kind) {
    // Defaults may hold lambdas, which come back here: save the state.
    uint8_t orig_have_star = comp->have_star;
    uint16_t orig_num_dict_params = comp->num_dict_params;
    uint16_t orig_num_default_params = comp->num_default_params;

    comp->have_star = false;
    comp->num_dict_params = 0;
    comp->num_default_params = 0;
    apply_to_single_or_list(comp, pn_params, pn_list_kind, compile_funcdef_lambdef_param);

    if (comp->compile_error == VL_OBJ_NULL) {
        // With keyword defaults present, the parameter callback has built the tuple already.
        // Without them it is built here, and the null stands for the dict.
        if (comp->num_default_params > 0 && comp->num_dict_params == 0) {
            EMIT_ARG(build, comp->num_default_params, VL_EMIT_BUILD_TUPLE);
            EMIT(load_null);
        }
        close_over_variables_etc(comp, pn_def, scope, comp->num_default_params, comp->num_dict_params);
    }

    comp->have_star = orig_have_star;
    comp->num_dict_params = orig_num_dict_params;
    comp->num_default_params = orig_num_default_params;
}

// Leaves the new function on the stack and returns the name to bind it to; storing is left to the
// caller, because decorators have to be applied in between.
qstr compile_funcdef_helper(compiler_t *comp, vl_parse_node_struct_t *pns, uint16_t emit_options) {
    if (comp->pass == VL_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_FUNCTION, vl_parse_node_t(pns), emit_options);
        // The scope pointer is parked in a child slot of the tree, where the later passes find it.
        // The slot holds no parse node, so it must not be passed to compile_node.
        // compile_classdef_helper, compile_lambdef and compile_comprehension do the same with a
        // slot of their own node.
        pns->nodes[4] = vl_parse_node_t(s);
    }
    scope_t *fscope = reinterpret_cast<scope_t *>(pns->nodes[4]);
    compile_funcdef_lambdef(comp, vl_parse_node_t(pns), fscope, pns->nodes[1], PN_typedargslist);
    return fscope->simple_name;
}

void compile_trailer_paren_helper(compiler_t *comp, vl_parse_node_t pn_arglist, bool is_method_call,
                                  size_t n_positional_extra);

// Compiles `class C(A, k=v)` as a call of the class builder with the body function, the name "C",
// and then the arguments in parentheses. The finished class is left on the stack for the caller to
// store.
qstr compile_classdef_helper(compiler_t *comp, vl_parse_node_struct_t *pns, uint16_t emit_options) {
    if (comp->pass == VL_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_CLASS, vl_parse_node_t(pns), emit_options);
        pns->nodes[3] = vl_parse_node_t(s);
    }
    EMIT(load_build_class);
    scope_t *cscope = reinterpret_cast<scope_t *>(pns->nodes[3]);
    close_over_variables_etc(comp, vl_parse_node_t(pns), cscope, 0, 0);
    EMIT_ARG(load_const_str, cscope->simple_name);
    // `class C():` leaves an empty classdef_2 node.
    vl_parse_node_t parents = pns->nodes[1];
    if (pn_is_kind(parents, PN_classdef_2)) {
        parents = VL_PARSE_NODE_NULL;
    }
    // The body function and the name are on the stack already, hence 2 extra positional arguments:
    // `class C(A)` becomes a call with 3.
    compile_trailer_paren_helper(comp, parents, false, 2);
    return cscope->simple_name;
}

// @velin.X: true when the decorator is of that form (and applied here).
bool compile_built_in_decorator(compiler_t *comp, size_t name_len, vl_parse_node_t *name_nodes,
                                uint16_t *emit_options) {
    if (pn_leaf_qstr(name_nodes[0]) != VL_QSTR_velin || !pn_is_id(name_nodes[0])) {
        return false;
    }
    if (name_len != 2) {
        compile_syntax_error(comp, name_nodes[0], VL_ERROR_TEXT("invalid velin decorator"));
        // True is returned after an error as well, so the caller does not go on to evaluate the
        // name as an ordinary decorator.
        return true;
    }
    qstr attr = pn_leaf_qstr(name_nodes[1]);
    if (attr == VL_QSTR_bytecode) {
        *emit_options = 1;
    } else {
        compile_syntax_error(comp, name_nodes[1], VL_ERROR_TEXT("invalid velin decorator"));
    }
    return true;
}

// The decorators are evaluated from top to bottom and stay on the stack, the function or class is
// made above them, and each call takes one decorator with the value above it. The name is bound
// once, to the final result.
void compile_decorated(compiler_t *comp, vl_parse_node_struct_t *pns) {
    vl_parse_node_t *nodes;
    size_t n = vl_parse_node_extract_list(&pns->nodes[0], PN_decorators, &nodes);
    // Starts from the options of the enclosing scope; a built-in decorator may change them for the
    // decorated scope.
    uint16_t emit_options = comp->scope_cur->emit_options;
    size_t num_built_in_decorators = 0;
    for (size_t i = 0; i < n; i++) {
        vl_parse_node_struct_t *pns_decorator = pn_struct(nodes[i]);
        vl_parse_node_t *name_nodes;
        size_t name_len = vl_parse_node_extract_list(&pns_decorator->nodes[0], PN_dotted_name, &name_nodes);
        if (compile_built_in_decorator(comp, name_len, name_nodes, &emit_options)) {
            num_built_in_decorators += 1;
            continue;
        }
        compile_node(comp, name_nodes[0]);
        for (size_t j = 1; j < name_len; j++) {
            EMIT_ARG(attr, pn_leaf_qstr(name_nodes[j]), VL_EMIT_ATTR_LOAD);
        }
        if (!pn_is_null(pns_decorator->nodes[1])) {
            compile_node(comp, pns_decorator->nodes[1]);
        }
    }
    vl_parse_node_struct_t *pns_body = pn_struct(pns->nodes[1]);
    qstr body_name;
    if (pns_kind(pns_body) == PN_funcdef) {
        body_name = compile_funcdef_helper(comp, pns_body, emit_options);
    } else if (pns_kind(pns_body) == PN_async_funcdef) {
        vl_parse_node_struct_t *pns0 = pn_struct(pns_body->nodes[0]);
        body_name = compile_funcdef_helper(comp, pns0, emit_options);
        scope_t *fscope = reinterpret_cast<scope_t *>(pns0->nodes[4]);
        // Set after the scope was created but before its own scope pass, which runs later from the
        // scope list, so that the body is already treated as asynchronous there.
        fscope->scope_flags |= VL_SCOPE_FLAG_GENERATOR | VL_SCOPE_FLAG_ASYNC;
    } else {
        body_name = compile_classdef_helper(comp, pns_body, emit_options);
    }
    // Innermost first.
    for (size_t i = 0; i < n - num_built_in_decorators; i++) {
        EMIT_ARG(call_function, 1, 0, 0);
    }
    compile_store_id(comp, body_name);
}

void compile_funcdef(compiler_t *comp, vl_parse_node_struct_t *pns) {
    qstr fname = compile_funcdef_helper(comp, pns, comp->scope_cur->emit_options);
    compile_store_id(comp, fname);
}

void compile_classdef(compiler_t *comp, vl_parse_node_struct_t *pns) {
    qstr cname = compile_classdef_helper(comp, pns, comp->scope_cur->emit_options);
    compile_store_id(comp, cname);
}

// Like a def without a name: the function object simply stays on the stack as the value of the
// expression. Child 0 holds the parameters, child 1 the body and child 2 the scope.
void compile_lambdef(compiler_t *comp, vl_parse_node_struct_t *pns) {
    if (comp->pass == VL_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_LAMBDA, vl_parse_node_t(pns), comp->scope_cur->emit_options);
        pns->nodes[2] = vl_parse_node_t(s);
    }
    scope_t *this_scope = reinterpret_cast<scope_t *>(pns->nodes[2]);
    compile_funcdef_lambdef(comp, vl_parse_node_t(pns), this_scope, pns->nodes[0], PN_varargslist);
}

// ---- Statements ----------------------------------------------------------------------------

void c_del_stmt(compiler_t *comp, vl_parse_node_t pn) {
    comp_stack_check();
    if (pn_is_id(pn)) {
        compile_delete_id(comp, pn_leaf_qstr(pn));
        return;
    }
    if (pn_is_kind(pn, PN_atom_expr_normal)) {
        vl_parse_node_struct_t *pns = pn_struct(pn);
        compile_node(comp, pns->nodes[0]);
        if (pn_is_struct(pns->nodes[1])) {
            vl_parse_node_struct_t *pns1 = pn_struct(pns->nodes[1]);
            if (pns_kind(pns1) == PN_atom_expr_trailers) {
                size_t n = pns_num(pns1);
                for (size_t i = 0; i + 1 < n; i++) {
                    compile_node(comp, pns1->nodes[i]);
                }
                pns1 = pn_struct(pns1->nodes[n - 1]);
            }
            if (pns_kind(pns1) == PN_trailer_bracket) {
                compile_node(comp, pns1->nodes[0]);
                EMIT_ARG(subscr, VL_EMIT_SUBSCR_DELETE);
                return;
            }
            if (pns_kind(pns1) == PN_trailer_period) {
                EMIT_ARG(attr, pn_leaf_qstr(pns1->nodes[0]), VL_EMIT_ATTR_DELETE);
                return;
            }
        }
        goto cannot_delete;
    }
    if (pn_is_kind(pn, PN_atom_paren) || pn_is_kind(pn, PN_atom_bracket)) {
        vl_parse_node_t inner = pn_struct(pn)->nodes[0];
        // An empty list is a valid target and emits no code, while `del ()` is an error, in line
        // with the assignment rules of c_assign.
        if (pn_is_null(inner)) {
            if (pn_is_kind(pn, PN_atom_bracket)) {
                return; // del [] deletes nothing
            }
            goto cannot_delete;
        }
        if (pn_is_kind(inner, PN_testlist_comp)) {
            vl_parse_node_struct_t *pns = pn_struct(inner);
            if (pns_num(pns) == 2 && pn_is_kind(pns->nodes[1], PN_comp_for)) {
                goto cannot_delete;
            }
            for (size_t i = 0; i < pns_num(pns); i++) {
                c_del_stmt(comp, pns->nodes[i]);
            }
            return;
        }
        if (pn_is_kind(pn, PN_atom_bracket)) {
            // A one-item list `[x]` holds x directly, without a testlist_comp around it.
            c_del_stmt(comp, inner);
            return;
        }
        goto cannot_delete;
    }
    if (pn_is_kind(pn, PN_exprlist) || pn_is_kind(pn, PN_testlist_star_expr)) {
        vl_parse_node_struct_t *pns = pn_struct(pn);
        for (size_t i = 0; i < pns_num(pns); i++) {
            c_del_stmt(comp, pns->nodes[i]);
        }
        return;
    }
cannot_delete:
    compile_syntax_error(comp, pn, VL_ERROR_TEXT("can't delete expression"));
}

void compile_del_stmt(compiler_t *comp, vl_parse_node_struct_t *pns) {
    apply_to_single_or_list(comp, pns->nodes[0], PN_exprlist, c_del_stmt);
}

void compile_pass_stmt(compiler_t *, vl_parse_node_struct_t *) {
}

// Break and continue share one path and differ in the label alone. The instruction is told how
// many exception blocks lie between here and the loop: with one `with` block around the `break`
// inside the loop, the levels might be 2 and 1, so 1 block is unwound and its exit code runs.
void compile_break_cont_stmt(compiler_t *comp, vl_parse_node_struct_t *pns) {
    uint16_t label = pns_kind(pns) == PN_break_stmt ? comp->break_label : comp->continue_label;
    if (label == INVALID_LABEL) {
        compile_syntax_error(comp, vl_parse_node_t(pns), VL_ERROR_TEXT("'break'/'continue' outside loop"));
        return;
    }
    EMIT_ARG(unwind_jump, label, size_t(comp->cur_except_level - comp->break_continue_except_level));
}

// A return is refused at module and class level. A bare `return` returns None explicitly, since
// the return instruction takes its value from the stack.
void compile_return_stmt(compiler_t *comp, vl_parse_node_struct_t *pns) {
    if (!scope_kind_is_function_like(comp->scope_cur->kind)) {
        compile_syntax_error(comp, vl_parse_node_t(pns), VL_ERROR_TEXT("'return' outside function"));
        return;
    }
    if (pn_is_null(pns->nodes[0])) {
        EMIT_ARG(load_const_tok, VL_TOKEN_KW_NONE);
    } else {
        compile_node(comp, pns->nodes[0]);
    }
    EMIT(return_value);
}

// As a statement the value sent back into the generator is unused, so it is popped.
void compile_yield_stmt(compiler_t *comp, vl_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    EMIT(pop_top);
}

// The count tells how many operands were pushed: 0 for a bare re-raise, 1 for an exception, 2 for
// `raise X from Y` with the cause on top.
void compile_raise_stmt(compiler_t *comp, vl_parse_node_struct_t *pns) {
    if (pn_is_null(pns->nodes[0])) {
        EMIT_ARG(raise_varargs, 0);
    } else if (pn_is_kind(pns->nodes[0], PN_raise_stmt_arg)) {
        vl_parse_node_struct_t *pns1 = pn_struct(pns->nodes[0]);
        compile_node(comp, pns1->nodes[0]);
        compile_node(comp, pns1->nodes[1]);
        EMIT_ARG(raise_varargs, 2);
    } else {
        compile_node(comp, pns->nodes[0]);
        EMIT_ARG(raise_varargs, 1);
    }
}

// Imports the (dotted) name at pn; *q_base receives the name to bind for a plain import.
void do_import_name(compiler_t *comp, vl_parse_node_t pn, qstr *q_base) {
    bool is_as = false;
    if (pn_is_kind(pn, PN_dotted_as_name)) {
        vl_parse_node_struct_t *pns = pn_struct(pn);
        *q_base = pn_leaf_qstr(pns->nodes[1]);
        pn = pns->nodes[0];
        is_as = true;
    }
    if (pn_is_null(pn)) {
        // from . import x
        *q_base = VL_QSTR_;
        EMIT_ARG(import, VL_QSTR_, VL_EMIT_IMPORT_NAME);
    } else if (pn_is_id(pn)) {
        qstr q_full = pn_leaf_qstr(pn);
        if (!is_as) {
            *q_base = q_full;
        }
        EMIT_ARG(import, q_full, VL_EMIT_IMPORT_NAME);
    } else {
        vl_parse_node_struct_t *pns = pn_struct(pn);
        size_t n = pns_num(pns);
        // A plain `import a.b` binds `a`. *q_base is not written for names in a from-import with
        // `as`, since their aliases are handled by the caller.
        if (!is_as) {
            *q_base = pn_leaf_qstr(pns->nodes[0]);
        }
        // n names are joined by n - 1 dots: for `ab.c` the length is 1 + 2 + 1 = 4.
        size_t len = n - 1;
        for (size_t i = 0; i < n; i++) {
            len = vl_size_add(len, qstr_len(pn_leaf_qstr(pns->nodes[i])));
        }
        // Has to come before the copying, as buf has room for VL_QSTR_MAX_LEN bytes and no more.
        if (len > VL_QSTR_MAX_LEN) {
            compile_syntax_error(comp, pn, VL_ERROR_TEXT("name too long"));
            return;
        }
        char buf[VL_QSTR_MAX_LEN];
        char *dest = buf;
        for (size_t i = 0; i < n; i++) {
            if (i > 0) {
                *dest++ = '.';
            }
            size_t l;
            const uint8_t *src = qstr_data(pn_leaf_qstr(pns->nodes[i]), &l);
            memcpy(dest, src, l);
            dest += l;
        }
        qstr q_full = qstr_from_strn(buf, len);
        EMIT_ARG(import, q_full, VL_EMIT_IMPORT_NAME);
        if (is_as) {
            for (size_t i = 1; i < n; i++) {
                EMIT_ARG(attr, pn_leaf_qstr(pns->nodes[i]), VL_EMIT_ATTR_LOAD);
            }
        }
    }
}

// One item of an import statement. Level 0 and a from-list of None are pushed in this order
// because the import instruction takes both from the stack.
void compile_dotted_as_name(compiler_t *comp, vl_parse_node_t pn) {
    EMIT_ARG(load_const_small_int, 0);
    EMIT_ARG(load_const_tok, VL_TOKEN_KW_NONE);
    qstr q_base = VL_QSTR_;
    do_import_name(comp, pn, &q_base);
    compile_store_id(comp, q_base);
}

void compile_import_name(compiler_t *comp, vl_parse_node_struct_t *pns) {
    apply_to_single_or_list(comp, pns->nodes[0], PN_dotted_as_names, compile_dotted_as_name);
}

// Handles `from m import ...`: level, tuple of names, and import, followed by one import_from and
// one store for each name. The module stays on the stack during the stores and is popped at the
// end.
void compile_import_from(compiler_t *comp, vl_parse_node_struct_t *pns) {
    vl_parse_node_t pn_import_source = pns->nodes[0];
    size_t import_level = 0;
    vl_parse_node_t pn_rel = VL_PARSE_NODE_NULL;
    if (vl_parse_node_is_token(pn_import_source) || pn_is_kind(pn_import_source, PN_one_or_more_period_or_ellipsis)) {
        // from .. import x
        pn_rel = pn_import_source;
        pn_import_source = VL_PARSE_NODE_NULL;
    } else if (pn_is_kind(pn_import_source, PN_import_from_2b)) {
        // from ..m import x
        vl_parse_node_struct_t *pns_2b = pn_struct(pn_import_source);
        pn_rel = pns_2b->nodes[0];
        pn_import_source = pns_2b->nodes[1];
    }
    if (!pn_is_null(pn_rel)) {
        vl_parse_node_t *nodes;
        size_t n = vl_parse_node_extract_list(&pn_rel, PN_one_or_more_period_or_ellipsis, &nodes);
        for (size_t i = 0; i < n; i++) {
            // The lexer joins three dots into one token, so a token that is not a single period
            // counts 3: `from ....m` arrives as an ellipsis and a period and gives level 4.
            import_level += pn_is_token(nodes[i], VL_TOKEN_DEL_PERIOD) ? 1 : 3;
        }
    }
    // The level is emitted as a small-integer constant, so it is limited to the largest one.
    if (import_level > size_t(VL_SMALL_INT_MAX)) {
        import_level = size_t(VL_SMALL_INT_MAX);
    }

    if (pn_is_token(pns->nodes[1], VL_TOKEN_OP_STAR)) {
        // A star import binds names that are unknown while compiling, and the slots of a function
        // have to be fixed by then.
        if (comp->scope_cur->kind != SCOPE_MODULE) {
            compile_syntax_error(comp, vl_parse_node_t(pns), VL_ERROR_TEXT("import * not at module level"));
            return;
        }
        EMIT_ARG(load_const_small_int, vl_int_t(import_level));
        EMIT_ARG(load_const_str, VL_QSTR__star_);
        EMIT_ARG(build, 1, VL_EMIT_BUILD_TUPLE);
        qstr dummy_q;
        do_import_name(comp, pn_import_source, &dummy_q);
        EMIT_ARG(import, VL_QSTR_, VL_EMIT_IMPORT_STAR);
        return;
    }

    EMIT_ARG(load_const_small_int, vl_int_t(import_level));
    vl_parse_node_t *pn_nodes;
    size_t n = vl_parse_node_extract_list(&pns->nodes[1], PN_import_as_names, &pn_nodes);
    for (size_t i = 0; i < n; i++) {
        vl_parse_node_struct_t *pns3 = pn_struct(pn_nodes[i]);
        EMIT_ARG(load_const_str, pn_leaf_qstr(pns3->nodes[0]));
    }
    EMIT_ARG(build, n, VL_EMIT_BUILD_TUPLE);
    qstr dummy_q;
    do_import_name(comp, pn_import_source, &dummy_q);
    for (size_t i = 0; i < n; i++) {
        vl_parse_node_struct_t *pns3 = pn_struct(pn_nodes[i]);
        qstr id2 = pn_leaf_qstr(pns3->nodes[0]);
        EMIT_ARG(import, id2, VL_EMIT_IMPORT_FROM);
        // Without an alias the attribute's own name is bound, otherwise the alias is.
        if (pn_is_null(pns3->nodes[1])) {
            compile_store_id(comp, id2);
        } else {
            compile_store_id(comp, pn_leaf_qstr(pns3->nodes[1]));
        }
    }
    EMIT(pop_top);
}

// A name already used as something else in this scope can no longer become global, so the
// statement has to come before the uses. Repeating `global x` is harmless, as the explicit kind is
// accepted again.
void compile_declare_global(compiler_t *comp, vl_parse_node_t pn, id_info_t *id_info) {
    if (id_info->kind != ID_INFO_KIND_UNDECIDED && id_info->kind != ID_INFO_KIND_GLOBAL_EXPLICIT) {
        compile_syntax_error(comp, pn, VL_ERROR_TEXT("identifier redefined as global"));
        return;
    }
    id_info->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    id_info_t *g = scope_find_global(comp->scope_cur, id_info->qst);
    // When the module scope knows the name too, its entry is marked explicit as well; null means
    // it has no such entry.
    if (g != nullptr) {
        g->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    }
}

// The name is first set to implicitly global, the state from which scope_check_to_close_over
// searches the outer scopes. If it finds a binding, the kind changes; if it is still implicitly
// global afterwards, there was nothing to refer to. Repeating the statement is accepted, since the
// name is FREE by then.
void compile_declare_nonlocal(compiler_t *comp, vl_parse_node_t pn, id_info_t *id_info) {
    if (id_info->kind == ID_INFO_KIND_UNDECIDED) {
        id_info->kind = ID_INFO_KIND_GLOBAL_IMPLICIT;
        qstr qst = id_info->qst;
        if (!scope_check_to_close_over(comp->scope_cur, id_info)) {
            check_id_added(comp, pn, nullptr);
            return;
        }
        if (id_info->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            if (comp->compile_error == VL_OBJ_NULL) {
                compile_error_obj(comp, pn,
                                  vl_obj_new_exception_msg_varg(&vl_type_SyntaxError,
                                                                VL_ERROR_TEXT("no binding for nonlocal '%q' found"), qst));
            }
        }
    } else if (id_info->kind != ID_INFO_KIND_FREE) {
        compile_syntax_error(comp, pn, VL_ERROR_TEXT("identifier redefined as nonlocal"));
    }
}

void compile_global_nonlocal_stmt(compiler_t *comp, vl_parse_node_struct_t *pns) {
    // These statements emit no code. They only fix the kind of names, and the later passes read
    // the result.
    if (comp->pass != VL_PASS_SCOPE) {
        return;
    }
    bool is_global = pns_kind(pns) == PN_global_stmt;
    if (!is_global && comp->scope_cur->kind == SCOPE_MODULE) {
        compile_syntax_error(comp, vl_parse_node_t(pns), VL_ERROR_TEXT("can't declare nonlocal in outer code"));
        return;
    }
    vl_parse_node_t *nodes;
    size_t n = vl_parse_node_extract_list(&pns->nodes[0], PN_name_list, &nodes);
    for (size_t i = 0; i < n; i++) {
        id_info_t *id_info = scope_find_or_add_id(comp->scope_cur, pn_leaf_qstr(nodes[i]), ID_INFO_KIND_UNDECIDED);
        if (id_info == nullptr) {
            check_id_added(comp, vl_parse_node_t(pns), id_info);
            return;
        }
        if (is_global) {
            compile_declare_global(comp, vl_parse_node_t(pns), id_info);
        } else {
            compile_declare_nonlocal(comp, vl_parse_node_t(pns), id_info);
        }
    }
}

// Nothing is compiled when the optimisation level is not 0, so the condition is not evaluated
// either. Otherwise the code jumps past the raise when the condition holds. Without a message the
// AssertionError class itself is raised; with one it is called first.
void compile_assert_stmt(compiler_t *comp, vl_parse_node_struct_t *pns) {
    if (VL_STATE_VM(vl_optimise_value) != 0) {
        return;
    }
    unsigned l_end = comp_next_label(comp);
    c_if_cond(comp, pns->nodes[0], true, l_end);
    EMIT_ARG(load_global, VL_QSTR_AssertionError, VL_EMIT_IDOP_GLOBAL_GLOBAL);
    if (!pn_is_null(pns->nodes[1])) {
        compile_node(comp, pns->nodes[1]);
        EMIT_ARG(call_function, 1, 0, 0);
    }
    EMIT_ARG(raise_varargs, 1);
    EMIT_ARG(label_assign, l_end);
}

// Tests are compiled in order, each jumping to the next test when false. Branches with a constant
// condition are decided here: a false one is skipped entirely and a true one ends the chain. A
// skipped branch is skipped in the scope pass too, so its assignments and functions register
// nothing.
void compile_if_stmt(compiler_t *comp, vl_parse_node_struct_t *pns) {
    unsigned l_end = comp_next_label(comp);
    vl_parse_node_t *pn_elif;
    size_t n_elif = vl_parse_node_extract_list(&pns->nodes[2], PN_if_stmt_elif_list, &pn_elif);
    bool have_else = !pn_is_null(pns->nodes[3]);

    if (!vl_parse_node_is_const_false(pns->nodes[0])) {
        unsigned l_fail = comp_next_label(comp);
        c_if_cond(comp, pns->nodes[0], false, l_fail);
        compile_node(comp, pns->nodes[1]);
        if (vl_parse_node_is_const_true(pns->nodes[0])) {
            // Nothing after an always-taken branch.
            EMIT_ARG(label_assign, l_end);
            return;
        }
        // The jump over the rest is needed only if something follows; otherwise the body runs
        // straight into the end label.
        if (n_elif > 0 || have_else) {
            EMIT_ARG(jump, l_end);
        }
        EMIT_ARG(label_assign, l_fail);
    }
    for (size_t i = 0; i < n_elif; i++) {
        vl_parse_node_struct_t *pns_elif = pn_struct(pn_elif[i]);
        if (vl_parse_node_is_const_false(pns_elif->nodes[0])) {
            continue;
        }
        unsigned l_fail = comp_next_label(comp);
        c_if_cond(comp, pns_elif->nodes[0], false, l_fail);
        compile_node(comp, pns_elif->nodes[1]);
        if (vl_parse_node_is_const_true(pns_elif->nodes[0])) {
            EMIT_ARG(label_assign, l_end);
            return;
        }
        if (i + 1 < n_elif || have_else) {
            EMIT_ARG(jump, l_end);
        }
        EMIT_ARG(label_assign, l_fail);
    }
    compile_node(comp, pns->nodes[3]);
    EMIT_ARG(label_assign, l_end);
}

// The enclosing loop's targets, kept on the native stack while an inner loop is compiled, along
// with the labels of the inner loop.
struct break_continue_state_t {
    uint16_t old_break_label;
    uint16_t old_continue_label;
    uint16_t old_break_continue_except_level;
    // The plain label numbers for label_assign. The copies in compiler_t may carry the for-loop
    // bit.
    unsigned break_label;
    unsigned continue_label;
};

break_continue_state_t start_break_continue_block(compiler_t *comp) {
    break_continue_state_t st;
    st.old_break_label = comp->break_label;
    st.old_continue_label = comp->continue_label;
    st.old_break_continue_except_level = comp->break_continue_except_level;
    st.break_label = comp_next_label(comp);
    st.continue_label = comp_next_label(comp);
    comp->break_label = uint16_t(st.break_label);
    comp->continue_label = uint16_t(st.continue_label);
    // Taken here, so a loop has to call this before opening any exception block of its own that
    // `break` and `continue` should leave.
    comp->break_continue_except_level = comp->cur_except_level;
    return st;
}

// Called before the `else` part of a loop is compiled, so that a `break` or `continue` in it
// refers to the loop further out.
void end_break_continue_block(compiler_t *comp, const break_continue_state_t &st) {
    comp->break_label = st.old_break_label;
    comp->continue_label = st.old_continue_label;
    comp->break_continue_except_level = st.old_break_continue_except_level;
}

// The test sits at the bottom, which costs one jump per round; the first round enters by jumping
// to it. With `while True` the entry jump is dropped and the bottom becomes an unconditional jump.
// With a constant false condition just the `else` part remains.
void compile_while_stmt(compiler_t *comp, vl_parse_node_struct_t *pns) {
    break_continue_state_t st = start_break_continue_block(comp);
    if (!vl_parse_node_is_const_false(pns->nodes[0])) {
        unsigned top_label = comp_next_label(comp);
        if (!vl_parse_node_is_const_true(pns->nodes[0])) {
            EMIT_ARG(jump, st.continue_label);
        }
        EMIT_ARG(label_assign, top_label);
        compile_node(comp, pns->nodes[1]);
        EMIT_ARG(label_assign, st.continue_label);
        c_if_cond(comp, pns->nodes[0], true, top_label);
    }
    end_break_continue_block(comp, st);
    compile_node(comp, pns->nodes[2]);
    // Placed after the `else` part, so leaving by `break` skips it, whereas a condition that turns
    // false runs into it.
    EMIT_ARG(label_assign, st.break_label);
}

// A range argument that compiles as a plain expression.
bool range_arg_is_plain(vl_parse_node_t pn) {
    if (!pn_is_struct(pn)) {
        return true;
    }
    unsigned k = pns_kind(pn_struct(pn));
    return k != PN_arglist_star && k != PN_arglist_dbl_star && k != PN_argument;
}

// for var in range(start, end, step) with a constant step: a counter on the stack.
void compile_for_stmt_optimised_range(compiler_t *comp, vl_parse_node_t pn_var, vl_parse_node_t pn_start,
                                      vl_parse_node_t pn_end, vl_parse_node_t pn_step, vl_parse_node_t pn_body,
                                      vl_parse_node_t pn_else) {
    break_continue_state_t st = start_break_continue_block(comp);
    unsigned top_label = comp_next_label(comp);
    unsigned entry_label = comp_next_label(comp);

    // The end value stays on the stack below the counter unless it is a constant. The
    // arguments are evaluated in source order: start, then end.
    bool end_on_stack = !vl_parse_node_is_small_int(pn_end);
    if (end_on_stack && !vl_parse_node_is_const(pn_start)) {
        compile_node(comp, pn_start);
        compile_node(comp, pn_end);
        EMIT(rot_two);
    } else {
        if (end_on_stack) {
            compile_node(comp, pn_end);
        }
        compile_node(comp, pn_start);
    }

    EMIT_ARG(jump, entry_label);
    EMIT_ARG(label_assign, top_label);
    // The variable gets a copy of the counter, so assigning to it in the body does not alter the
    // number of rounds.
    EMIT(dup_top);
    c_assign(comp, pn_var, ASSIGN_STORE);
    compile_node(comp, pn_body);
    EMIT_ARG(label_assign, st.continue_label);
    // `continue` lands here, before the step is added, so that it moves on to the next value.
    compile_node(comp, pn_step);
    EMIT_ARG(binary_op, VL_BINARY_OP_INPLACE_ADD);
    EMIT_ARG(label_assign, entry_label);
    if (end_on_stack) {
        // (end, counter) becomes (end, counter, counter, end). The comparison uses up the upper
        // pair and leaves the loop state in place.
        EMIT(dup_top_two);
        EMIT(rot_two);
    } else {
        EMIT(dup_top);
        compile_node(comp, pn_end);
    }
    // A negative step counts down and continues while the counter is above the end. For `range(3,
    // 0, -1)` the variable takes 3, 2 and 1, and the test 0 > 0 ends the loop.
    EMIT_ARG(binary_op, vl_parse_node_leaf_small_int(pn_step) >= 0 ? VL_BINARY_OP_LESS : VL_BINARY_OP_MORE);
    EMIT_ARG(pop_jump_if, true, top_label);

    end_break_continue_block(comp, st);

    unsigned end_label = 0;
    if (!pn_is_null(pn_else)) {
        // Drop the counter (and end) before the else part: it may break or continue.
        EMIT(pop_top);
        if (end_on_stack) {
            EMIT(pop_top);
        }
        compile_node(comp, pn_else);
        end_label = comp_next_label(comp);
        EMIT_ARG(jump, end_label);
        // The jump above left with the loop values already popped. A `break` arrives with them
        // still on the stack, so the tracked depth is raised again before its label.
        EMIT_ARG(adjust_stack_size, 1 + (end_on_stack ? 1 : 0));
    }
    EMIT_ARG(label_assign, st.break_label);
    EMIT(pop_top);
    if (end_on_stack) {
        EMIT(pop_top);
    }
    if (!pn_is_null(pn_else)) {
        EMIT_ARG(label_assign, end_label);
    }
}

// Chooses between the counter loop and the general iterator loop. The fast form needs a simple
// name as the variable and a call written as `range(...)` with one to three plain arguments; the
// choice is made from the source text.
void compile_for_stmt(compiler_t *comp, vl_parse_node_struct_t *pns) {
    if (pn_is_id(pns->nodes[0]) && pn_is_kind(pns->nodes[1], PN_atom_expr_normal)) {
        vl_parse_node_struct_t *pns_it = pn_struct(pns->nodes[1]);
        if (pn_is_id(pns_it->nodes[0]) && pn_leaf_qstr(pns_it->nodes[0]) == VL_QSTR_range &&
            pn_is_kind(pns_it->nodes[1], PN_trailer_paren)) {
            vl_parse_node_t pn_range_args = pn_struct(pns_it->nodes[1])->nodes[0];
            vl_parse_node_t *args;
            size_t n_args = vl_parse_node_extract_list(&pn_range_args, PN_arglist, &args);
            if (n_args >= 1 && n_args <= 3) {
                vl_parse_node_t pn_start;
                vl_parse_node_t pn_end;
                vl_parse_node_t pn_step;
                bool optimize = true;
                if (n_args == 1) {
                    // Missing arguments are filled in with constant nodes, so `range(n)` is
                    // compiled as `range(0, n, 1)`.
                    pn_start = vl_parse_node_new_small_int(0);
                    pn_end = args[0];
                    pn_step = vl_parse_node_new_small_int(1);
                } else if (n_args == 2) {
                    pn_start = args[0];
                    pn_end = args[1];
                    pn_step = vl_parse_node_new_small_int(1);
                } else {
                    pn_start = args[0];
                    pn_end = args[1];
                    pn_step = args[2];
                    // The direction of the comparison is chosen while compiling, so the sign of
                    // the step has to be known; a step of 0 is left to the real range call.
                    if (!vl_parse_node_is_small_int(pn_step) || vl_parse_node_leaf_small_int(pn_step) == 0) {
                        optimize = false;
                    }
                }
                for (size_t i = 0; i < n_args; i++) {
                    if (!range_arg_is_plain(args[i])) {
                        optimize = false;
                    }
                }
                if (optimize) {
                    compile_for_stmt_optimised_range(comp, pns->nodes[0], pn_start, pn_end, pn_step, pns->nodes[2],
                                                     pns->nodes[3]);
                    return;
                }
            }
        }
    }

    break_continue_state_t st = start_break_continue_block(comp);
    // Marks this loop as one that keeps an iterator on the stack, which a `break` has to drop. The
    // counter loop does not set the bit, because the code after its break label pops the loop
    // values itself. The label is still assigned through st, without the bit.
    comp->break_label |= VL_EMIT_BREAK_FROM_FOR;
    unsigned pop_label = comp_next_label(comp);
    compile_node(comp, pns->nodes[1]);
    EMIT_ARG(get_iter, true);
    EMIT_ARG(label_assign, st.continue_label);
    // When the iterator is exhausted, control goes to pop_label and from there into the `else`
    // part.
    EMIT_ARG(for_iter, pop_label);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    compile_node(comp, pns->nodes[2]);
    EMIT_ARG(jump, st.continue_label);
    EMIT_ARG(label_assign, pop_label);
    EMIT(for_iter_end);
    end_break_continue_block(comp, st);
    compile_node(comp, pns->nodes[3]);
    EMIT_ARG(label_assign, st.break_label);
}

// The body runs in an except block. If it ends normally, control goes to success_label, the `else`
// part and l2. An exception enters at l1, where the clauses are tried in order, and a clause that
// handled it goes to l2 and so skips the `else` part. The level stays raised during the clauses,
// so that a `break` or `return` in one of them also leaves the handler.
void compile_try_except(compiler_t *comp, vl_parse_node_t pn_body, size_t n_except, vl_parse_node_t *pn_excepts,
                        vl_parse_node_t pn_else) {
    unsigned l1 = comp_next_label(comp);
    unsigned success_label = comp_next_label(comp);

    compile_increase_except_level(comp, l1, VL_EMIT_SETUP_BLOCK_EXCEPT);
    compile_node(comp, pn_body);
    EMIT_ARG(pop_except_jump, success_label, false);

    EMIT_ARG(label_assign, l1);
    EMIT(start_except_handler);
    // The exception instance is on top of the stack.
    unsigned l2 = comp_next_label(comp);

    for (size_t i = 0; i < n_except; i++) {
        vl_parse_node_struct_t *pns_except = pn_struct(pn_excepts[i]);
        qstr qstr_exception_local = 0;
        unsigned end_finally_label = comp_next_label(comp);

        if (pn_is_null(pns_except->nodes[0])) {
            // Catch-all.
            if (i + 1 != n_except) {
                compile_syntax_error(comp, pn_excepts[i], VL_ERROR_TEXT("default 'except' must be last"));
                compile_decrease_except_level(comp);
                return;
            }
        } else {
            vl_parse_node_t pns_exception_expr = pns_except->nodes[0];
            if (pn_is_kind(pns_exception_expr, PN_try_stmt_as_name)) {
                vl_parse_node_struct_t *pns3 = pn_struct(pns_exception_expr);
                pns_exception_expr = pns3->nodes[0];
                qstr_exception_local = pn_leaf_qstr(pns3->nodes[1]);
            }
            // The match uses up a copy; the exception itself has to remain for the next clause or
            // for being bound to a name.
            EMIT(dup_top);
            compile_node(comp, pns_exception_expr);
            EMIT_ARG(binary_op, VL_BINARY_OP_EXCEPTION_MATCH);
            EMIT_ARG(pop_jump_if, false, end_finally_label);
        }

        // Without `as` the exception is dropped; with it, the store takes it off the stack.
        if (qstr_exception_local == 0) {
            EMIT(pop_top);
        } else {
            compile_store_id(comp, qstr_exception_local);
        }

        // With `as name` the body runs in a finally block that unbinds the name, also
        // when the body raises.
        unsigned l3 = 0;
        if (qstr_exception_local != 0) {
            l3 = comp_next_label(comp);
            compile_increase_except_level(comp, l3, VL_EMIT_SETUP_BLOCK_FINALLY);
        }
        compile_node(comp, pns_except->nodes[1]);
        if (qstr_exception_local != 0) {
            // None tells end_finally that the block was left normally and nothing is pending.
            EMIT_ARG(load_const_tok, VL_TOKEN_KW_NONE);
            EMIT_ARG(label_assign, l3);
            EMIT_ARG(adjust_stack_size, 1); // a pending return or unwind takes two slots
            // The name is set to None before it is deleted, so the deletion succeeds even when the
            // clause has already deleted it.
            EMIT_ARG(load_const_tok, VL_TOKEN_KW_NONE);
            compile_store_id(comp, qstr_exception_local);
            compile_delete_id(comp, qstr_exception_local);
            EMIT_ARG(adjust_stack_size, -1);
            compile_decrease_except_level(comp);
            EMIT(end_finally);
        }
        EMIT_ARG(pop_except_jump, l2, true);
        EMIT_ARG(label_assign, end_finally_label);
        EMIT_ARG(adjust_stack_size, 1); // the exception is still there on this path
    }

    compile_decrease_except_level(comp);
    // Reached when no clause matched: the exception is still on the stack and is raised again.
    EMIT(end_finally);
    EMIT(end_except_handler);

    EMIT_ARG(label_assign, success_label);
    compile_node(comp, pn_else);
    EMIT_ARG(label_assign, l2);
}

// With except clauses the whole try-except statement, `else` part included, becomes the body of
// the finally block, so the final part also runs when a clause or the `else` part raises.
void compile_try_finally(compiler_t *comp, vl_parse_node_t pn_body, size_t n_except, vl_parse_node_t *pn_except,
                         vl_parse_node_t pn_else, vl_parse_node_t pn_finally) {
    unsigned l_finally_block = comp_next_label(comp);
    compile_increase_except_level(comp, l_finally_block, VL_EMIT_SETUP_BLOCK_FINALLY);
    if (n_except == 0) {
        EMIT_ARG(adjust_stack_size, 3); // room for a pending unwind jump's state
        compile_node(comp, pn_body);
        EMIT_ARG(adjust_stack_size, -3);
    } else {
        compile_try_except(comp, pn_body, n_except, pn_except, pn_else);
    }
    // On the normal way in, None takes the place of an exception; end_finally then simply
    // continues after the statement.
    EMIT_ARG(load_const_tok, VL_TOKEN_KW_NONE);
    EMIT_ARG(label_assign, l_finally_block);
    // The finally body may run above a pending return or unwind (two slots, not one).
    EMIT_ARG(adjust_stack_size, 1);
    compile_node(comp, pn_finally);
    EMIT_ARG(adjust_stack_size, -1);
    compile_decrease_except_level(comp);
    EMIT(end_finally);
}

// Tells apart the shapes the grammar produces: `finally` alone, clauses followed by `else` or
// `finally`, and a bare list of clauses. Missing parts are passed on as null nodes, which
// compile_node ignores.
void compile_try_stmt(compiler_t *comp, vl_parse_node_struct_t *pns) {
    vl_parse_node_t pn2 = pns->nodes[1];
    if (pn_is_kind(pn2, PN_try_stmt_finally)) {
        compile_try_finally(comp, pns->nodes[0], 0, nullptr, VL_PARSE_NODE_NULL, pn_struct(pn2)->nodes[0]);
    } else if (pn_is_kind(pn2, PN_try_stmt_except_and_more)) {
        vl_parse_node_struct_t *pns2 = pn_struct(pn2);
        vl_parse_node_t *pn_excepts;
        size_t n_except = vl_parse_node_extract_list(&pns2->nodes[0], PN_try_stmt_except_list, &pn_excepts);
        if (pn_is_null(pns2->nodes[2])) {
            compile_try_except(comp, pns->nodes[0], n_except, pn_excepts, pns2->nodes[1]);
        } else {
            compile_try_finally(comp, pns->nodes[0], n_except, pn_excepts, pns2->nodes[1],
                                pn_struct(pns2->nodes[2])->nodes[0]);
        }
    } else {
        vl_parse_node_t *pn_excepts;
        size_t n_except = vl_parse_node_extract_list(&pns->nodes[1], PN_try_stmt_except_list, &pn_excepts);
        compile_try_except(comp, pns->nodes[0], n_except, pn_excepts, VL_PARSE_NODE_NULL);
    }
}

// Compiles the first item and calls itself for the rest, so `with a, b:` behaves like `with a:`
// around `with b:`. At n equal to 0 the body itself is compiled.
void compile_with_stmt_helper(compiler_t *comp, size_t n, vl_parse_node_t *nodes, vl_parse_node_t body) {
    comp_stack_check();
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    unsigned l_end = comp_next_label(comp);
    if (pn_is_kind(nodes[0], PN_with_item)) {
        vl_parse_node_struct_t *pns = pn_struct(nodes[0]);
        compile_node(comp, pns->nodes[0]);
        compile_increase_except_level(comp, l_end, VL_EMIT_SETUP_BLOCK_WITH);
        // The target is assigned after the block has been opened, so an error in the assignment
        // still runs the exit method. Without a target the entered value is popped.
        c_assign(comp, pns->nodes[1], ASSIGN_STORE);
    } else {
        compile_node(comp, nodes[0]);
        compile_increase_except_level(comp, l_end, VL_EMIT_SETUP_BLOCK_WITH);
        EMIT(pop_top);
    }
    compile_with_stmt_helper(comp, n - 1, nodes + 1, body);
    EMIT_ARG(with_cleanup, l_end);
    compile_decrease_except_level(comp);
    EMIT(end_finally);
}

void compile_with_stmt(compiler_t *comp, vl_parse_node_struct_t *pns) {
    vl_parse_node_t *nodes;
    size_t n = vl_parse_node_extract_list(&pns->nodes[0], PN_with_stmt_list, &nodes);
    compile_with_stmt_helper(comp, n, nodes, pns->nodes[1]);
}

// Awaits the object on top of the stack: its __await__() delegated to with yield from.
void compile_await(compiler_t *comp) {
    EMIT_ARG(load_method, VL_QSTR___await__, false);
    EMIT_ARG(call_method, 0, 0, 0);
    // The initial None is the first value sent into the awaited iterator.
    EMIT_ARG(load_const_tok, VL_TOKEN_KW_NONE);
    EMIT_ARG(yield, VL_EMIT_YIELD_FROM);
}

// Replaces the object on the stack by the result of awaiting its method. A caller that needs the
// object afterwards duplicates it first.
void compile_await_object_method(compiler_t *comp, qstr method) {
    EMIT_ARG(load_method, method, false);
    EMIT_ARG(call_method, 0, 0, 0);
    compile_await(comp);
}

// Written as an endless loop whose try part covers fetching and assigning the next item. The body
// is outside that try, so a StopAsyncIteration raised by the body is not mistaken for the end of
// the loop.
void compile_async_for_stmt(compiler_t *comp, vl_parse_node_struct_t *pns) {
    unsigned while_else_label = comp_next_label(comp);
    unsigned try_exception_label = comp_next_label(comp);
    unsigned try_else_label = comp_next_label(comp);
    unsigned try_finally_label = comp_next_label(comp);

    // The asynchronous iterator stays on the stack for the whole loop.
    compile_node(comp, pns->nodes[1]);
    EMIT_ARG(load_method, VL_QSTR___aiter__, false);
    EMIT_ARG(call_method, 0, 0, 0);

    // Comes before the except block is opened, so that a `break` in the body, which is compiled
    // after the block has been closed, finds no block left to unwind.
    break_continue_state_t st = start_break_continue_block(comp);
    EMIT_ARG(label_assign, st.continue_label);
    compile_increase_except_level(comp, try_exception_label, VL_EMIT_SETUP_BLOCK_EXCEPT);
    EMIT(dup_top);
    compile_await_object_method(comp, VL_QSTR___anext__);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    EMIT_ARG(pop_except_jump, try_else_label, false);

    EMIT_ARG(label_assign, try_exception_label);
    EMIT(start_except_handler);
    EMIT(dup_top);
    EMIT_ARG(load_global, VL_QSTR_StopAsyncIteration, VL_EMIT_IDOP_GLOBAL_GLOBAL);
    EMIT_ARG(binary_op, VL_BINARY_OP_EXCEPTION_MATCH);
    // Any other exception goes to try_finally_label, where it is raised again.
    EMIT_ARG(pop_jump_if, false, try_finally_label);
    EMIT(pop_top);
    EMIT_ARG(pop_except_jump, while_else_label, true);

    EMIT_ARG(label_assign, try_finally_label);
    EMIT_ARG(adjust_stack_size, 1); // the exception is still there on this path
    compile_decrease_except_level(comp);
    EMIT(end_finally);
    EMIT(end_except_handler);

    EMIT_ARG(label_assign, try_else_label);
    compile_node(comp, pns->nodes[2]);
    EMIT_ARG(jump, st.continue_label);
    end_break_continue_block(comp, st);

    // Both the end of the iteration, through the `else` part, and `break`, past it, arrive with
    // the iterator on the stack, and the final pop serves them alike. That is why break_label
    // needs no for-loop bit here.
    EMIT_ARG(label_assign, while_else_label);
    compile_node(comp, pns->nodes[3]);
    EMIT_ARG(label_assign, st.break_label);
    EMIT(pop_top); // the iterator
}

// Like compile_with_stmt_helper, but entering and leaving are awaited, which needs separate code
// for the three ways out: normal end, exception, and a return or jump passing through. The three
// come together at end_finally or resume there.
void compile_async_with_stmt_helper(compiler_t *comp, size_t n, vl_parse_node_t *nodes, vl_parse_node_t body) {
    comp_stack_check();
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    unsigned l_finally_block = comp_next_label(comp);
    unsigned l_aexit_no_exc = comp_next_label(comp);
    unsigned l_ret_unwind_jump = comp_next_label(comp);
    unsigned l_end = comp_next_label(comp);

    if (pn_is_kind(nodes[0], PN_with_item)) {
        vl_parse_node_struct_t *pns = pn_struct(nodes[0]);
        compile_node(comp, pns->nodes[0]);
        // One copy of the context manager is used up by `__aenter__`; the other stays below for
        // `__aexit__`.
        EMIT(dup_top);
        compile_await_object_method(comp, VL_QSTR___aenter__);
        c_assign(comp, pns->nodes[1], ASSIGN_STORE);
    } else {
        compile_node(comp, nodes[0]);
        EMIT(dup_top);
        compile_await_object_method(comp, VL_QSTR___aenter__);
        EMIT(pop_top);
    }
    // Stack: ctx. The rest runs in a finally block.
    compile_increase_except_level(comp, l_finally_block, VL_EMIT_SETUP_BLOCK_FINALLY);
    EMIT_ARG(adjust_stack_size, 3); // room for a pending unwind jump's state
    compile_async_with_stmt_helper(comp, n - 1, nodes + 1, body);
    EMIT_ARG(adjust_stack_size, -3);

    // Normal end: (None, ctx) to l_aexit_no_exc. Finally entry: (ctx, exc) or
    // (ctx, X, INT); the marker case goes to l_ret_unwind_jump.
    EMIT_ARG(async_with_setup_finally, l_aexit_no_exc, l_finally_block, l_ret_unwind_jump);

    // An exception: (ctx, exc) -> exc, __aexit__, ctx, type(exc), exc, None.
    EMIT(dup_top);
    EMIT(rot_three);
    EMIT(rot_two);
    EMIT_ARG(load_method, VL_QSTR___aexit__, false);
    // The method load gave (exc, exc, method, ctx). Two rotations of the top three bring the
    // second exc to the top as the start of the arguments: (exc, method, ctx, exc).
    EMIT(rot_three);
    EMIT(rot_three);
    EMIT(dup_top);
    EMIT_ARG(attr, VL_QSTR___class__, VL_EMIT_ATTR_LOAD);
    EMIT(rot_two);
    EMIT_ARG(load_const_tok, VL_TOKEN_KW_NONE);
    EMIT_ARG(call_method, 3, 0, 0);
    compile_await(comp);
    // A false result re-raises (END_FINALLY with the exception); a true one swallows it.
    EMIT_ARG(pop_jump_if, false, l_end);
    // The exception is replaced by None, so that end_finally at l_end finds nothing to raise.
    EMIT(pop_top);
    EMIT_ARG(load_const_tok, VL_TOKEN_KW_NONE);
    EMIT_ARG(jump, l_end);

    // A return or unwind jump passing through: (ctx, X, INT).
    EMIT_ARG(label_assign, l_ret_unwind_jump);
    // The code above left one value in the tracked depth; this path enters with three.
    EMIT_ARG(adjust_stack_size, 2);
    // Two rotations turn (ctx, X, INT) into (X, INT, ctx), which puts the manager on top for the
    // method load and keeps the pending state below in its original order.
    EMIT(rot_three);
    EMIT(rot_three);
    EMIT_ARG(load_method, VL_QSTR___aexit__, false);
    EMIT_ARG(load_const_tok, VL_TOKEN_KW_NONE);
    EMIT_ARG(load_const_tok, VL_TOKEN_KW_NONE);
    EMIT_ARG(load_const_tok, VL_TOKEN_KW_NONE);
    EMIT_ARG(call_method, 3, 0, 0);
    compile_await(comp);
    EMIT(pop_top);
    // Resumes the pending return or jump; never falls through.
    EMIT(end_finally);
    EMIT_ARG(adjust_stack_size, -1);

    // Normal end: (None, ctx).
    EMIT_ARG(label_assign, l_aexit_no_exc);
    // Accounts for the two values (None, ctx) with which this label is entered.
    EMIT_ARG(adjust_stack_size, 2);
    EMIT_ARG(load_method, VL_QSTR___aexit__, false);
    EMIT_ARG(load_const_tok, VL_TOKEN_KW_NONE);
    EMIT_ARG(load_const_tok, VL_TOKEN_KW_NONE);
    EMIT_ARG(load_const_tok, VL_TOKEN_KW_NONE);
    EMIT_ARG(call_method, 3, 0, 0);
    compile_await(comp);
    EMIT(pop_top);

    // (None) or (exc).
    EMIT_ARG(label_assign, l_end);
    compile_decrease_except_level(comp);
    EMIT(end_finally);
}

// For a function the flags are added to the scope right after it was made, as in
// compile_decorated. For the statements `for` and `with`, the current scope has to carry the
// generator flag, because awaiting suspends the function.
void compile_async_stmt(compiler_t *comp, vl_parse_node_struct_t *pns) {
    vl_parse_node_struct_t *pns0 = pn_struct(pns->nodes[0]);
    if (pns_kind(pns0) == PN_funcdef) {
        compile_funcdef(comp, pns0);
        scope_t *fscope = reinterpret_cast<scope_t *>(pns0->nodes[4]);
        fscope->scope_flags |= VL_SCOPE_FLAG_GENERATOR | VL_SCOPE_FLAG_ASYNC;
        return;
    }
    if (!(comp->scope_cur->scope_flags & VL_SCOPE_FLAG_GENERATOR)) {
        compile_syntax_error(comp, vl_parse_node_t(pns0), VL_ERROR_TEXT("async for/with outside async function"));
        return;
    }
    if (pns_kind(pns0) == PN_for_stmt) {
        compile_async_for_stmt(comp, pns0);
    } else {
        vl_parse_node_t *nodes;
        size_t n = vl_parse_node_extract_list(&pns0->nodes[0], PN_with_stmt_list, &nodes);
        compile_async_with_stmt_helper(comp, n, nodes, pns0->nodes[1]);
    }
}

// Covers bare expressions, annotated, augmented and chained assignments, and plain ones. In the
// assignments the right side is compiled before any target is stored.
void compile_expr_stmt(compiler_t *comp, vl_parse_node_struct_t *pns) {
    vl_parse_node_t pn_rhs = pns->nodes[1];
    if (pn_is_null(pn_rhs)) {
        if (comp->is_repl && comp->scope_cur->kind == SCOPE_MODULE) {
            // The print function is loaded first and the value above it, as a call needs; the
            // result of the call is dropped.
            compile_load_id(comp, VL_QSTR___repl_print__);
            compile_node(comp, pns->nodes[0]);
            EMIT_ARG(call_function, 1, 0, 0);
            EMIT(pop_top);
        } else if ((vl_parse_node_is_leaf(pns->nodes[0]) && !pn_is_id(pns->nodes[0])) ||
                   pn_is_kind(pns->nodes[0], PN_const_object)) {
            // A lone constant does nothing.
        } else {
            compile_node(comp, pns->nodes[0]);
            EMIT(pop_top);
        }
        return;
    }
    if (pn_is_struct(pn_rhs)) {
        vl_parse_node_struct_t *pns1 = pn_struct(pn_rhs);
        unsigned kind = pns_kind(pns1);
        if (kind == PN_annassign) {
            // The annotation is never evaluated.
            if (pn_is_null(pns1->nodes[1])) {
                // `x: int` without a value stores nothing, but in a function it still makes x a
                // local name. This happens in the scope pass alone.
                if (comp->pass == VL_PASS_SCOPE && pn_is_id(pns->nodes[0]) &&
                    scope_kind_is_function_like(comp->scope_cur->kind)) {
                    vl_emit_common_get_id_for_modification(comp->scope_cur, pn_leaf_qstr(pns->nodes[0]));
                }
                return;
            }
            pn_rhs = pns1->nodes[1];
        } else if (kind == PN_expr_stmt_augassign) {
            c_assign(comp, pns->nodes[0], ASSIGN_AUG_LOAD);
            compile_node(comp, pns1->nodes[1]);
            vl_token_kind_t tok = vl_token_kind_t(vl_parse_node_leaf_arg(pns1->nodes[0]));
            // The operator number is derived from the token by a fixed offset, so the
            // augmented-assignment tokens and the in-place operators have to stay in the same
            // order.
            EMIT_ARG(binary_op, vl_binary_op_t(int(tok) - 62));
            c_assign(comp, pns->nodes[0], ASSIGN_AUG_STORE);
            return;
        } else if (kind == PN_expr_stmt_assign_list) {
            // For `a = b = v` the node holds b and v, so rhs is 1: v is compiled and duplicated, a
            // is stored, then b. The value is copied for each target but the last, which leaves
            // nothing on the stack.
            size_t rhs = pns_num(pns1) - 1;
            compile_node(comp, pns1->nodes[rhs]);
            if (rhs > 0) {
                EMIT(dup_top);
            }
            c_assign(comp, pns->nodes[0], ASSIGN_STORE);
            for (size_t i = 0; i < rhs; i++) {
                if (i + 1 < rhs) {
                    EMIT(dup_top);
                }
                c_assign(comp, pns1->nodes[i], ASSIGN_STORE);
            }
            return;
        }
    }
    // Plain assignment. a, b = c, d (no starred item) swaps without a tuple.
    if (pn_is_kind(pn_rhs, PN_testlist_star_expr) && pn_is_kind(pns->nodes[0], PN_testlist_star_expr)) {
        vl_parse_node_struct_t *pns0 = pn_struct(pns->nodes[0]);
        vl_parse_node_struct_t *pns1 = pn_struct(pn_rhs);
        if (pns_num(pns0) == 2 && pns_num(pns1) == 2 && !pn_is_kind(pns0->nodes[0], PN_star_expr) &&
            !pn_is_kind(pns0->nodes[1], PN_star_expr) && !pn_is_kind(pns1->nodes[0], PN_star_expr) &&
            !pn_is_kind(pns1->nodes[1], PN_star_expr)) {
            // For `a, b = b, a` the stack is (b, a), and after the rotation (a, b), so the old b
            // is stored in a first and the old a in b.
            compile_node(comp, pns1->nodes[0]);
            compile_node(comp, pns1->nodes[1]);
            EMIT(rot_two);
            c_assign(comp, pns0->nodes[0], ASSIGN_STORE);
            c_assign(comp, pns0->nodes[1], ASSIGN_STORE);
            return;
        }
    }
    compile_node(comp, pn_rhs);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
}

// ---- Expressions ---------------------------------------------------------------------------

void compile_namedexpr_helper(compiler_t *comp, vl_parse_node_t pn_name, vl_parse_node_t pn_expr) {
    if (!pn_is_id(pn_name)) {
        compile_syntax_error(comp, pn_name, VL_ERROR_TEXT("can't assign to expression"));
        return;
    }
    compile_node(comp, pn_expr);
    EMIT(dup_top);
    qstr target = pn_leaf_qstr(pn_name);
    scope_t *cur = comp->scope_cur;
    bool comp_like = cur->kind >= SCOPE_LIST_COMP && cur->kind <= SCOPE_GEN_EXPR;
    if (comp->pass == VL_PASS_SCOPE && comp_like) {
        // The name binds in the enclosing scope.
        vl_emit_common_get_id_for_modification(cur->parent, target);
        id_info_t *id_info_parent = scope_find(cur->parent, target);
        if (id_info_parent != nullptr && id_info_parent->kind == ID_INFO_KIND_GLOBAL_EXPLICIT) {
            check_id_added(comp, pn_name, scope_find_or_add_id(cur, target, ID_INFO_KIND_GLOBAL_EXPLICIT));
        } else {
            id_info_t *id_info = scope_find_or_add_id(cur, target, ID_INFO_KIND_UNDECIDED);
            if (id_info == nullptr) {
                check_id_added(comp, pn_name, id_info);
                return;
            }
            // True when the parent is the module, which has no parent of its own. Its names are
            // globals, while those of another parent are reached through a cell.
            bool is_global = cur->parent->parent == nullptr;
            if (!is_global && id_info->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                // In `(y := y + 1)` the right side was compiled first and registered y as
                // implicitly global. The declaration helpers would refuse that as a redefinition,
                // so the entry is made undecided again.
                id_info->kind = ID_INFO_KIND_UNDECIDED;
            }
            if (is_global) {
                if (id_info->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                    id_info->kind = ID_INFO_KIND_UNDECIDED;
                }
                compile_declare_global(comp, pn_name, id_info);
            } else {
                compile_declare_nonlocal(comp, pn_name, id_info);
            }
        }
    }
    compile_store_id(comp, target);
}

void compile_namedexpr(compiler_t *comp, vl_parse_node_struct_t *pns) {
    compile_namedexpr_helper(comp, pns->nodes[0], pns->nodes[1]);
}

// The node lists the value first, then the condition with the alternative; the condition is
// nevertheless evaluated first.
void compile_test_if_expr(compiler_t *comp, vl_parse_node_struct_t *pns) {
    vl_parse_node_struct_t *pns_test_if_else = pn_struct(pns->nodes[1]);
    unsigned l_fail = comp_next_label(comp);
    unsigned l_end = comp_next_label(comp);
    c_if_cond(comp, pns_test_if_else->nodes[0], false, l_fail);
    compile_node(comp, pns->nodes[0]);
    EMIT_ARG(jump, l_end);
    EMIT_ARG(label_assign, l_fail);
    EMIT_ARG(adjust_stack_size, -1); // only one of the values is on the stack
    compile_node(comp, pns_test_if_else->nodes[1]);
    EMIT_ARG(label_assign, l_end);
}

// The result is the deciding operand itself and not a bool. jump_if_or_pop keeps the value when it
// jumps to the end and drops it otherwise, so one value remains: `0 or 5` pops the 0 and leaves 5.
void compile_or_and_test(compiler_t *comp, vl_parse_node_struct_t *pns) {
    bool cond = pns_kind(pns) == PN_or_test;
    unsigned l_end = comp_next_label(comp);
    size_t n = pns_num(pns);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
        if (i + 1 < n) {
            EMIT_ARG(jump_if_or_pop, cond, l_end);
        }
    }
    EMIT_ARG(label_assign, l_end);
}

void compile_not_test_2(compiler_t *comp, vl_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    EMIT_ARG(unary_op, VL_UNARY_OP_NOT);
}

// Children alternate between operands and operators: `a < b` has 3, `a < b < c` has 5. In a chain
// each middle operand is evaluated once and kept for the following comparison.
void compile_comparison(compiler_t *comp, vl_parse_node_struct_t *pns) {
    size_t num_nodes = pns_num(pns);
    compile_node(comp, pns->nodes[0]);
    bool multi = num_nodes > 3;
    unsigned l_fail = 0;
    if (multi) {
        l_fail = comp_next_label(comp);
    }
    for (size_t i = 1; i + 1 < num_nodes; i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        if (i + 2 < num_nodes) {
            // (a, b) becomes (a, b, b) and then (b, a, b): the comparison uses the upper two and
            // leaves b below its result.
            EMIT(dup_top);
            EMIT(rot_three);
        }
        vl_parse_node_t op_node = pns->nodes[i];
        vl_binary_op_t op;
        if (vl_parse_node_is_token(op_node)) {
            vl_token_kind_t tok = vl_token_kind_t(vl_parse_node_leaf_arg(op_node));
            if (tok == VL_TOKEN_KW_IN) {
                op = VL_BINARY_OP_IN;
            } else {
                // The comparison tokens and operators are numbered in the same order, so the
                // distance from "less than" carries over.
                op = vl_binary_op_t(int(VL_BINARY_OP_LESS) + int(tok) - int(VL_TOKEN_OP_LESS));
            }
        } else {
            vl_parse_node_struct_t *pns2 = pn_struct(op_node);
            if (pns_kind(pns2) == PN_comp_op_not_in) {
                op = VL_BINARY_OP_NOT_IN;
            } else {
                op = pn_is_null(pns2->nodes[0]) ? VL_BINARY_OP_IS : VL_BINARY_OP_IS_NOT;
            }
        }
        EMIT_ARG(binary_op, op);
        if (i + 2 < num_nodes) {
            EMIT_ARG(jump_if_or_pop, false, l_fail);
        }
    }
    if (multi) {
        unsigned l_end = comp_next_label(comp);
        EMIT_ARG(jump, l_end);
        EMIT_ARG(label_assign, l_fail);
        // A failed comparison arrives as (b, false), one value more than the finished chain has.
        // The rotation and the pop remove the left-over operand.
        EMIT_ARG(adjust_stack_size, 1);
        EMIT(rot_two);
        EMIT(pop_top);
        EMIT_ARG(label_assign, l_end);
    }
}

// Valid starred items are taken care of by c_assign_tuple and the call compiler, so one that
// arrives here through compile_node stands where no star is allowed.
void compile_star_expr(compiler_t *comp, vl_parse_node_struct_t *pns) {
    compile_syntax_error(comp, vl_parse_node_t(pns), VL_ERROR_TEXT("*x must be assignment target"));
}

// For rules with a single operator, such as `a | b | c`: the operator is applied after each
// further operand, which groups from the left.
void compile_binary_op(compiler_t *comp, vl_parse_node_struct_t *pns, vl_binary_op_t op) {
    size_t n = pns_num(pns);
    compile_node(comp, pns->nodes[0]);
    for (size_t i = 1; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
        EMIT_ARG(binary_op, op);
    }
}

void compile_expr(compiler_t *comp, vl_parse_node_struct_t *pns) {
    compile_binary_op(comp, pns, VL_BINARY_OP_OR);
}
void compile_xor_expr(compiler_t *comp, vl_parse_node_struct_t *pns) {
    compile_binary_op(comp, pns, VL_BINARY_OP_XOR);
}
void compile_and_expr(compiler_t *comp, vl_parse_node_struct_t *pns) {
    compile_binary_op(comp, pns, VL_BINARY_OP_AND);
}

// Operands separated by operator tokens: binary operator = token kind - 36.
void compile_term(compiler_t *comp, vl_parse_node_struct_t *pns) {
    size_t n = pns_num(pns);
    compile_node(comp, pns->nodes[0]);
    for (size_t i = 1; i + 1 < n; i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        vl_token_kind_t tok = vl_token_kind_t(vl_parse_node_leaf_arg(pns->nodes[i]));
        EMIT_ARG(binary_op, vl_binary_op_t(int(tok) - 36));
    }
}

void compile_factor_2(compiler_t *comp, vl_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[1]);
    vl_token_kind_t tok = vl_token_kind_t(vl_parse_node_leaf_arg(pns->nodes[0]));
    vl_unary_op_t op;
    if (tok == VL_TOKEN_OP_PLUS) {
        op = VL_UNARY_OP_POSITIVE;
    } else if (tok == VL_TOKEN_OP_MINUS) {
        op = VL_UNARY_OP_NEGATIVE;
    } else {
        op = VL_UNARY_OP_INVERT;
    }
    EMIT_ARG(unary_op, op);
}

void compile_power(compiler_t *comp, vl_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    compile_node(comp, pns->nodes[1]);
    EMIT_ARG(binary_op, VL_BINARY_OP_POWER);
}

void compile_comprehension(compiler_t *comp, vl_parse_node_struct_t *pns, scope_kind_t kind);
void compile_atom_brace_helper(compiler_t *comp, vl_parse_node_struct_t *pns, bool create_map);

// Compiles an argument list and the call. n_positional_extra counts positional values the caller
// has already pushed. The first loop checks the order of arguments and pushes positional values,
// the second pushes the pairs, and the star bit set goes on top when a star form occurs.
void compile_trailer_paren_helper(compiler_t *comp, vl_parse_node_t pn_arglist, bool is_method_call,
                                  size_t n_positional_extra) {
    vl_parse_node_t *args;
    size_t n_args = vl_parse_node_extract_list(&pn_arglist, PN_arglist, &args);
    size_t n_positional = n_positional_extra;
    size_t n_keyword = 0;
    bool have_star = false;
    bool have_dbl_star = false;
    bool seen_keyword = false;
    vl_uint_t star_args = 0;
    // Positional and *arg values first, then the keyword and **arg pairs: a call's values
    // lie on the stack in that order, so `f(1, x=2, *a)` evaluates `a` before `2`.
    for (size_t i = 0; i < n_args; i++) {
        vl_parse_node_t arg = args[i];
        if (pn_is_struct(arg)) {
            vl_parse_node_struct_t *pns_arg = pn_struct(arg);
            unsigned kind = pns_kind(pns_arg);
            if (kind == PN_arglist_star) {
                if (have_dbl_star) {
                    compile_syntax_error(comp, arg, VL_ERROR_TEXT("* arg after **"));
                    return;
                }
                // The bit set must fit a small integer.
                if (n_positional >= 30) {
                    compile_syntax_error(comp, arg, VL_ERROR_TEXT("too many args"));
                    return;
                }
                have_star = true;
                // Bit i marks positional value i as one to be spread. `f(a, *b, c)` gives 1 << 1 =
                // 2. For a class the two extra values shift this: the star in `class C(*b)` sets
                // bit 2, which is 4.
                star_args |= vl_uint_t(1) << n_positional;
                compile_node(comp, pns_arg->nodes[0]);
                n_positional++;
                continue;
            }
            if (kind == PN_arglist_dbl_star) {
                have_dbl_star = true;
                continue;
            }
            if (kind == PN_argument) {
                if (pn_is_kind(pns_arg->nodes[1], PN_argument_3)) {
                    if (have_dbl_star) {
                        compile_syntax_error(comp, arg, VL_ERROR_TEXT("positional arg after **"));
                        return;
                    }
                    if (seen_keyword) {
                        compile_syntax_error(comp, arg, VL_ERROR_TEXT("positional arg after keyword arg"));
                        return;
                    }
                    // `f(x := 1)` is a positional argument whose value is also stored, so it obeys
                    // the same order rules as other positional ones.
                    compile_namedexpr_helper(comp, pns_arg->nodes[0], pn_struct(pns_arg->nodes[1])->nodes[0]);
                    n_positional++;
                } else if (pn_is_kind(pns_arg->nodes[1], PN_comp_for)) {
                    compile_comprehension(comp, pns_arg, SCOPE_GEN_EXPR);
                    n_positional++;
                } else {
                    if (!pn_is_id(pns_arg->nodes[0])) {
                        compile_syntax_error(comp, arg, VL_ERROR_TEXT("LHS of keyword arg must be an id"));
                        return;
                    }
                    // Just noted here; the name and the value are emitted by the second loop.
                    // Setting the flag in this loop is what makes `f(a=1, 2)` an error.
                    seen_keyword = true;
                }
                continue;
            }
        }
        if (have_dbl_star) {
            compile_syntax_error(comp, arg, VL_ERROR_TEXT("positional arg after **"));
            return;
        }
        if (seen_keyword) {
            compile_syntax_error(comp, arg, VL_ERROR_TEXT("positional arg after keyword arg"));
            return;
        }
        compile_node(comp, arg);
        n_positional++;
    }
    for (size_t i = 0; i < n_args; i++) {
        vl_parse_node_t arg = args[i];
        if (!pn_is_struct(arg)) {
            continue;
        }
        vl_parse_node_struct_t *pns_arg = pn_struct(arg);
        unsigned kind = pns_kind(pns_arg);
        if (kind == PN_arglist_dbl_star) {
            // A pair with a null name.
            EMIT(load_null);
            compile_node(comp, pns_arg->nodes[0]);
            n_keyword++;
        } else if (kind == PN_argument && !pn_is_kind(pns_arg->nodes[1], PN_argument_3) &&
                   !pn_is_kind(pns_arg->nodes[1], PN_comp_for)) {
            EMIT_ARG(load_const_str, pn_leaf_qstr(pns_arg->nodes[0]));
            compile_node(comp, pns_arg->nodes[1]);
            n_keyword++;
        }
    }
    if (n_positional > 255 || n_keyword > 255) {
        // Each count travels in one byte of the call's operand.
        compile_syntax_error(comp, pn_arglist, VL_ERROR_TEXT("too many args"));
        return;
    }
    unsigned star_flags = (have_star || have_dbl_star) ? 1 : 0;
    if (star_flags != 0) {
        EMIT_ARG(load_const_small_int, vl_int_t(star_args));
    }
    if (is_method_call) {
        EMIT_ARG(call_method, n_positional, n_keyword, star_flags);
    } else {
        EMIT_ARG(call_function, n_positional, n_keyword, star_flags);
    }
}

// Compiles an atom and its trailers from left to right. Two call forms get special code before the
// loop, and i then starts behind the trailers they have consumed.
void compile_atom_expr_normal(compiler_t *comp, vl_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    if (pn_is_null(pns->nodes[1])) {
        return;
    }
    size_t num_trail = 1;
    vl_parse_node_t *trail = &pns->nodes[1];
    if (pn_is_kind(trail[0], PN_atom_expr_trailers)) {
        vl_parse_node_struct_t *pns_trailers = pn_struct(trail[0]);
        num_trail = pns_num(pns_trailers);
        trail = pns_trailers->nodes;
    }
    size_t i = 0;

    if (comp->scope_cur->kind == SCOPE_FUNCTION && pn_is_id(pns->nodes[0]) &&
        pn_leaf_qstr(pns->nodes[0]) == VL_QSTR_super && pn_is_kind(trail[0], PN_trailer_paren) &&
        pn_is_null(pn_struct(trail[0])->nodes[0])) {
        // super(): the class from the __class__ cell and the first parameter.
        compile_load_id(comp, VL_QSTR___class__);
        bool found = false;
        // The parameters were registered before the body, so the first flagged entry can be found
        // already in the scope pass.
        for (size_t n = 0; n < comp->scope_cur->id_info_len; n++) {
            const id_info_t *id = &comp->scope_cur->id_info[n];
            if (id->flags & ID_FLAG_IS_PARAM) {
                compile_load_id(comp, id->qst);
                found = true;
                break;
            }
        }
        if (!found) {
            compile_syntax_error(comp, trail[0], VL_ERROR_TEXT("super() can't find self"));
            return;
        }
        // For `super().m(x)` the method is looked up from the class and self on the stack, without
        // making a super object. Three trailers are consumed: the empty call, the attribute and
        // the argument list.
        if (num_trail >= 3 && pn_is_kind(trail[1], PN_trailer_period) && pn_is_kind(trail[2], PN_trailer_paren)) {
            EMIT_ARG(load_method, pn_leaf_qstr(pn_struct(trail[1])->nodes[0]), true);
            compile_trailer_paren_helper(comp, pn_struct(trail[2])->nodes[0], true, 0);
            i = 3;
        } else {
            EMIT_ARG(call_function, 2, 0, 0);
            i = 1;
        }
    } else if (pn_is_id(pns->nodes[0]) && pn_leaf_qstr(pns->nodes[0]) == VL_QSTR_OrderedDict &&
               pn_is_kind(trail[0], PN_trailer_paren) && pn_is_kind(pn_struct(trail[0])->nodes[0], PN_atom_brace)) {
        // OrderedDict({...}): items stored one by one into the result, in order.
        vl_parse_node_struct_t *pns_dict = pn_struct(pn_struct(trail[0])->nodes[0]);
        vl_parse_node_t inner = pns_dict->nodes[0];
        // Only a dict display qualifies: empty, one item, or a list that starts with an item. A
        // comprehension or a set goes through the ordinary call.
        bool is_dict = pn_is_null(inner) || pn_is_kind(inner, PN_dictorsetmaker_item) ||
                       (pn_is_kind(inner, PN_dictorsetmaker) &&
                        pn_is_kind(pn_struct(inner)->nodes[0], PN_dictorsetmaker_item) &&
                        pn_is_kind(pn_struct(inner)->nodes[1], PN_dictorsetmaker_list));
        if (is_dict) {
            EMIT_ARG(call_function, 0, 0, 0);
            compile_atom_brace_helper(comp, pns_dict, false);
            i = 1;
        }
    }

    for (; i < num_trail; i++) {
        // An attribute followed by a call is taken as a pair, and so i advances by two in total.
        // An attribute without a call is loaded by compile_trailer_period.
        if (i + 1 < num_trail && pn_is_kind(trail[i], PN_trailer_period) && pn_is_kind(trail[i + 1], PN_trailer_paren)) {
            // obj.meth(args): method and self travel as two items.
            EMIT_ARG(load_method, pn_leaf_qstr(pn_struct(trail[i])->nodes[0]), false);
            compile_trailer_paren_helper(comp, pn_struct(trail[i + 1])->nodes[0], true, 0);
            i += 1;
        } else {
            compile_node(comp, trail[i]);
        }
    }
}

// Compiles the operand with its trailers and then awaits the result, so `await a.b()` awaits what
// the call returns.
void compile_atom_expr_await(compiler_t *comp, vl_parse_node_struct_t *pns) {
    if (comp->scope_cur->kind != SCOPE_FUNCTION && comp->scope_cur->kind != SCOPE_LAMBDA) {
        compile_syntax_error(comp, vl_parse_node_t(pns), VL_ERROR_TEXT("'await' outside function"));
        return;
    }
    compile_atom_expr_normal(comp, pns);
    compile_await(comp);
}

// Tells the three uses of parentheses apart: nothing inside gives the empty tuple, a comp_for as
// the second child a generator expression, and otherwise the children are the items of a tuple.
void compile_atom_paren(compiler_t *comp, vl_parse_node_struct_t *pns) {
    if (pn_is_null(pns->nodes[0])) {
        EMIT_ARG(build, 0, VL_EMIT_BUILD_TUPLE);
        return;
    }
    vl_parse_node_struct_t *pns_comp = pn_struct(pns->nodes[0]);
    if (pns_num(pns_comp) == 2 && pn_is_kind(pns_comp->nodes[1], PN_comp_for)) {
        compile_comprehension(comp, pns_comp, SCOPE_GEN_EXPR);
    } else {
        c_tuple(comp, VL_PARSE_NODE_NULL, pns_comp);
    }
}

void compile_atom_bracket(compiler_t *comp, vl_parse_node_struct_t *pns) {
    vl_parse_node_t pn = pns->nodes[0];
    if (pn_is_null(pn)) {
        EMIT_ARG(build, 0, VL_EMIT_BUILD_LIST);
    } else if (pn_is_kind(pn, PN_testlist_comp)) {
        vl_parse_node_struct_t *pns2 = pn_struct(pn);
        if (pns_num(pns2) == 2 && pn_is_kind(pns2->nodes[1], PN_comp_for)) {
            compile_comprehension(comp, pns2, SCOPE_LIST_COMP);
        } else {
            size_t n = pns_num(pns2);
            for (size_t i = 0; i < n; i++) {
                compile_node(comp, pns2->nodes[i]);
            }
            EMIT_ARG(build, n, VL_EMIT_BUILD_LIST);
        }
    } else {
        compile_node(comp, pn);
        EMIT_ARG(build, 1, VL_EMIT_BUILD_LIST);
    }
}

// A brace display. With create_map false the dict's items are stored into the dict
// already on the stack (the OrderedDict form).
void compile_atom_brace_helper(compiler_t *comp, vl_parse_node_struct_t *pns, bool create_map) {
    vl_parse_node_t pn = pns->nodes[0];
    if (pn_is_null(pn)) {
        if (create_map) {
            EMIT_ARG(build, 0, VL_EMIT_BUILD_MAP);
        }
        return;
    }
    if (pn_is_kind(pn, PN_dictorsetmaker_item)) {
        if (create_map) {
            // The count sizes the new dict and does not take values from the stack; the items
            // follow one at a time through store_map. For a set the elements come first and the
            // build takes them.
            EMIT_ARG(build, 1, VL_EMIT_BUILD_MAP);
        }
        compile_node(comp, pn);
        EMIT(store_map);
        return;
    }
    if (pn_is_kind(pn, PN_dictorsetmaker)) {
        vl_parse_node_struct_t *pns1 = pn_struct(pn);
        if (pn_is_kind(pns1->nodes[1], PN_dictorsetmaker_list)) {
            vl_parse_node_t *nodes;
            size_t n = vl_parse_node_extract_list(&pn_struct(pns1->nodes[1])->nodes[0], PN_dictorsetmaker_list2, &nodes);
            // The first element decides whether the display is a dict or a set, and the others
            // have to agree with it.
            bool is_dict = pn_is_kind(pns1->nodes[0], PN_dictorsetmaker_item);
            if (is_dict) {
                if (create_map) {
                    EMIT_ARG(build, 1 + n, VL_EMIT_BUILD_MAP);
                }
                compile_node(comp, pns1->nodes[0]);
                EMIT(store_map);
            } else {
                compile_node(comp, pns1->nodes[0]);
            }
            for (size_t i = 0; i < n; i++) {
                bool is_key_value = pn_is_kind(nodes[i], PN_dictorsetmaker_item);
                if (is_dict && !is_key_value) {
                    compile_syntax_error(comp, vl_parse_node_t(pns), VL_ERROR_TEXT("expecting key:value for dict"));
                    return;
                }
                if (!is_dict && is_key_value) {
                    compile_syntax_error(comp, vl_parse_node_t(pns), VL_ERROR_TEXT("expecting just a value for set"));
                    return;
                }
                compile_node(comp, nodes[i]);
                if (is_dict) {
                    EMIT(store_map);
                }
            }
            if (!is_dict) {
                EMIT_ARG(build, 1 + n, VL_EMIT_BUILD_SET);
            }
            return;
        }
        if (pn_is_kind(pns1->nodes[1], PN_comp_for)) {
            compile_comprehension(comp, pns1,
                                  pn_is_kind(pns1->nodes[0], PN_dictorsetmaker_item) ? SCOPE_DICT_COMP : SCOPE_SET_COMP);
            return;
        }
    }
    // A set of one element.
    compile_node(comp, pn);
    EMIT_ARG(build, 1, VL_EMIT_BUILD_SET);
}

void compile_atom_brace(compiler_t *comp, vl_parse_node_struct_t *pns) {
    compile_atom_brace_helper(comp, pns, true);
}

void compile_trailer_paren(compiler_t *comp, vl_parse_node_struct_t *pns) {
    compile_trailer_paren_helper(comp, pns->nodes[0], false, 0);
}

void compile_trailer_bracket(compiler_t *comp, vl_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    EMIT_ARG(subscr, VL_EMIT_SUBSCR_LOAD);
}

void compile_trailer_period(compiler_t *comp, vl_parse_node_struct_t *pns) {
    EMIT_ARG(attr, pn_leaf_qstr(pns->nodes[0]), VL_EMIT_ATTR_LOAD);
}

// Pushes start, stop and, when given, step, and then builds the slice from 2 or 3 values. Omitted
// parts become None: `a[1::2]` pushes 1, None, 2 and builds with 3, while `a[:5]` pushes None, 5
// and builds with 2.
void compile_subscript(compiler_t *comp, vl_parse_node_struct_t *pns) {
    if (pns_kind(pns) == PN_subscript_2) {
        compile_node(comp, pns->nodes[0]);
        // Both node kinds continue with the part behind the first bound, so pns is moved to it and
        // the rest is shared.
        pns = pn_struct(pns->nodes[1]);
    } else {
        EMIT_ARG(load_const_tok, VL_TOKEN_KW_NONE);
    }
    // pns is a subscript_3: ':' [subscript_3b]
    vl_parse_node_t pn = pns->nodes[0];
    if (pn_is_null(pn)) {
        // [x:]
        EMIT_ARG(load_const_tok, VL_TOKEN_KW_NONE);
        EMIT_ARG(build, 2, VL_EMIT_BUILD_SLICE);
        return;
    }
    if (pn_is_kind(pn, PN_subscript_3c)) {
        // [x::y]
        EMIT_ARG(load_const_tok, VL_TOKEN_KW_NONE);
        vl_parse_node_t step = pn_struct(pn)->nodes[0];
        if (pn_is_null(step)) {
            EMIT_ARG(build, 2, VL_EMIT_BUILD_SLICE);
        } else {
            compile_node(comp, step);
            EMIT_ARG(build, 3, VL_EMIT_BUILD_SLICE);
        }
        return;
    }
    if (pn_is_kind(pn, PN_subscript_3d)) {
        // [x:y:z]
        vl_parse_node_struct_t *pns3 = pn_struct(pn);
        compile_node(comp, pns3->nodes[0]);
        vl_parse_node_t step = pn_struct(pns3->nodes[1])->nodes[0];
        if (pn_is_null(step)) {
            EMIT_ARG(build, 2, VL_EMIT_BUILD_SLICE);
        } else {
            compile_node(comp, step);
            EMIT_ARG(build, 3, VL_EMIT_BUILD_SLICE);
        }
        return;
    }
    // [x:y]
    compile_node(comp, pn);
    EMIT_ARG(build, 2, VL_EMIT_BUILD_SLICE);
}

void compile_dictorsetmaker_item(compiler_t *comp, vl_parse_node_struct_t *pns) {
    // The value is evaluated before its key.
    compile_node(comp, pns->nodes[1]);
    compile_node(comp, pns->nodes[0]);
}

// A yield is refused outside a def or a lambda, thus also directly in a comprehension. A bare
// `yield` gives None. `yield from` first obtains an iterator and then pushes None as the first
// value to send.
void compile_yield_expr(compiler_t *comp, vl_parse_node_struct_t *pns) {
    if (comp->scope_cur->kind != SCOPE_FUNCTION && comp->scope_cur->kind != SCOPE_LAMBDA) {
        compile_syntax_error(comp, vl_parse_node_t(pns), VL_ERROR_TEXT("'yield' outside function"));
        return;
    }
    if (pn_is_null(pns->nodes[0])) {
        EMIT_ARG(load_const_tok, VL_TOKEN_KW_NONE);
        EMIT_ARG(yield, VL_EMIT_YIELD_VALUE);
    } else if (pn_is_kind(pns->nodes[0], PN_yield_arg_from)) {
        vl_parse_node_struct_t *pns1 = pn_struct(pns->nodes[0]);
        if (comp->scope_cur->scope_flags & VL_SCOPE_FLAG_ASYNC) {
            compile_syntax_error(comp, vl_parse_node_t(pns1), VL_ERROR_TEXT("'yield from' inside async function"));
            return;
        }
        compile_node(comp, pns1->nodes[0]);
        EMIT_ARG(get_iter, false);
        EMIT_ARG(load_const_tok, VL_TOKEN_KW_NONE);
        EMIT_ARG(yield, VL_EMIT_YIELD_FROM);
    } else {
        compile_node(comp, pns->nodes[0]);
        EMIT_ARG(yield, VL_EMIT_YIELD_VALUE);
    }
}

void compile_const_object(compiler_t *comp, vl_parse_node_struct_t *pns) {
    // The child is the constant object itself and not a parse node.
    EMIT_ARG(load_const_obj, vl_obj_t(pns->nodes[0]));
}

// Comprehensions: the enclosing code makes the function, evaluates the outermost
// iterable and calls the function with it.
void compile_comprehension(compiler_t *comp, vl_parse_node_struct_t *pns, scope_kind_t kind) {
    vl_parse_node_struct_t *pns_comp_for = pn_struct(pns->nodes[1]);
    if (comp->pass == VL_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, kind, vl_parse_node_t(pns), comp->scope_cur->emit_options);
        pns_comp_for->nodes[3] = vl_parse_node_t(s);
    }
    scope_t *this_scope = reinterpret_cast<scope_t *>(pns_comp_for->nodes[3]);
    close_over_variables_etc(comp, vl_parse_node_t(pns), this_scope, 0, 0);
    compile_node(comp, pns_comp_for->nodes[1]);
    if (kind == SCOPE_GEN_EXPR) {
        // A generator expression gets its iterator right here, so an object that cannot be
        // iterated raises when the expression is evaluated and not at the first item. The other
        // kinds obtain it inside the function.
        EMIT_ARG(get_iter, false);
    }
    EMIT_ARG(call_function, 1, 0, 0);
}

// Emits one `for` level of a comprehension with the iterator already on the stack, and recurses
// for a nested `for`. The loop walks the chain of clauses until the element expression or the next
// `for` is reached.
void compile_scope_comp_iter(compiler_t *comp, vl_parse_node_struct_t *pns_comp_for, vl_parse_node_t pn_inner_expr,
                             size_t for_depth) {
    comp_stack_check();
    // comp_for: exprlist, or_test, [comp_iter], scope
    unsigned l_top = comp_next_label(comp);
    unsigned l_end = comp_next_label(comp);
    EMIT_ARG(label_assign, l_top);
    EMIT_ARG(for_iter, l_end);
    c_assign(comp, pns_comp_for->nodes[0], ASSIGN_STORE);
    vl_parse_node_t pn_iter = pns_comp_for->nodes[2];
    for (;;) {
        if (pn_is_null(pn_iter)) {
            compile_node(comp, pn_inner_expr);
            if (comp->scope_cur->kind == SCOPE_GEN_EXPR) {
                EMIT_ARG(yield, VL_EMIT_YIELD_VALUE);
                EMIT(pop_top);
            } else {
                // The operand tells how far below the top the container lies: 5 at depth 0 and 9
                // at depth 1, since each open iterator takes up four slots above it.
                EMIT_ARG(store_comp, comp->scope_cur->kind, 4 * for_depth + 5);
            }
            break;
        }
        vl_parse_node_struct_t *pns_iter = pn_struct(pn_iter);
        if (pns_kind(pns_iter) == PN_comp_if) {
            // A false `if` clause goes back for the next item of this level.
            c_if_cond(comp, pns_iter->nodes[0], false, l_top);
            pn_iter = pns_iter->nodes[1];
            continue;
        }
        // A nested for.
        compile_node(comp, pns_iter->nodes[1]);
        EMIT_ARG(get_iter, true);
        compile_scope_comp_iter(comp, pns_iter, pn_inner_expr, for_depth + 1);
        break;
    }
    EMIT_ARG(jump, l_top);
    EMIT_ARG(label_assign, l_end);
    EMIT(for_iter_end);
}

// ---- Dispatch -------------------------------------------------------------------------------

typedef void (*compile_function_t)(compiler_t *, vl_parse_node_struct_t *);

void compile_generic_tuple_fn(compiler_t *comp, vl_parse_node_struct_t *pns) {
    compile_generic_tuple(comp, pns);
}

// Indexed by the rule number of a struct node, so the order has to follow the PN_ constants
// exactly. A new rule needs its entry at the matching place; the checks below compare the length
// and a few fixed positions.
constexpr compile_function_t compile_function[] = {
    compile_generic_all_nodes,  // 0 file_input
    compile_generic_all_nodes,  // 1 file_input_2
    compile_decorated,          // 2 decorated
    compile_funcdef,            // 3 funcdef
    compile_generic_all_nodes,  // 4 simple_stmt_2
    compile_expr_stmt,          // 5 expr_stmt
    compile_generic_tuple_fn,   // 6 testlist_star_expr
    compile_del_stmt,           // 7 del_stmt
    compile_pass_stmt,          // 8 pass_stmt
    compile_break_cont_stmt,    // 9 break_stmt
    compile_break_cont_stmt,    // 10 continue_stmt
    compile_return_stmt,        // 11 return_stmt
    compile_yield_stmt,         // 12 yield_stmt
    compile_raise_stmt,         // 13 raise_stmt
    compile_import_name,        // 14 import_name
    compile_import_from,        // 15 import_from
    compile_global_nonlocal_stmt, // 16 global_stmt
    compile_global_nonlocal_stmt, // 17 nonlocal_stmt
    compile_assert_stmt,        // 18 assert_stmt
    compile_async_stmt,         // 19 async_stmt
    compile_if_stmt,            // 20 if_stmt
    compile_while_stmt,         // 21 while_stmt
    compile_for_stmt,           // 22 for_stmt
    compile_try_stmt,           // 23 try_stmt
    compile_with_stmt,          // 24 with_stmt
    compile_generic_all_nodes,  // 25 suite_block_stmts
    compile_namedexpr,          // 26 namedexpr_test
    compile_test_if_expr,       // 27 test_if_expr
    compile_lambdef,            // 28 lambdef
    compile_lambdef,            // 29 lambdef_nocond
    compile_or_and_test,        // 30 or_test
    compile_or_and_test,        // 31 and_test
    compile_not_test_2,         // 32 not_test_2
    compile_comparison,         // 33 comparison
    compile_star_expr,          // 34 star_expr
    compile_expr,               // 35 expr
    compile_xor_expr,           // 36 xor_expr
    compile_and_expr,           // 37 and_expr
    compile_term,               // 38 shift_expr
    compile_term,               // 39 arith_expr
    compile_term,               // 40 term
    compile_factor_2,           // 41 factor_2
    compile_power,              // 42 power
    compile_atom_expr_await,    // 43 atom_expr_await
    compile_atom_expr_normal,   // 44 atom_expr_normal
    compile_atom_paren,         // 45 atom_paren
    compile_atom_bracket,       // 46 atom_bracket
    compile_atom_brace,         // 47 atom_brace
    compile_trailer_paren,      // 48 trailer_paren
    compile_trailer_bracket,    // 49 trailer_bracket
    compile_trailer_period,     // 50 trailer_period
    compile_generic_tuple_fn,   // 51 subscriptlist
    compile_subscript,          // 52 subscript_2
    compile_subscript,          // 53 subscript_3
    compile_generic_tuple_fn,   // 54 testlist
    compile_dictorsetmaker_item, // 55 dictorsetmaker_item
    compile_classdef,           // 56 classdef
    compile_yield_expr,         // 57 yield_expr
    compile_const_object,       // 58 const_object
};
static_assert(sizeof(compile_function) / sizeof(compile_function[0]) == PN_const_object + 1);
static_assert(PN_file_input == 0 && PN_testlist_star_expr == 6 && PN_suite_block_stmts == 25 && PN_comparison == 33 &&
              PN_atom_expr_normal == 44 && PN_subscript_3 == 53 && PN_yield_expr == 57 && PN_const_object == 58);

// The central dispatcher: constants and names are emitted directly, and struct nodes go through
// the table after their source line has been set. A null node emits nothing, which lets callers
// pass optional parts such as a missing `else` without a test.
void compile_node(compiler_t *comp, vl_parse_node_t pn) {
    comp_stack_check();
    if (pn_is_null(pn)) {
        return;
    }
    if (vl_parse_node_is_small_int(pn)) {
        EMIT_ARG(load_const_small_int, vl_parse_node_leaf_small_int(pn));
        return;
    }
    if (vl_parse_node_is_leaf(pn)) {
        uintptr_t arg = vl_parse_node_leaf_arg(pn);
        switch (vl_parse_node_leaf_kind(pn)) {
            case VL_PARSE_NODE_ID:
                compile_load_id(comp, qstr(arg));
                break;
            case VL_PARSE_NODE_STRING:
                EMIT_ARG(load_const_str, qstr(arg));
                break;
            case VL_PARSE_NODE_TOKEN:
                if (arg == VL_TOKEN_NEWLINE) {
                    // A blank line (in the console).
                } else {
                    EMIT_ARG(load_const_tok, vl_token_kind_t(arg));
                }
                break;
            default:
                compile_syntax_error(comp, pn, VL_ERROR_TEXT("invalid syntax"));
                break;
        }
        return;
    }
    vl_parse_node_struct_t *pns = pn_struct(pn);
    EMIT_ARG(set_source_line, pns->source_line);
    unsigned kind = pns_kind(pns);
    // Rules above const_object have no table entry; this test also keeps the index within the
    // table.
    if (kind > PN_const_object) {
        // An auxiliary rule the compiler handles only inside its parent.
        compile_syntax_error(comp, pn, VL_ERROR_TEXT("invalid syntax"));
        return;
    }
    compile_function[kind](comp, pns);
}

// ---- Scopes -----------------------------------------------------------------------------------

// Registers one parameter of the function being compiled (scope pass).
void compile_scope_func_lambda_param(compiler_t *comp, vl_parse_node_t pn, unsigned pn_name, unsigned pn_star,
                                     unsigned pn_dbl_star) {
    scope_t *scope = comp->scope_cur;
    if (scope->scope_flags & VL_SCOPE_FLAG_VARKEYWORDS) {
        // Nothing may follow **kwargs.
        compile_syntax_error(comp, pn, VL_ERROR_TEXT("invalid syntax"));
        return;
    }
    qstr param_name = 0;
    uint8_t param_flag = ID_FLAG_IS_PARAM;
    bool counts = false;
    if (pn_is_id(pn)) {
        param_name = pn_leaf_qstr(pn);
        counts = true;
    } else {
        vl_parse_node_struct_t *pns = pn_struct(pn);
        unsigned kind = pns_kind(pns);
        if (kind == pn_name) {
            param_name = pn_leaf_qstr(pns->nodes[0]);
            counts = true;
        } else if (kind == pn_star) {
            if (comp->have_star) {
                compile_syntax_error(comp, pn, VL_ERROR_TEXT("invalid syntax"));
                return;
            }
            comp->have_star = true;
            param_flag = ID_FLAG_IS_PARAM | ID_FLAG_IS_STAR_PARAM;
            vl_parse_node_t p = pns->nodes[0];
            if (pn_is_null(p)) {
                // A bare *: only marks the rest keyword-only.
            } else if (pn_is_id(p)) {
                scope->scope_flags |= VL_SCOPE_FLAG_VARARGS;
                param_name = pn_leaf_qstr(p);
            } else {
                // *name: annotation (tfpdef)
                scope->scope_flags |= VL_SCOPE_FLAG_VARARGS;
                param_name = pn_leaf_qstr(pn_struct(p)->nodes[0]);
            }
        } else if (kind == pn_dbl_star) {
            param_name = pn_leaf_qstr(pns->nodes[0]);
            param_flag = ID_FLAG_IS_PARAM | ID_FLAG_IS_DBL_STAR_PARAM;
            scope->scope_flags |= VL_SCOPE_FLAG_VARKEYWORDS;
        } else {
            compile_syntax_error(comp, pn, VL_ERROR_TEXT("invalid syntax"));
            return;
        }
    }
    if (counts) {
        // Starred parameters are not counted here. The limit keeps the 16-bit counter from
        // wrapping around.
        uint16_t &count = comp->have_star ? scope->num_kwonly_args : scope->num_pos_args;
        if (count >= 0xfffe) {
            compile_syntax_error(comp, pn, VL_ERROR_TEXT("too many args"));
            return;
        }
        count += 1;
    }
    if (param_name != 0) {
        id_info_t *id_info = scope_find_or_add_id(scope, param_name, ID_INFO_KIND_UNDECIDED);
        if (id_info == nullptr) {
            check_id_added(comp, pn, id_info);
            return;
        }
        // A name just added is still undecided, so another kind means an earlier parameter has it.
        if (id_info->kind != ID_INFO_KIND_UNDECIDED) {
            compile_syntax_error(comp, pn, VL_ERROR_TEXT("argument name reused"));
            return;
        }
        id_info->kind = ID_INFO_KIND_LOCAL;
        id_info->flags = param_flag;
    }
}

void compile_scope_func_param(compiler_t *comp, vl_parse_node_t pn) {
    compile_scope_func_lambda_param(comp, pn, PN_typedargslist_name, PN_typedargslist_star, PN_typedargslist_dbl_star);
}

void compile_scope_lambda_param(compiler_t *comp, vl_parse_node_t pn) {
    compile_scope_func_lambda_param(comp, pn, PN_varargslist_name, PN_varargslist_star, PN_varargslist_dbl_star);
}

// Runs one pass over a scope; false when the emit pass must run again.
bool compile_scope(compiler_t *comp, scope_t *scope, pass_kind_t pass) {
    comp->pass = pass;
    comp->scope_cur = scope;
    comp->next_label = 0;
    comp->break_label = INVALID_LABEL;
    comp->continue_label = INVALID_LABEL;
    comp->cur_except_level = 0;
    comp->break_continue_except_level = 0;
    vl_emit_bc_start_pass(comp->emit, pass, scope);
    if (pass == VL_PASS_SCOPE) {
        scope->stack_size = 0;
        scope->exc_stack_size = 0;
    }

    if (scope->kind == SCOPE_MODULE) {
        if (pn_is_kind(scope->pn, PN_eval_input)) {
            // Input for eval is a single expression, and its value is what the code returns; other
            // module code ends by returning None.
            compile_node(comp, pn_struct(scope->pn)->nodes[0]);
        } else {
            compile_node(comp, scope->pn);
            EMIT_ARG(load_const_tok, VL_TOKEN_KW_NONE);
        }
        EMIT(return_value);
    } else if (scope->kind == SCOPE_FUNCTION) {
        vl_parse_node_struct_t *pns = pn_struct(scope->pn);
        EMIT_ARG(set_source_line, pns->source_line);
        if (pass == VL_PASS_SCOPE) {
            comp->have_star = false;
            apply_to_single_or_list(comp, pns->nodes[1], PN_typedargslist, compile_scope_func_param);
        }
        // The return annotation (nodes[2]) is not evaluated.
        compile_node(comp, pns->nodes[3]);
        // A function that runs off its end returns None. These instructions are emitted even after
        // a final `return`.
        EMIT_ARG(load_const_tok, VL_TOKEN_KW_NONE);
        EMIT(return_value);
    } else if (scope->kind == SCOPE_LAMBDA) {
        vl_parse_node_struct_t *pns = pn_struct(scope->pn);
        EMIT_ARG(set_source_line, pns->source_line);
        if (pass == VL_PASS_SCOPE) {
            comp->have_star = false;
            apply_to_single_or_list(comp, pns->nodes[0], PN_varargslist, compile_scope_lambda_param);
        }
        compile_node(comp, pns->nodes[1]);
        // In a generator lambda the value of the body is not the result of the call, so it is
        // dropped and None is returned.
        if (scope->scope_flags & VL_SCOPE_FLAG_GENERATOR) {
            EMIT(pop_top);
            EMIT_ARG(load_const_tok, VL_TOKEN_KW_NONE);
        }
        EMIT(return_value);
    } else if (scope->kind == SCOPE_CLASS) {
        vl_parse_node_struct_t *pns = pn_struct(scope->pn);
        EMIT_ARG(set_source_line, pns->source_line);
        if (pass == VL_PASS_SCOPE) {
            // Registered before any method is examined: the scope passes of the methods run later
            // and have to find `__class__` here when they use `super()`.
            id_info_t *id = scope_find_or_add_id(scope, VL_QSTR___class__, ID_INFO_KIND_LOCAL);
            check_id_added(comp, scope->pn, id);
        }
        // The class body starts by copying the module's `__name__` to `__module__` and by setting
        // `__qualname__`; the statements of the body follow.
        compile_load_id(comp, VL_QSTR___name__);
        compile_store_id(comp, VL_QSTR___module__);
        EMIT_ARG(load_const_str, scope->simple_name);
        compile_store_id(comp, VL_QSTR___qualname__);
        compile_node(comp, pns->nodes[2]);
        const id_info_t *id = scope_find(scope, VL_QSTR___class__);
        // Still local means that no method refers to `__class__`. Then there is no cell to fill
        // and None is returned.
        if (id == nullptr || id->kind == ID_INFO_KIND_LOCAL) {
            EMIT_ARG(load_const_tok, VL_TOKEN_KW_NONE);
        } else {
            // The cell itself: the class builder fills it.
            EMIT_ARG(load_local, VL_QSTR___class__, id->local_num, VL_EMIT_IDOP_LOCAL_FAST);
        }
        EMIT(return_value);
    } else {
        // A comprehension: pn holds (element, comp_for).
        vl_parse_node_struct_t *pns = pn_struct(scope->pn);
        vl_parse_node_struct_t *pns_comp_for = pn_struct(pns->nodes[1]);
        // The single parameter (the outermost iterator) is named by the empty string.
        qstr qstr_arg = VL_QSTR_;
        if (pass == VL_PASS_SCOPE) {
            id_info_t *id = scope_find_or_add_id(scope, qstr_arg, ID_INFO_KIND_LOCAL);
            check_id_added(comp, scope->pn, id);
            if (id != nullptr) {
                id->flags = ID_FLAG_IS_PARAM;
            }
            scope->num_pos_args = 1;
        }
        EMIT_ARG(set_source_line, pns->source_line);
        if (scope->kind == SCOPE_LIST_COMP) {
            // The container is made first and stays below the iterators, where store_comp reaches
            // it. When the loops are done it is the value on top and is returned.
            EMIT_ARG(build, 0, VL_EMIT_BUILD_LIST);
        } else if (scope->kind == SCOPE_DICT_COMP) {
            EMIT_ARG(build, 0, VL_EMIT_BUILD_MAP);
        } else if (scope->kind == SCOPE_SET_COMP) {
            EMIT_ARG(build, 0, VL_EMIT_BUILD_SET);
        }
        if (scope->kind == SCOPE_GEN_EXPR) {
            // The caller made the iterator: the 4-slot form with it in the second slot.
            EMIT(load_null);
            compile_load_id(comp, qstr_arg);
            EMIT(load_null);
            EMIT(load_null);
        } else {
            compile_load_id(comp, qstr_arg);
            EMIT_ARG(get_iter, true);
        }
        compile_scope_comp_iter(comp, pns_comp_for, pns->nodes[0], 0);
        if (scope->kind == SCOPE_GEN_EXPR) {
            EMIT_ARG(load_const_tok, VL_TOKEN_KW_NONE);
        }
        EMIT(return_value);
    }

    vl_emit_error_t err;
    bool done = vl_emit_bc_end_pass(comp->emit, &err);
    if (err != VL_EMIT_OK && comp->compile_error == VL_OBJ_NULL) {
        switch (err) {
            case VL_EMIT_ERR_BYTECODE_OVERFLOW:
                compile_error_obj(comp, VL_PARSE_NODE_NULL,
                                  vl_obj_new_exception_msg(&vl_type_RuntimeError, VL_ERROR_TEXT("bytecode overflow")));
                break;
            case VL_EMIT_ERR_TOO_DEEP:
                compile_syntax_error(comp, VL_PARSE_NODE_NULL, VL_ERROR_TEXT("too many values on the stack"));
                break;
            case VL_EMIT_ERR_TOO_MANY_BLOCKS:
                compile_syntax_error(comp, VL_PARSE_NODE_NULL, VL_ERROR_TEXT("too many statically nested blocks"));
                break;
            case VL_EMIT_ERR_CELL_SLOT:
                compile_syntax_error(comp, VL_PARSE_NODE_NULL, VL_ERROR_TEXT("too many variables closed over"));
                break;
            case VL_EMIT_ERR_TOO_MANY_CHILDREN:
                compile_syntax_error(comp, VL_PARSE_NODE_NULL, VL_ERROR_TEXT("too many nested functions"));
                break;
            default:
                compile_error_obj(comp, VL_PARSE_NODE_NULL,
                                  vl_obj_new_exception_msg(&vl_type_RuntimeError, VL_ERROR_TEXT("compiler internal error")));
                break;
        }
        // Returning true after an error ends the repeated emit pass in vl_compile_to_raw_code,
        // whose caller then sees compile_error.
        return true;
    }
    // Each block opened in the scope has to have been closed again. The test is skipped when an
    // error is recorded, because compiling may then have returned halfway through a statement.
    if (comp->cur_except_level != 0 && comp->compile_error == VL_OBJ_NULL) {
        compile_error_obj(comp, VL_PARSE_NODE_NULL,
                          vl_obj_new_exception_msg(&vl_type_RuntimeError, VL_ERROR_TEXT("compiler internal error")));
    }
    return done;
}

// Slot numbering of one scope after the scope pass. False when the slots overflow.
bool scope_compute_things(scope_t *scope) {
    // *args goes after all other parameters except **kwargs.
    if (scope->scope_flags & VL_SCOPE_FLAG_VARARGS) {
        id_info_t *id_param = nullptr;
        // Walking backwards, the first plain parameter met is the last one. If the starred one
        // lies before it, the two change places: `a, *args, k` becomes `a, k, *args`. The entry
        // for **kwargs has a further flag and is passed over.
        for (size_t i = scope->id_info_len; i-- > 0;) {
            id_info_t *id = &scope->id_info[i];
            if (id->flags & ID_FLAG_IS_STAR_PARAM) {
                if (id_param != nullptr) {
                    id_info_t temp = *id_param;
                    *id_param = *id;
                    *id = temp;
                }
                break;
            }
            if (id_param == nullptr && id->flags == ID_FLAG_IS_PARAM) {
                id_param = id;
            }
        }
    }
    size_t num_locals = 0;
    for (size_t i = 0; i < scope->id_info_len; i++) {
        id_info_t *id = &scope->id_info[i];
        // The class scope gives `__class__` no slot as a local. If a method made it a cell, the
        // loop over the cells below assigns one.
        if (scope->kind == SCOPE_CLASS && id->qst == VL_QSTR___class__) {
            continue;
        }
        if (scope_kind_is_function_like(scope->kind) && id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            // Function-like scopes settle here that an unresolved name is a global. Module and
            // class scopes keep the implicit kind.
            id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
        }
        // A parameter always has its own slot, even when it is a cell.
        if (id->kind == ID_INFO_KIND_LOCAL || (id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = uint16_t(num_locals++);
        }
    }
    for (size_t i = 0; i < scope->id_info_len; i++) {
        id_info_t *id = &scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL && !(id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = uint16_t(num_locals++);
        }
    }
    // Free variables come first (passed in as leading arguments), in the parent's order.
    size_t num_free = 0;
    if (scope->parent != nullptr) {
        for (size_t i = 0; i < scope->parent->id_info_len; i++) {
            const id_info_t *id = &scope->parent->id_info[i];
            if (id->kind == ID_INFO_KIND_CELL || id->kind == ID_INFO_KIND_FREE) {
                for (size_t j = 0; j < scope->id_info_len; j++) {
                    id_info_t *id2 = &scope->id_info[j];
                    if (id2->kind == ID_INFO_KIND_FREE && id->qst == id2->qst) {
                        id2->local_num = uint16_t(num_free++);
                    }
                }
            }
        }
        if (num_free > 0) {
            for (size_t i = 0; i < scope->id_info_len; i++) {
                id_info_t *id = &scope->id_info[i];
                if (id->kind != ID_INFO_KIND_FREE || (id->flags & ID_FLAG_IS_PARAM)) {
                    // Makes room for the free variables: with 2 of them, slots 0, 1 and 2 become
                    // 2, 3 and 4. The FREE entries already have their final numbers.
                    id->local_num = uint16_t(id->local_num + num_free);
                }
            }
        }
    }
    size_t total = num_locals + num_free;
    size_t pos_args = size_t(scope->num_pos_args) + num_free;
    // Checked before the values are narrowed to 16 bits.
    if (total > 0xfff0 || pos_args > 0xfff0) {
        return false;
    }
    scope->num_pos_args = uint16_t(pos_args);
    scope->num_locals = uint16_t(total);
    return true;
}

} // namespace

// Turns a parse tree into the code record of its module and fills the constant tables of
// `context`. It takes over the tree, so the caller's copy is emptied. On an error everything made
// for the compilation is freed before the exception is raised, and the tables of `context` are
// left unset.
vl_raw_code_t *vl_compile_to_raw_code(vl_parse_tree_t *parse_tree, qstr source_file, bool is_repl,
                                      vl_module_context_t *context) {
    compiler_t comp_state;
    memset(&comp_state, 0, sizeof(comp_state));
    compiler_t *comp = &comp_state;
    comp->is_repl = is_repl;
    comp->break_label = INVALID_LABEL;
    comp->continue_label = INVALID_LABEL;
    comp->tree = *parse_tree;
    comp->source_file = source_file;
    comp->compile_error = VL_OBJ_NULL;
    // The tree belongs to the compiler now.
    parse_tree->root = VL_PARSE_NODE_NULL;
    parse_tree->chunk = nullptr;

    vl_emit_common_init(&comp->emit_common, source_file);
    scope_t *module_scope = scope_new_and_link(comp, SCOPE_MODULE, comp->tree.root, 0);
    comp->emit = emit_bc_new(&comp->emit_common);

    // 1. The scope pass of every scope (nested scopes are appended while their parent is
    // compiled), closing over the names still implicitly global.
    size_t max_num_labels = 0;
    // The list may grow during this loop, and new scopes are visited in turn. When a scope is
    // reached, its ancestors have finished their own scope pass, so all the names they assign are
    // known, even those assigned further down in the source.
    for (scope_t *s = comp->scope_head; s != nullptr && comp->compile_error == VL_OBJ_NULL; s = s->next) {
        compile_scope(comp, s, VL_PASS_SCOPE);
        for (size_t i = 0; i < s->id_info_len; i++) {
            id_info_t *id = &s->id_info[i];
            if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                // Looks for the name in the outer scopes, and may turn an outer local into a cell.
                // For this reason no slots are assigned until the loop has ended.
                if (!scope_check_to_close_over(s, id)) {
                    compile_syntax_error(comp, s->pn, VL_ERROR_TEXT("too many local variables"));
                    break;
                }
            }
        }
        // The emitter gets one label table for all scopes, sized for the scope with the most
        // labels.
        if (comp->next_label > max_num_labels) {
            max_num_labels = comp->next_label;
        }
    }

    // 2. Slots.
    for (scope_t *s = comp->scope_head; s != nullptr && comp->compile_error == VL_OBJ_NULL; s = s->next) {
        if (!scope_compute_things(s)) {
            comp->scope_cur = s;
            compile_syntax_error(comp, s->pn, VL_ERROR_TEXT("too many local variables"));
        }
    }

    // 3. Code.
    emit_bc_set_max_num_labels(comp->emit, max_num_labels);
    for (scope_t *s = comp->scope_head; s != nullptr && comp->compile_error == VL_OBJ_NULL; s = s->next) {
        compile_scope(comp, s, VL_PASS_STACK_SIZE);
        if (comp->compile_error == VL_OBJ_NULL) {
            compile_scope(comp, s, VL_PASS_CODE_SIZE);
        }
        // The emit pass is repeated until it reports that it is done; an error ends the loop as
        // well.
        while (comp->compile_error == VL_OBJ_NULL && !compile_scope(comp, s, VL_PASS_EMIT)) {
        }
    }

    // The record, the error and the scope name are read out now, since the scopes that hold or
    // name them are freed below.
    vl_raw_code_t *rc = module_scope->raw_code;
    vl_obj_t error = comp->compile_error;
    size_t error_line = comp->compile_error_line;
    qstr error_scope_name = comp->scope_cur != nullptr ? comp->scope_cur->simple_name : qstr(VL_QSTR__lt_module_gt_);
    if (error != VL_OBJ_NULL && error_line == 0 && comp->scope_cur != nullptr) {
        error_line = pn_line(comp->scope_cur->pn);
    }
    if (error != VL_OBJ_NULL && error_line == 0) {
        error_line = 1;
    }

    if (error == VL_OBJ_NULL) {
        // The two lists pass to the context, where the compiled code refers to them. The lookup
        // map over the strings is freed below, as it only served the compilation.
        context->constants.qstr_table = comp->emit_common.qstr_list;
        context->constants.n_qstr = comp->emit_common.qstr_list_len;
        context->constants.obj_table = comp->emit_common.const_obj_list;
        context->constants.n_obj = comp->emit_common.const_obj_len;
    }

    // Free what only the compilation needed.
    emit_bc_free(comp->emit);
    comp->emit = nullptr;
    if (comp->emit_common.qstr_map.slots != nullptr) {
        m_free(comp->emit_common.qstr_map.slots);
    }
    for (scope_t *s = comp->scope_head; s != nullptr;) {
        scope_t *next = s->next;
        scope_free(s);
        s = next;
    }
    comp->scope_head = nullptr;
    comp->scope_cur = nullptr;
    vl_parse_tree_clear(&comp->tree);

    if (error != VL_OBJ_NULL) {
        vl_obj_exception_add_traceback(error, source_file, error_line, error_scope_name);
        // Raised last, because control does not return here and nothing after it could be freed.
        nlr_raise(error);
    }
    return rc;
}

// The new context uses the globals that are current in this thread, so a caller that wants the
// code to run in another dictionary has to switch before compiling. The result is a function
// object for the module body that has not been called yet.
vl_obj_t vl_compile(vl_parse_tree_t *parse_tree, qstr source_file, bool is_repl) {
    vl_module_context_t *context = vl_module_context_new(VL_STATE_THREAD(dict_globals));
    vl_raw_code_t *rc = vl_compile_to_raw_code(parse_tree, source_file, is_repl, context);
    return vl_obj_new_fun_from_raw_code(rc, context, nullptr);
}
