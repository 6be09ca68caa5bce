// Scopes and identifier resolution.
#include "py/scope.h"

#include "py/misc.h"

namespace {

// Names of the scopes that have no name of their own, by kind.
constexpr qstr scope_simple_name_table[] = {
    VL_QSTR__lt_module_gt_,   // module
    0,                        // class: from the node
    VL_QSTR__lt_lambda_gt_,   // lambda
    VL_QSTR__lt_listcomp_gt_, // list comprehension
    VL_QSTR__lt_dictcomp_gt_, // dict comprehension
    VL_QSTR__lt_setcomp_gt_,  // set comprehension
    VL_QSTR__lt_genexpr_gt_,  // generator expression
    0,                        // function: from the node
};

} // namespace

scope_t *scope_new(scope_kind_t kind, vl_parse_node_t pn, uint16_t emit_options) {
    scope_t *scope = m_new0(scope_t, 1);
    scope->kind = kind;
    scope->pn = pn;
    if (kind == SCOPE_FUNCTION || kind == SCOPE_CLASS) {
        // funcdef and classdef nodes start with the NAME.
        vl_parse_node_struct_t *pns = vl_parse_node_struct(pn);
        scope->simple_name = qstr(vl_parse_node_leaf_arg(pns->nodes[0]));
    } else {
        scope->simple_name = scope_simple_name_table[kind];
    }
    scope->raw_code = vl_emit_glue_new_raw_code();
    scope->emit_options = emit_options;
    scope->id_info_alloc = SCOPE_ID_INFO_ALLOC_INIT;
    scope->id_info = m_new0(id_info_t, scope->id_info_alloc);
    return scope;
}

void scope_free(scope_t *scope) {
    m_del(id_info_t, scope->id_info, scope->id_info_alloc);
    m_del(scope_t, scope, 1);
}

id_info_t *scope_find(scope_t *scope, qstr qst) {
    for (size_t i = 0; i < scope->id_info_len; i++) {
        if (scope->id_info[i].qst == qst) {
            return &scope->id_info[i];
        }
    }
    return nullptr;
}

id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, id_info_kind_t kind, bool *added) {
    id_info_t *id = scope_find(scope, qst);
    if (added != nullptr) {
        *added = id == nullptr;
    }
    if (id != nullptr) {
        return id;
    }
    if (scope->id_info_len >= scope->id_info_alloc) {
        if (scope->id_info_alloc >= SCOPE_ID_INFO_MAX) {
            return nullptr;
        }
        size_t new_alloc = scope->id_info_alloc + SCOPE_ID_INFO_ALLOC_INC;
        if (new_alloc > SCOPE_ID_INFO_MAX) {
            new_alloc = SCOPE_ID_INFO_MAX;
        }
        scope->id_info = m_renew(id_info_t, scope->id_info, scope->id_info_alloc, new_alloc);
        scope->id_info_alloc = uint16_t(new_alloc);
    }
    id = &scope->id_info[scope->id_info_len++];
    id->kind = kind;
    id->flags = 0;
    id->local_num = 0;
    id->qst = qst;
    return id;
}

id_info_t *scope_find_global(scope_t *scope, qstr qst) {
    while (scope->parent != nullptr) {
        scope = scope->parent;
    }
    return scope_find(scope, qst);
}

namespace {

// Marks the name as closed over in every scope from `scope` up to (not including)
// `upto`: absent there it becomes FREE, LOCAL there it becomes CELL (and the walk stops).
bool scope_close_over_in_parents(scope_t *scope, qstr qst) {
    for (scope_t *s = scope->parent; s != nullptr && s->parent != nullptr; s = s->parent) {
        bool added;
        id_info_t *id = scope_find_or_add_id(s, qst, ID_INFO_KIND_FREE, &added);
        if (id == nullptr) {
            return false;
        }
        if (added) {
            // Absent: now a free variable passed through this scope.
            continue;
        }
        if (id->kind == ID_INFO_KIND_LOCAL) {
            id->kind = ID_INFO_KIND_CELL;
        }
        // CELL or FREE already: this scope supplies it.
        return true;
    }
    return true;
}

} // namespace

bool scope_check_to_close_over(scope_t *scope, id_info_t *id) {
    if (scope->parent == nullptr) {
        return true;
    }
    for (scope_t *s = scope->parent; s->parent != nullptr; s = s->parent) {
        id_info_t *id2 = scope_find(s, id->qst);
        if (id2 == nullptr) {
            continue;
        }
        if (id2->kind == ID_INFO_KIND_LOCAL || id2->kind == ID_INFO_KIND_CELL || id2->kind == ID_INFO_KIND_FREE) {
            id->kind = ID_INFO_KIND_FREE;
            return scope_close_over_in_parents(scope, id->qst);
        }
        // The first scope that knows the name decides, and here it is global.
        break;
    }
    return true;
}
