// Scopes of the compiler: one per module, class, function, lambda and comprehension, with
// the identifiers each one uses and how they resolve.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/emitglue.h"
#include "py/parse.h"

enum scope_kind_t : uint8_t {
    SCOPE_MODULE = 0,
    SCOPE_CLASS = 1,
    SCOPE_LAMBDA = 2,
    SCOPE_LIST_COMP = 3,
    SCOPE_DICT_COMP = 4,
    SCOPE_SET_COMP = 5,
    SCOPE_GEN_EXPR = 6,
    SCOPE_FUNCTION = 7,
};

// Kinds 2 to 7 are function-like: they get a frame with fast local slots.
inline bool scope_kind_is_function_like(scope_kind_t k) {
    return k >= SCOPE_LAMBDA;
}

enum id_info_kind_t : uint8_t {
    ID_INFO_KIND_UNDECIDED = 0,
    ID_INFO_KIND_GLOBAL_IMPLICIT = 1,
    ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED = 2,
    ID_INFO_KIND_GLOBAL_EXPLICIT = 3,
    ID_INFO_KIND_LOCAL = 4,
    ID_INFO_KIND_CELL = 5,
    ID_INFO_KIND_FREE = 6,
};

enum : uint8_t {
    ID_FLAG_IS_PARAM = 0x01,
    ID_FLAG_IS_STAR_PARAM = 0x02,
    ID_FLAG_IS_DBL_STAR_PARAM = 0x04,
};

struct id_info_t {
    uint8_t kind;
    uint8_t flags;
    uint16_t local_num;
    qstr qst;
};

// Lives on the GC heap for the duration of one compilation.
struct scope_t {
    scope_kind_t kind;
    scope_t *parent;
    scope_t *next;
    vl_parse_node_t pn;
    vl_raw_code_t *raw_code;
    uint16_t simple_name;
    uint16_t scope_flags;
    uint16_t emit_options;
    uint16_t num_pos_args;
    uint16_t num_kwonly_args;
    uint16_t num_def_pos_args;
    uint16_t num_locals;
    uint16_t stack_size;
    uint16_t exc_stack_size;
    uint16_t id_info_alloc;
    uint16_t id_info_len;
    id_info_t *id_info;
};

// Initial room and growth of a scope's identifier array.
inline constexpr size_t SCOPE_ID_INFO_ALLOC_INIT = 4;
inline constexpr size_t SCOPE_ID_INFO_ALLOC_INC = 6;
// Most identifiers one scope may hold (the array's 16-bit count).
inline constexpr size_t SCOPE_ID_INFO_MAX = 0xffff;

scope_t *scope_new(scope_kind_t kind, vl_parse_node_t pn, uint16_t emit_options);
void scope_free(scope_t *scope);

// The identifier of that name, or null. The result points into the scope's array: it is
// valid until an identifier is added to this scope.
id_info_t *scope_find(scope_t *scope, qstr qst);
// The identifier of that name, appended with `kind` (zero flags and slot) when absent.
// *added (when given) tells which. Returns null only when the scope is full.
id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, id_info_kind_t kind, bool *added = nullptr);
// The name's identifier in the outermost (module) scope, or null.
id_info_t *scope_find_global(scope_t *scope, qstr qst);
// Resolves `id` of `scope` against the enclosing function scopes (see scope.cpp).
// Returns false when an enclosing scope is full.
bool scope_check_to_close_over(scope_t *scope, id_info_t *id);
