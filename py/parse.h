// The parser: the lexer's token stream to a compact parse tree, driven by the generated
// grammar tables with an explicit rule stack and result stack (no native recursion). It
// simplifies while it builds: single-child rules vanish, parentheses around one expression
// vanish, constant expressions are computed, names bound with const() are substituted,
// tuples of constants become one constant object and constant statements become `pass`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "genhdr/grammar.generated.h"
#include "py/lexer.h"
#include "py/misc.h"
#include "py/obj.h"

// A parse node word. The low bits tell the kind:
//   0                    no node (an absent optional part)
//   low bit 1            small integer: the small-integer object word
//   low two bits 00      pointer to a structured node
//   low four bits 0010   identifier, interned-string id in bits 4 and up
//   low four bits 0110   interned string literal: the interned-string object word
//   low four bits 1010   token, vl_token_kind_t in bits 4 and up
typedef uintptr_t vl_parse_node_t;

#define VL_PARSE_NODE_NULL ((vl_parse_node_t)0)
#define VL_PARSE_NODE_SMALL_INT (0x1)
#define VL_PARSE_NODE_ID (0x02)
#define VL_PARSE_NODE_STRING (0x06)
#define VL_PARSE_NODE_TOKEN (0x0a)

// The most children a structured node holds (24 bits of kind_num_nodes).
#define VL_PARSE_NODE_MAX_CHILDREN ((size_t)0xffffff)

struct vl_parse_node_struct_t {
    uint32_t source_line;
    uint32_t kind_num_nodes; // rule id in bits 0-7, child count in bits 8-31
    vl_parse_node_t nodes[];
};

inline bool vl_parse_node_is_null(vl_parse_node_t pn) {
    return pn == VL_PARSE_NODE_NULL;
}
inline bool vl_parse_node_is_small_int(vl_parse_node_t pn) {
    return (pn & 1) != 0;
}
inline bool vl_parse_node_is_leaf(vl_parse_node_t pn) {
    return (pn & 3) != 0;
}
inline bool vl_parse_node_is_struct(vl_parse_node_t pn) {
    return pn != VL_PARSE_NODE_NULL && (pn & 3) == 0;
}
inline bool vl_parse_node_is_id(vl_parse_node_t pn) {
    return (pn & 0x0f) == VL_PARSE_NODE_ID;
}
inline bool vl_parse_node_is_token(vl_parse_node_t pn) {
    return (pn & 0x0f) == VL_PARSE_NODE_TOKEN;
}
inline bool vl_parse_node_is_token_kind(vl_parse_node_t pn, vl_token_kind_t k) {
    return pn == ((vl_parse_node_t)k << 4 | VL_PARSE_NODE_TOKEN);
}
// The kind of a leaf other than a small integer (its low four bits).
inline uintptr_t vl_parse_node_leaf_kind(vl_parse_node_t pn) {
    return pn & 0x0f;
}
inline uintptr_t vl_parse_node_leaf_arg(vl_parse_node_t pn) {
    return pn >> 4;
}
inline vl_int_t vl_parse_node_leaf_small_int(vl_parse_node_t pn) {
    return vl_obj_small_int_value((vl_obj_t)pn);
}
inline vl_parse_node_t vl_parse_node_new_leaf(uintptr_t kind, uintptr_t arg) {
    return kind | (arg << 4);
}
inline vl_parse_node_t vl_parse_node_new_small_int(vl_int_t v) {
    return (vl_parse_node_t)vl_obj_new_small_int(v);
}

inline vl_parse_node_struct_t *vl_parse_node_struct(vl_parse_node_t pn) {
    return reinterpret_cast<vl_parse_node_struct_t *>(pn);
}
inline unsigned vl_parse_node_struct_kind(const vl_parse_node_struct_t *pns) {
    return pns->kind_num_nodes & 0xff;
}
inline size_t vl_parse_node_struct_num_nodes(const vl_parse_node_struct_t *pns) {
    return pns->kind_num_nodes >> 8;
}
inline bool vl_parse_node_is_struct_kind(vl_parse_node_t pn, unsigned kind) {
    return vl_parse_node_is_struct(pn) && vl_parse_node_struct_kind(vl_parse_node_struct(pn)) == kind;
}

// Constants: small integers, interned strings, the tokens ... False None True, const_object
// nodes and the empty tuple (an atom_paren with no child).
bool vl_parse_node_is_const(vl_parse_node_t pn);
bool vl_parse_node_is_const_false(vl_parse_node_t pn);
bool vl_parse_node_is_const_true(vl_parse_node_t pn);
vl_obj_t vl_parse_node_convert_to_obj(vl_parse_node_t pn);

// View of an optional list: null gives 0 nodes, a node of kind pn_kind its children, any
// other node itself as a list of one.
size_t vl_parse_node_extract_list(vl_parse_node_t *pn, size_t pn_kind, vl_parse_node_t **nodes);

enum vl_parse_input_kind_t {
    VL_PARSE_SINGLE_INPUT = 0,
    VL_PARSE_FILE_INPUT = 1,
    VL_PARSE_EVAL_INPUT = 2,
};

// Node storage: chunks that grow in place. `union_` holds the bytes handed out while the
// chunk is current and the link to the next chunk once it is retired to the tree.
struct vl_parse_chunk_t {
    size_t alloc;
    union {
        size_t used;
        vl_parse_chunk_t *next;
    } union_;
    alignas(sizeof(uintptr_t)) uint8_t data[];
};

struct vl_parse_tree_t {
    vl_parse_node_t root;
    vl_parse_chunk_t *chunk;
};

// Parses the whole token stream of `lex` from the start rule of input_kind. The parser
// frees the lexer on success and when an exception leaves; the caller must not.
// Raises SyntaxError, IndentationError, MemoryError (and NotImplementedError from the
// lexer for "\N" escapes).
vl_parse_tree_t vl_parse(vl_lexer_t *lex, vl_parse_input_kind_t input_kind);
// Frees every chunk of the tree.
void vl_parse_tree_clear(vl_parse_tree_t *tree);

// A readable form of a subtree for tools and tests: rules as "(name child ...)", small
// integers in decimal, identifiers bare, interned strings quoted, tokens as "<KIND>",
// constant objects as "#" followed by their repr, absent nodes as "-".
void vl_parse_node_dump(vstr_t *out, vl_parse_node_t pn);

// Folding of ** and << at compile time is left to run time when the integer result would
// have more than this many bits (it would cost the compiler time and the heap memory, and
// a huge exponent would not finish).
#define VL_PARSE_FOLD_MAX_BITS 1024
