// The parser. See py/parse.h.
#include "py/parse.h"

#include <cstring>

#include "py/map.h"
#include "py/message.h"
#include "py/moduletable.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/parsenum.h"
#include "py/runtime.h"

namespace {

// ---- Grammar tables --------------------------------------------------------------------

enum : uint8_t {
    // Layout of a rule's action byte: the low four bits are the number of arguments (for a list
    // rule, its variant), the next two the kind of rule, and the top two are flags that the parse
    // loop reads for AND rules.
    RULE_ACT_ARG_MASK = 0x0f,
    RULE_ACT_KIND_MASK = 0x30,
    RULE_ACT_ALLOW_IDENT = 0x40,
    RULE_ACT_ADD_BLANK = 0x80,
    RULE_ACT_OR = 0x10,
    RULE_ACT_AND = 0x20,
    RULE_ACT_LIST = 0x30,
};

// Layout of one rule argument: the top four bits say whether the rest is a token kind, a rule id,
// or the id of a rule that may be missing.
enum : uint16_t {
    RULE_ARG_KIND_MASK = 0xf000,
    RULE_ARG_ARG_MASK = 0x0fff,
    RULE_ARG_TOK = 0x1000,
    RULE_ARG_RULE = 0x2000,
    RULE_ARG_OPT_RULE = 0x3000,
};

// List variants (the argument count of a list rule).
enum : unsigned {
    LIST_PLAIN = 1,
    LIST_ONE_OR_MORE = 2,
    LIST_WITH_END = 3,
};

// Finds the arguments of a rule in the one combined table. The offsets of rules from 100 up are
// stored 256 too small, so a stored 10 means entry 266 for such a rule. Whoever changes the tables
// must keep this split.
inline const uint16_t *get_rule_arg(unsigned rule_id) {
    size_t off = vl_rule_arg_offset_table[rule_id];
    if (rule_id >= 100) {
        off += 256;
    }
    return &vl_rule_arg_combined_table[off];
}

// ---- Parser state ----------------------------------------------------------------------

constexpr size_t RULE_STACK_INIT = 64;
constexpr size_t RULE_STACK_GROW = 16;
constexpr size_t RESULT_STACK_INIT = 32;
constexpr size_t RESULT_STACK_GROW = 16;
// The smallest amount of node data, in bytes, that a new chunk is given; a larger request gets a
// chunk of its own size.
constexpr size_t CHUNK_INIT = 16;
// Strings of at most this many bytes are interned.
constexpr size_t STRING_INTERN_MAX = 10;

// A rule that waits for a sub-rule to finish. arg_i is where it resumes: the next alternative of
// an OR rule, the next argument of an AND rule, or the number of elements started in a list rule.
// Lines are cut to 24 bits, and rule ids must fit 8, as they must in the kind field of a node.
struct rule_stack_t {
    size_t src_line : 24;
    size_t rule_id : 8;
    size_t arg_i;
};

// The state of one parse. The rule stack replaces C recursion, so deeply nested source uses heap
// instead of C stack. The result stack holds finished nodes until their parent rule collects them.
// Nodes live in chunks: cur_chunk is being filled and tree.chunk links the full ones.
struct parser_t {
    size_t rule_stack_alloc;
    size_t rule_stack_top;
    rule_stack_t *rule_stack;

    size_t result_stack_alloc;
    size_t result_stack_top;
    vl_parse_node_t *result_stack;

    vl_lexer_t *lexer;
    vl_parse_tree_t tree;
    vl_parse_chunk_t *cur_chunk;
    vl_parse_input_kind_t input_kind;
    // Names bound with const() so far, with their values. There is one map for the whole parse,
    // with no scopes: a name bound inside a function is replaced in all later code.
    vl_map_t consts;
};

// The clean-up that frees the lexer when an exception leaves the parser.
struct lexer_cleanup_t {
    // This must stay the first member, because lexer_cleanup_fun casts the node pointer back to
    // the whole record.
    nlr_jump_callback_node_t node;
    vl_lexer_t *lex;
};

void lexer_cleanup_fun(nlr_jump_callback_node_t *node) {
    lexer_cleanup_t *c = reinterpret_cast<lexer_cleanup_t *>(node);
    vl_lexer_free(c->lex);
    c->lex = nullptr;
}

// ---- Errors ----------------------------------------------------------------------------

VL_NORETURN void raise_with_line(vl_lexer_t *lex, const vl_obj_type_t *type, vl_rom_error_text_t msg,
                                 size_t line) {
    vl_obj_t exc = vl_obj_new_exception_msg(type, msg);
    // The source name is read before nlr_raise, which runs the callback that frees the lexer.
    vl_obj_exception_add_traceback(exc, lex->source_name, line, 0);
    nlr_raise(exc);
}

// A syntax error at the current token; error token kinds give their own exception.
VL_NORETURN void raise_syntax_error(parser_t *parser) {
    vl_lexer_t *lex = parser->lexer;
    const vl_obj_type_t *type = &vl_type_SyntaxError;
    vl_rom_error_text_t msg;
    if (lex->tok_kind == VL_TOKEN_INDENT) {
        type = &vl_type_IndentationError;
        msg = VL_ERROR_TEXT("unexpected indent");
    } else if (lex->tok_kind == VL_TOKEN_DEDENT_MISMATCH) {
        type = &vl_type_IndentationError;
        msg = VL_ERROR_TEXT("unindent doesn't match any outer indent level");
    } else if (lex->tok_kind == VL_TOKEN_MALFORMED_FSTRING) {
        msg = VL_ERROR_TEXT("malformed f-string");
    } else {
        msg = VL_ERROR_TEXT("invalid syntax");
    }
    raise_with_line(lex, type, msg, lex->tok_line);
}

// ---- Node storage ----------------------------------------------------------------------

constexpr size_t CHUNK_HEADER = offsetof(vl_parse_chunk_t, data);

// Retires the current chunk to the tree's chain, trimmed to its used size.
void retire_chunk(parser_t *parser) {
    vl_parse_chunk_t *chunk = parser->cur_chunk;
    if (chunk == nullptr) {
        return;
    }
    // used and next share a union, so used must be read before the link is written.
    size_t used = chunk->union_.used;
    (void)m_renew_maybe(uint8_t, chunk, CHUNK_HEADER + chunk->alloc, CHUNK_HEADER + used, false);
    // vl_parse_tree_clear frees a chunk by its alloc, so this must match the trimmed size. The
    // resize may not move the chunk, since nodes are referred to by address.
    chunk->alloc = used;
    chunk->union_.next = parser->tree.chunk;
    parser->tree.chunk = chunk;
    parser->cur_chunk = nullptr;
}

// Hands out node memory from the current chunk. Memory already given out never moves: parents and
// the result stack hold plain pointers into it, which is why every resize here forbids moving.
void *parser_alloc(parser_t *parser, size_t num_bytes) {
    vl_parse_chunk_t *chunk = parser->cur_chunk;
    if (chunk != nullptr && chunk->union_.used + num_bytes > chunk->alloc) {
        // Grow in place if the heap allows, else retire it.
        size_t new_size = vl_size_add(vl_size_add(CHUNK_HEADER, chunk->alloc), num_bytes);
        vl_parse_chunk_t *grown = (vl_parse_chunk_t *)m_renew_maybe(
            uint8_t, chunk, CHUNK_HEADER + chunk->alloc, new_size, false);
        if (grown != nullptr) {
            // The chunk grows by the whole request, even if some room was left. With alloc 16,
            // used 12 and a request of 12, it grows to 28 and 24 are then used.
            chunk->alloc += num_bytes;
        } else {
            retire_chunk(parser);
            chunk = nullptr;
        }
    }
    if (chunk == nullptr) {
        // A large request gets a chunk of exactly its size, so the next node will have to grow or
        // replace it.
        size_t alloc = num_bytes > CHUNK_INIT ? num_bytes : CHUNK_INIT;
        chunk = (vl_parse_chunk_t *)m_new(uint8_t, vl_size_add(CHUNK_HEADER, alloc));
        chunk->alloc = alloc;
        chunk->union_.used = 0;
        parser->cur_chunk = chunk;
    }
    uint8_t *ret = chunk->data + chunk->union_.used;
    chunk->union_.used += num_bytes;
    return ret;
}

// The size of the fixed part plus one word per child, computed with overflow checks because the
// number of children comes from the source text.
size_t struct_node_bytes(size_t num_nodes) {
    return vl_size_mul_add(num_nodes, sizeof(vl_parse_node_t), sizeof(vl_parse_node_struct_t));
}

// Gives the bytes of a node back when it is the last allocation of the current chunk.
void parser_free_parse_node_struct(parser_t *parser, vl_parse_node_struct_t *pns) {
    vl_parse_chunk_t *chunk = parser->cur_chunk;
    if (chunk == nullptr) {
        return;
    }
    size_t bytes = struct_node_bytes(vl_parse_node_struct_num_nodes(pns));
    // Works like a stack: only the newest node can be given back. A node further down, or in a
    // retired chunk, keeps its bytes until the tree is cleared. Callers should therefore free
    // children from the last to the first.
    if ((uint8_t *)pns >= chunk->data && (uint8_t *)pns + bytes == chunk->data + chunk->union_.used) {
        chunk->union_.used -= bytes;
    }
}

// ---- Stacks ----------------------------------------------------------------------------

void push_rule(parser_t *parser, size_t src_line, unsigned rule_id, size_t arg_i) {
    if (parser->rule_stack_top >= parser->rule_stack_alloc) {
        // The stack grows by a fixed step and the block may move, so a rule_stack_t pointer must
        // not be kept across a push.
        size_t new_alloc = vl_size_add(parser->rule_stack_alloc, RULE_STACK_GROW);
        parser->rule_stack = m_renew(rule_stack_t, parser->rule_stack, parser->rule_stack_alloc, new_alloc);
        parser->rule_stack_alloc = new_alloc;
    }
    rule_stack_t *rs = &parser->rule_stack[parser->rule_stack_top++];
    rs->src_line = src_line;
    rs->rule_id = rule_id;
    rs->arg_i = arg_i;
}

void push_rule_from_arg(parser_t *parser, size_t arg) {
    // A new rule starts at the current token, so this token's line becomes the line of the node
    // that the rule builds.
    push_rule(parser, parser->lexer->tok_line, arg & RULE_ARG_ARG_MASK, 0);
}

void pop_rule(parser_t *parser, unsigned *rule_id, size_t *arg_i, size_t *src_line) {
    parser->rule_stack_top -= 1;
    rule_stack_t *rs = &parser->rule_stack[parser->rule_stack_top];
    *rule_id = rs->rule_id;
    *arg_i = rs->arg_i;
    *src_line = rs->src_line;
}

void push_result_node(parser_t *parser, vl_parse_node_t pn) {
    if (parser->result_stack_top >= parser->result_stack_alloc) {
        size_t new_alloc = vl_size_add(parser->result_stack_alloc, RESULT_STACK_GROW);
        // The block may move here. A pointer into result_stack, such as args in fold_constants, is
        // void after a push.
        parser->result_stack = m_renew(vl_parse_node_t, parser->result_stack, parser->result_stack_alloc, new_alloc);
        parser->result_stack_alloc = new_alloc;
    }
    parser->result_stack[parser->result_stack_top++] = pn;
}

// There is no check for an empty stack. The parse loop must pop exactly as many results as its
// rule pushed.
vl_parse_node_t pop_result(parser_t *parser) {
    return parser->result_stack[--parser->result_stack_top];
}

// Position 0 is the newest result, so the arguments of a rule are found in reverse order.
vl_parse_node_t peek_result(parser_t *parser, size_t pos) {
    return parser->result_stack[parser->result_stack_top - 1 - pos];
}

// ---- Node construction -----------------------------------------------------------------

vl_parse_node_t make_node_const_object(parser_t *parser, size_t src_line, vl_obj_t obj) {
    vl_parse_node_struct_t *pn = (vl_parse_node_struct_t *)parser_alloc(parser, struct_node_bytes(1));
    pn->source_line = (uint32_t)src_line;
    pn->kind_num_nodes = PN_const_object | (1 << 8);
    // This slot holds an object, not a node. Code that walks the tree must test for
    // PN_const_object before it treats the children as nodes, as vl_parse_node_dump does.
    pn->nodes[0] = (vl_parse_node_t)obj;
    return (vl_parse_node_t)pn;
}

// A constant value as a node: a small integer as a leaf, anything else in a const_object.
vl_parse_node_t make_node_const_object_optimised(parser_t *parser, size_t src_line, vl_obj_t obj) {
    // A small integer has the same bits as an object and as a leaf node, so a cast is enough and
    // no node memory is used.
    if (vl_obj_is_small_int(obj)) {
        return (vl_parse_node_t)obj;
    }
    return make_node_const_object(parser, src_line, obj);
}

void push_result_token(parser_t *parser, unsigned rule_id) {
    vl_lexer_t *lex = parser->lexer;
    vl_parse_node_t pn;
    switch (lex->tok_kind) {
        case VL_TOKEN_NAME: {
            qstr id = qstr_from_strn(lex->vstr.buf, lex->vstr.len);
            // Only a name matched by the atom rule is looked up among the constants. Names matched
            // by other rules stay identifiers even if a constant has the same name.
            if (rule_id == PN_atom) {
                vl_map_elem_t *elem = vl_map_lookup(&parser->consts, vl_obj_new_qstr(id), VL_MAP_LOOKUP);
                if (elem != nullptr) {
                    pn = make_node_const_object_optimised(parser, lex->tok_line, elem->value);
                    break;
                }
            }
            pn = vl_parse_node_new_leaf(VL_PARSE_NODE_ID, id);
            break;
        }
        case VL_TOKEN_INTEGER: {
            vl_obj_t o = vl_parse_num_integer(lex->vstr.buf, lex->vstr.len, 0, lex);
            pn = make_node_const_object_optimised(parser, lex->tok_line, o);
            break;
        }
        // A float can never be a small-integer leaf, so it goes straight into a const_object.
        case VL_TOKEN_FLOAT_OR_IMAG: {
            vl_obj_t o = vl_parse_num_decimal(lex->vstr.buf, lex->vstr.len, true, false, lex);
            pn = make_node_const_object(parser, lex->tok_line, o);
            break;
        }
        case VL_TOKEN_STRING: {
            qstr q;
            // Short strings are added to the pool; longer ones only reuse an entry that already
            // exists. A new string of 10 bytes is interned and becomes a leaf, while a new one of
            // 11 bytes becomes a const_object, so a long literal does not stay in the pool.
            if (lex->vstr.len <= STRING_INTERN_MAX) {
                q = qstr_from_strn(lex->vstr.buf, lex->vstr.len);
            } else {
                q = qstr_find_strn(lex->vstr.buf, lex->vstr.len);
            }
            if (q != 0) {
                pn = vl_parse_node_new_leaf(VL_PARSE_NODE_STRING, q);
            } else {
                vl_obj_t o = vl_obj_new_str_copy(&vl_type_str, (const uint8_t *)lex->vstr.buf, lex->vstr.len);
                pn = make_node_const_object(parser, lex->tok_line, o);
            }
            break;
        }
        case VL_TOKEN_BYTES: {
            vl_obj_t o = vl_obj_new_str_copy(&vl_type_bytes, (const uint8_t *)lex->vstr.buf, lex->vstr.len);
            pn = make_node_const_object(parser, lex->tok_line, o);
            break;
        }
        default:
            // Any other token becomes a leaf that carries just its kind. fold_constants reads the
            // operators back from such leaves.
            pn = vl_parse_node_new_leaf(VL_PARSE_NODE_TOKEN, lex->tok_kind);
            break;
    }
    push_result_node(parser, pn);
}

// ---- Constant folding ------------------------------------------------------------------

// The operation under an exception guard: null when it raised.
vl_obj_t binary_op_guarded(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    nlr_buf_t nlr;
    // nlr_push returns 0 at first, and a second time with another value if something raises before
    // nlr_pop. Swallowing the error keeps behaviour right: 1/0 is left unfolded, and raises when
    // the program reaches it, not while it is parsed.
    if (nlr_push(&nlr) == 0) {
        vl_obj_t r = vl_binary_op(op, lhs, rhs);
        nlr_pop();
        return r;
    }
    return VL_OBJ_NULL;
}

vl_obj_t unary_op_guarded(vl_unary_op_t op, vl_obj_t arg) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vl_obj_t r = vl_unary_op(op, arg);
        nlr_pop();
        return r;
    }
    return VL_OBJ_NULL;
}

vl_obj_t load_attr_guarded(vl_obj_t base, qstr attr) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // A missing attribute raises and so gives null. The expression then stays in the tree and
        // fails at run time as usual.
        vl_obj_t r = vl_load_attr(base, attr);
        nlr_pop();
        return r;
    }
    return VL_OBJ_NULL;
}

// Accepts null as "no", so the result of a guarded operation can be passed in directly.
bool is_foldable_number(vl_obj_t o) {
    return o != VL_OBJ_NULL && (vl_obj_is_int(o) || vl_obj_is_float(o));
}

// The integer or float that a node stands for.
bool get_const_number(vl_parse_node_t pn, vl_obj_t *o) {
    if (vl_parse_node_is_small_int(pn)) {
        *o = (vl_obj_t)pn;
        return true;
    }
    if (vl_parse_node_is_struct_kind(pn, PN_const_object)) {
        // A const_object may also hold a string, bytes or a tuple. These are refused, so 'a' + 'b'
        // is not folded.
        vl_obj_t v = (vl_obj_t)vl_parse_node_struct(pn)->nodes[0];
        if (is_foldable_number(v)) {
            *o = v;
            return true;
        }
    }
    return false;
}

unsigned small_int_bits(vl_int_t v) {
    // A negative value is inverted first, so -8 counts as 7 and needs 3 bits, just as 5 does. Zero
    // is handled apart because __builtin_clz(0) is undefined; 0 and -1 both give 0 bits.
    uint32_t m = v < 0 ? ~(uint32_t)v : (uint32_t)v;
    return 32 - (m == 0 ? 32 : __builtin_clz(m));
}

// Whether lhs ** rhs or lhs << rhs may be computed at compile time: its integer result
// stays within VL_PARSE_FOLD_MAX_BITS. Everything else (big operands, huge exponents and
// shifts) is left to run time, where the result is the same.
bool fold_result_is_bounded(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    if (op != VL_BINARY_OP_POWER && op != VL_BINARY_OP_LSHIFT) {
        return true;
    }
    if (!vl_obj_is_int(lhs) || !vl_obj_is_int(rhs)) {
        return true; // float arithmetic: bounded in time and size
    }
    // An operand that is already a big integer is never folded for ** and <<, so the estimates
    // below need only deal with small values.
    if (!vl_obj_is_small_int(lhs) || !vl_obj_is_small_int(rhs)) {
        return false;
    }
    vl_int_t base = vl_obj_small_int_value(lhs);
    vl_int_t n = vl_obj_small_int_value(rhs);
    if (n < 0) {
        return true; // ** gives a float; << raises ValueError (and is not folded)
    }
    if (op == VL_BINARY_OP_POWER) {
        // Powers of -1, 0 and 1 stay small whatever the exponent is. The estimate below would
        // refuse 1 ** 1000000 for no reason.
        if (base >= -1 && base <= 1) {
            return true;
        }
        // Raising to n multiplies the bit count by about n: 3 ** 4 is estimated at 2 * 4 = 8 bits,
        // and 81 needs 7. The 64-bit product cannot overflow for two small integers.
        return (uint64_t)small_int_bits(base) * (uint64_t)n <= VL_PARSE_FOLD_MAX_BITS;
    }
    // A shift adds its count to the bits of the base: 5 << 10 gives 3 + 10 = 13 bits, which is the
    // size of 5120.
    return (uint64_t)small_int_bits(base) + (uint64_t)n <= VL_PARSE_FOLD_MAX_BITS;
}

vl_obj_t fold_binary(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    // The size must be checked before the operation runs. Afterwards the time and memory for a
    // huge result would already be spent.
    if (!fold_result_is_bounded(op, lhs, rhs)) {
        return VL_OBJ_NULL;
    }
    vl_obj_t r = binary_op_guarded(op, lhs, rhs);
    // A complex result (or anything else) stays to run time.
    return is_foldable_number(r) ? r : VL_OBJ_NULL;
}

} // namespace

namespace {

// The modules whose integer and float attributes are folded at compile time (`errno.X`).
// Null when `name` is not one of them.
vl_obj_t const_module_lookup(qstr name) {
    // A module added here has its numbers copied into compiled code, so those attributes must
    // never change at run time.
    if (name == VL_QSTR_errno) {
        return vl_obj_from_ptr(&vl_module_errno);
    }
    return VL_OBJ_NULL;
}

// Arithmetic folding of the node about to be built from the top num_args results.
// Returns true when it pushed the folded constant in place of the children.
bool fold_constants(parser_t *parser, unsigned rule_id, size_t num_args) {
    // Points at the first of the children. Up to the pop loop at the end nothing on the stack is
    // changed, so each early false leaves the children as they were.
    vl_parse_node_t *args = &parser->result_stack[parser->result_stack_top - num_args];
    vl_obj_t arg0;

    if (rule_id == PN_expr || rule_id == PN_xor_expr || rule_id == PN_and_expr || rule_id == PN_power) {
        vl_binary_op_t op = rule_id == PN_expr ? VL_BINARY_OP_OR
                            : rule_id == PN_xor_expr ? VL_BINARY_OP_XOR
                            : rule_id == PN_and_expr ? VL_BINARY_OP_AND
                                                     : VL_BINARY_OP_POWER;
        if (!get_const_number(args[0], &arg0)) {
            return false;
        }
        // Folds from left to right, and all operands must be numbers. One name among them gives up
        // the whole node: in 1 | 2 | x even 1 | 2 is not folded.
        for (size_t i = 1; i < num_args; i++) {
            vl_obj_t arg1;
            if (!get_const_number(args[i], &arg1)) {
                return false;
            }
            arg0 = fold_binary(op, arg0, arg1);
            if (arg0 == VL_OBJ_NULL) {
                return false;
            }
        }
    } else if (rule_id == PN_shift_expr || rule_id == PN_arith_expr || rule_id == PN_term) {
        if (!get_const_number(args[0], &arg0)) {
            return false;
        }
        // Here operands stand at even positions with operator tokens between them. For 1 + 2 - 4
        // there are five children: the first pass gives 1 + 2 = 3 and the second 3 - 4 = -1.
        for (size_t i = 1; i + 1 < num_args; i += 2) {
            vl_obj_t arg1;
            if (!get_const_number(args[i + 1], &arg1)) {
                return false;
            }
            unsigned tok = (unsigned)vl_parse_node_leaf_arg(args[i]);
            // The operation is computed from the token number, so the operator tokens and
            // vl_binary_op_t must list these operators in the same order. Renumbering one of them
            // breaks this line without a compile error.
            vl_binary_op_t op = (vl_binary_op_t)(tok - 36);
            arg0 = fold_binary(op, arg0, arg1);
            if (arg0 == VL_OBJ_NULL) {
                return false;
            }
        }
    } else if (rule_id == PN_factor_2) {
        if (num_args != 2 || !get_const_number(args[1], &arg0)) {
            return false;
        }
        unsigned tok = (unsigned)vl_parse_node_leaf_arg(args[0]);
        vl_unary_op_t op;
        if (tok == VL_TOKEN_OP_TILDE) {
            // Inversion exists for integers only, so ~1.5 is left to raise at run time.
            if (!vl_obj_is_int(arg0)) {
                return false;
            }
            op = VL_UNARY_OP_INVERT;
        } else {
            // As with the binary operators, this depends on the sign tokens and the unary
            // operations keeping the same order and distance.
            op = (vl_unary_op_t)(tok - 63);
        }
        arg0 = unary_op_guarded(op, arg0);
        if (!is_foldable_number(arg0)) {
            return false;
        }
    } else if (rule_id == PN_atom_expr_normal) {
        // NAME.NAME on a compile-time module.
        if (num_args != 2 || !vl_parse_node_is_id(args[0])
            || !vl_parse_node_is_struct_kind(args[1], PN_trailer_period)) {
            return false;
        }
        // The name is matched by its spelling alone, whether or not the source has imported the
        // module or given the name another meaning.
        vl_obj_t module = const_module_lookup((qstr)vl_parse_node_leaf_arg(args[0]));
        if (module == VL_OBJ_NULL) {
            return false;
        }
        vl_parse_node_struct_t *trailer = vl_parse_node_struct(args[1]);
        vl_parse_node_t attr = trailer->nodes[0];
        if (!vl_parse_node_is_id(attr)) {
            return false;
        }
        arg0 = load_attr_guarded(module, (qstr)vl_parse_node_leaf_arg(attr));
        if (!is_foldable_number(arg0)) {
            return false;
        }
    } else {
        return false;
    }

    // Children are popped and freed before the new node is made. The last child comes off first,
    // which suits the stack-like freeing, and the result can then take over their space. Their
    // values are no longer needed, as arg0 already holds the answer.
    for (size_t i = 0; i < num_args; i++) {
        vl_parse_node_t pn = pop_result(parser);
        if (vl_parse_node_is_struct(pn)) {
            parser_free_parse_node_struct(parser, vl_parse_node_struct(pn));
        }
    }
    push_result_node(parser, make_node_const_object_optimised(parser, 0, arg0));
    return true;
}

// and/or folding. Returns true when a single operand remains (it is then on the stack in
// place of the children); otherwise *num_args is the number of operands kept.
bool fold_logic_op(parser_t *parser, unsigned rule_id, size_t *num_args) {
    bool is_or = rule_id == PN_or_test;
    size_t n = *num_args;
    vl_parse_node_t *args = &parser->result_stack[parser->result_stack_top - n];
    size_t kept = 0;
    // Drops operands that can't matter and stops at the first constant that settles the result. In
    // 0 or x or 5 or y, the 0 is removed, x stays, 5 is true and ends the list, leaving x or 5.
    // The last operand is kept whatever it is, so at least one remains.
    for (size_t i = 0; i < n; i++) {
        vl_parse_node_t pn = args[i];
        if (i + 1 < n && vl_parse_node_is_const(pn)) {
            bool decides = is_or ? vl_parse_node_is_const_true(pn) : vl_parse_node_is_const_false(pn);
            if (!decides) {
                continue; // cannot change the result: removed
            }
            // Writing into args during the scan is fine because kept never passes i.
            args[kept++] = pn; // decides the result: ends the operands
            break;
        }
        args[kept++] = pn;
    }
    // Cuts off the tail left by the compaction. The bytes of dropped nodes are not given back;
    // they go with the tree.
    parser->result_stack_top -= n - kept;
    *num_args = kept;
    return kept == 1;
}

// Whether the children of a tuple-forming node are all constants; when so they become one
// tuple object in a const_object node in their place.
bool build_tuple_from_stack(parser_t *parser, size_t src_line, size_t num_args) {
    // All children are checked before any is popped, so on false the stack is untouched and the
    // caller can go on to build an ordinary node.
    for (size_t i = 0; i < num_args; i++) {
        if (!vl_parse_node_is_const(peek_result(parser, i))) {
            return false;
        }
    }
    vl_obj_t tuple = vl_obj_new_tuple(num_args, nullptr);
    vl_obj_tuple_t *t = VL_OBJ_TO_PTR_T(vl_obj_tuple_t, tuple);
    // The top of the stack is the last item, so the tuple is filled from the end. The value must
    // be taken out of a node before its bytes are given back.
    for (size_t i = num_args; i > 0; i--) {
        vl_parse_node_t pn = pop_result(parser);
        t->items[i - 1] = vl_parse_node_convert_to_obj(pn);
        if (vl_parse_node_is_struct(pn)) {
            parser_free_parse_node_struct(parser, vl_parse_node_struct(pn));
        }
    }
    push_result_node(parser, make_node_const_object(parser, src_line, tuple));
    return true;
}

// X = const(value): binds X for the rest of the parse. Returns true when the statement is
// replaced (a name starting with '_' stores nothing); otherwise the call has been replaced
// by its value on the stack.
bool fold_const_binding(parser_t *parser, size_t src_line, size_t num_args) {
    // The statement must have exactly the form NAME = const(...): a target and one value. Anything
    // else is left alone and returns false without an error.
    if (num_args != 2) {
        return false;
    }
    vl_parse_node_t target = peek_result(parser, 1);
    vl_parse_node_t call = peek_result(parser, 0);
    if (!vl_parse_node_is_id(target) || !vl_parse_node_is_struct_kind(call, PN_atom_expr_normal)) {
        return false;
    }
    vl_parse_node_struct_t *pns = vl_parse_node_struct(call);
    if (vl_parse_node_struct_num_nodes(pns) != 2 || !vl_parse_node_is_id(pns->nodes[0])
        || vl_parse_node_leaf_arg(pns->nodes[0]) != VL_QSTR_const
        || !vl_parse_node_is_struct_kind(pns->nodes[1], PN_trailer_paren)) {
        return false;
    }
    vl_parse_node_t value = vl_parse_node_struct(pns->nodes[1])->nodes[0];
    // Once the call is known to be const(), an argument that is not constant is an error rather
    // than an ordinary call. The value may itself use earlier constants, since those names were
    // already replaced when their tokens were read.
    if (!vl_parse_node_is_const(value)) {
        raise_with_line(parser->lexer, &vl_type_SyntaxError, VL_ERROR_TEXT("not a constant"), pns->source_line);
    }
    (void)src_line;
    qstr id = (qstr)vl_parse_node_leaf_arg(target);
    vl_obj_t obj = vl_parse_node_convert_to_obj(value);
    // Binding happens while parsing, so only names read after this statement are replaced. Binding
    // the same name again overwrites the value for what follows.
    vl_map_lookup(&parser->consts, vl_obj_new_qstr(id), VL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = obj;

    size_t len;
    const char *name = (const char *)qstr_data(id, &len);
    if (len > 0 && name[0] == '_') {
        // Target and call both go, and one pass node with no children takes their place. The
        // statement must still leave exactly one result for the rule around it.
        pop_result(parser);
        pop_result(parser);
        vl_parse_node_struct_t *pass = (vl_parse_node_struct_t *)parser_alloc(parser, struct_node_bytes(0));
        pass->source_line = (uint32_t)src_line;
        pass->kind_num_nodes = PN_pass_stmt;
        push_result_node(parser, (vl_parse_node_t)pass);
        return true;
    }
    // A public name is still assigned at run time, so that other modules can read it. The caller
    // goes on to build the assignment, now with the plain value in place of the call.
    parser->result_stack[parser->result_stack_top - 1] = value;
    return false;
}

// Turns the top num_args results into one node, after trying to simplify them. Every path must
// leave what the parent rule expects on the stack: normally one result, and two for
// testlist_comp_3c. The order matters, since the rewrites at the start may change num_args before
// folding and tuple building use it.
void push_result_rule(parser_t *parser, size_t src_line, unsigned rule_id, size_t num_args) {
    // (x) is x; () and tuples/generators stay.
    if (rule_id == PN_atom_paren) {
        vl_parse_node_t pn = peek_result(parser, 0);
        if (!vl_parse_node_is_null(pn) && !vl_parse_node_is_struct_kind(pn, PN_testlist_comp)) {
            // No node is made: the child already on the stack simply stands for the whole. That is
            // also how a folded tuple loses its parentheses.
            return;
        }
    } else if (rule_id == PN_testlist_comp) {
        vl_parse_node_t pn = peek_result(parser, 0);
        if (vl_parse_node_is_struct(pn)) {
            vl_parse_node_struct_t *pns = vl_parse_node_struct(pn);
            if (vl_parse_node_struct_kind(pns) == PN_testlist_comp_3b) {
                // One item and a trailing comma.
                pop_result(parser);
                // The popped node marks only the comma, so (a,) goes on with a as its single
                // child.
                parser_free_parse_node_struct(parser, pns);
                num_args -= 1;
            } else if (vl_parse_node_struct_kind(pns) == PN_testlist_comp_3c) {
                // The 3c node already holds every item (it was pushed twice).
                pop_result(parser);
                // Of the two copies of the same node one is popped and the other is renamed to
                // testlist_comp. Clearing just the low 8 bits keeps the number of children above
                // them. The children are already complete, so nothing else is to be done.
                pns->kind_num_nodes = PN_testlist_comp | (pns->kind_num_nodes & ~(uint32_t)0xff);
                return;
            }
        }
    } else if (rule_id == PN_testlist_comp_3c) {
        // Takes over the first item, pushed before it by testlist_comp.
        num_args += 1;
    }

    if (rule_id == PN_or_test || rule_id == PN_and_test) {
        if (fold_logic_op(parser, rule_id, &num_args)) {
            return;
        }
    } else if (rule_id == PN_not_test_2) {
        vl_parse_node_t pn = peek_result(parser, 0);
        // not of a constant becomes the True or False token. Any constant will do, so not '' is
        // True and not (1, 2) is False.
        if (vl_parse_node_is_const_false(pn)) {
            pop_result(parser);
            push_result_node(parser, vl_parse_node_new_leaf(VL_PARSE_NODE_TOKEN, VL_TOKEN_KW_TRUE));
            return;
        }
        if (vl_parse_node_is_const_true(pn)) {
            pop_result(parser);
            push_result_node(parser, vl_parse_node_new_leaf(VL_PARSE_NODE_TOKEN, VL_TOKEN_KW_FALSE));
            return;
        }
    }

    if (fold_constants(parser, rule_id, num_args)) {
        return;
    }

    if (rule_id == PN_expr_stmt) {
        if (fold_const_binding(parser, src_line, num_args)) {
            return;
        }
    }

    // Tuples of constants.
    if (rule_id == PN_testlist_comp || rule_id == PN_testlist_comp_3c) {
        // The rule being finished is already off the stack, so the top entries are the rules that
        // wait for it.
        size_t top = parser->rule_stack_top;
        bool in_paren;
        if (rule_id == PN_testlist_comp) {
            // The rule around it decides what the items mean. Only parentheses make a tuple; in a
            // list display such as [1, 2] the same rule must keep its items, because each
            // evaluation needs a new list.
            in_paren = top >= 1 && parser->rule_stack[top - 1].rule_id == PN_atom_paren;
        } else {
            in_paren = top >= 3 && parser->rule_stack[top - 1].rule_id == PN_testlist_comp_3b
                       && parser->rule_stack[top - 2].rule_id == PN_testlist_comp
                       && parser->rule_stack[top - 3].rule_id == PN_atom_paren;
        }
        if (in_paren && build_tuple_from_stack(parser, src_line, num_args)) {
            if (rule_id == PN_testlist_comp_3c) {
                // The enclosing testlist_comp_3b and testlist_comp are done with.
                parser->rule_stack_top -= 2;
            }
            return;
        }
    } else if (rule_id == PN_testlist_star_expr || rule_id == PN_testlist || rule_id == PN_subscriptlist) {
        // These forms make a tuple without parentheses, as in x = 1, 2 or a[1, 2], so no look at
        // the enclosing rule is needed.
        if (build_tuple_from_stack(parser, src_line, num_args)) {
            return;
        }
    }

    if (num_args > VL_PARSE_NODE_MAX_CHILDREN) {
        // More children than the node's 24-bit count holds.
        raise_with_line(parser->lexer, &vl_type_SyntaxError, VL_ERROR_TEXT("too many items"), src_line);
    }
    // The node is allocated while its children are still on the result stack; they are moved over
    // from last to first.
    vl_parse_node_struct_t *pn = (vl_parse_node_struct_t *)parser_alloc(parser, struct_node_bytes(num_args));
    pn->source_line = (uint32_t)src_line;
    // The kind takes the low 8 bits and the number of children the 24 above, which is why the
    // count was checked first.
    pn->kind_num_nodes = (uint32_t)(rule_id | (num_args << 8));
    for (size_t i = num_args; i > 0; i--) {
        pn->nodes[i - 1] = pop_result(parser);
    }
    push_result_node(parser, (vl_parse_node_t)pn);
    if (rule_id == PN_testlist_comp_3c) {
        // Fills the slot of the first item that this node took over.
        push_result_node(parser, (vl_parse_node_t)pn);
    }
}

} // namespace

// ---- Node helpers ----------------------------------------------------------------------

bool vl_parse_node_is_const(vl_parse_node_t pn) {
    // The last case is (), which is an atom_paren with an empty child. Negative numbers and
    // constant tuples need no case of their own, since folding has already made them leaves or
    // const_objects.
    return vl_parse_node_is_small_int(pn)
           || vl_parse_node_leaf_kind(pn) == VL_PARSE_NODE_STRING
           || vl_parse_node_is_token_kind(pn, VL_TOKEN_ELLIPSIS)
           || vl_parse_node_is_token_kind(pn, VL_TOKEN_KW_FALSE)
           || vl_parse_node_is_token_kind(pn, VL_TOKEN_KW_NONE)
           || vl_parse_node_is_token_kind(pn, VL_TOKEN_KW_TRUE)
           || vl_parse_node_is_struct_kind(pn, PN_const_object)
           || (vl_parse_node_is_struct_kind(pn, PN_atom_paren)
               && vl_parse_node_is_null(vl_parse_node_struct(pn)->nodes[0]));
}

vl_obj_t vl_parse_node_convert_to_obj(vl_parse_node_t pn) {
    // Small integers and strings have the same bits as leaf and as object. The caller must have
    // checked vl_parse_node_is_const first: anything not recognised falls through to the empty
    // tuple without an error.
    if (vl_parse_node_is_small_int(pn) || vl_parse_node_leaf_kind(pn) == VL_PARSE_NODE_STRING) {
        return (vl_obj_t)pn;
    }
    if (vl_parse_node_is_token_kind(pn, VL_TOKEN_ELLIPSIS)) {
        return vl_const_ellipsis;
    }
    if (vl_parse_node_is_token_kind(pn, VL_TOKEN_KW_FALSE)) {
        return vl_const_false;
    }
    if (vl_parse_node_is_token_kind(pn, VL_TOKEN_KW_NONE)) {
        return vl_const_none;
    }
    if (vl_parse_node_is_token_kind(pn, VL_TOKEN_KW_TRUE)) {
        return vl_const_true;
    }
    if (vl_parse_node_is_struct_kind(pn, PN_const_object)) {
        return (vl_obj_t)vl_parse_node_struct(pn)->nodes[0];
    }
    // The empty tuple.
    return vl_const_empty_tuple;
}

// A node that is not constant is neither false nor true to these two tests, so a false answer here
// does not mean that the node is true.
bool vl_parse_node_is_const_false(vl_parse_node_t pn) {
    return vl_parse_node_is_const(pn) && !vl_obj_is_true(vl_parse_node_convert_to_obj(pn));
}

bool vl_parse_node_is_const_true(vl_parse_node_t pn) {
    return vl_parse_node_is_const(pn) && vl_obj_is_true(vl_parse_node_convert_to_obj(pn));
}

// Gives a uniform view of an optional list. The parser leaves out an empty list as null and leaves
// a single element bare, so callers would otherwise have to handle three shapes.
size_t vl_parse_node_extract_list(vl_parse_node_t *pn, size_t pn_kind, vl_parse_node_t **nodes) {
    if (vl_parse_node_is_null(*pn)) {
        *nodes = nullptr;
        return 0;
    }
    if (vl_parse_node_is_struct_kind(*pn, (unsigned)pn_kind)) {
        vl_parse_node_struct_t *pns = vl_parse_node_struct(*pn);
        *nodes = pns->nodes;
        return vl_parse_node_struct_num_nodes(pns);
    }
    *nodes = pn;
    return 1;
}

// ---- The parse loop --------------------------------------------------------------------

vl_parse_tree_t vl_parse(vl_lexer_t *lex, vl_parse_input_kind_t input_kind) {
    // Runs the grammar tables with an explicit stack. Each pass of the main loop takes one waiting
    // rule, advances it as far as the current token allows, and either finishes it or puts it back
    // below the sub-rule it needs. The lexer belongs to this function from here on and is freed on
    // success and on error alike.
    parser_t parser;
    parser.lexer = lex;
    parser.input_kind = input_kind;
    parser.tree.root = VL_PARSE_NODE_NULL;
    parser.tree.chunk = nullptr;
    parser.cur_chunk = nullptr;

    // Both stacks start small and degrade under memory pressure.
    parser.rule_stack_alloc = RULE_STACK_INIT;
    parser.rule_stack = nullptr;
    // Each failed attempt halves the request, from 64 entries down to 2, before giving up. The
    // pushes grow the stack again later if needed.
    while ((parser.rule_stack = m_new_maybe(rule_stack_t, parser.rule_stack_alloc)) == nullptr
           && parser.rule_stack_alloc > 2) {
        parser.rule_stack_alloc /= 2;
    }
    parser.result_stack_alloc = RESULT_STACK_INIT;
    parser.result_stack = nullptr;
    while ((parser.result_stack = m_new_maybe(vl_parse_node_t, parser.result_stack_alloc)) == nullptr
           && parser.result_stack_alloc > 2) {
        parser.result_stack_alloc /= 2;
    }
    if (parser.rule_stack == nullptr || parser.result_stack == nullptr) {
        m_free(parser.rule_stack);
        m_free(parser.result_stack);
        // The clean-up callback is not registered yet, so the lexer must be freed by hand on this
        // path.
        vl_lexer_free(lex);
        vl_raise_msg(&vl_type_MemoryError, VL_ERROR_TEXT("Unable to init parser"));
    }
    parser.rule_stack_top = 0;
    parser.result_stack_top = 0;

    lexer_cleanup_t cleanup;
    cleanup.lex = lex;
    // From here on any exception frees the lexer, whether it comes from the lexer, an allocation
    // or a syntax error.
    nlr_push_jump_callback(&cleanup.node, lexer_cleanup_fun);

    vl_map_init(&parser.consts, 0);

    unsigned top_level_rule = input_kind == VL_PARSE_SINGLE_INPUT ? PN_single_input
                              : input_kind == VL_PARSE_EVAL_INPUT ? PN_eval_input
                                                                  : PN_file_input;
    push_rule(&parser, lex->tok_line, top_level_rule, 0);

    // Tells the waiting rule that the sub-rule it started did not match and took no token. The
    // parser looks only one token ahead and can't return tokens, so a failure after something was
    // consumed must be an error instead.
    bool backtrack = false;

    while (parser.rule_stack_top > 0) {
        unsigned rule_id;
        size_t i;
        size_t rule_src_line;
        pop_rule(&parser, &rule_id, &i, &rule_src_line);
        uint8_t rule_act = vl_rule_act_table[rule_id];
        const uint16_t *rule_arg = get_rule_arg(rule_id);
        size_t n = rule_act & RULE_ACT_ARG_MASK;

        switch (rule_act & RULE_ACT_KIND_MASK) {
            case RULE_ACT_OR: {
                // A position above 0 means that an alternative was tried. With backtrack set it
                // failed, and the loop goes on with the next one.
                if (i > 0 && !backtrack) {
                    break; // the chosen alternative succeeded
                }
                backtrack = false;
                bool pushed = false;
                for (; i < n; ++i) {
                    uint16_t kind = rule_arg[i] & RULE_ARG_KIND_MASK;
                    if (kind == RULE_ARG_TOK) {
                        if (lex->tok_kind == (rule_arg[i] & RULE_ARG_ARG_MASK)) {
                            push_result_token(&parser, rule_id);
                            vl_lexer_to_next(lex);
                            pushed = true;
                            break;
                        }
                    } else {
                        // The last alternative is started without a return entry. Its outcome is
                        // also that of this rule, so there is nothing to come back for and the
                        // stack stays shorter.
                        if (i + 1 < n) {
                            push_rule(&parser, rule_src_line, rule_id, i + 1);
                        }
                        push_rule_from_arg(&parser, rule_arg[i]);
                        pushed = true;
                        break;
                    }
                }
                if (!pushed) {
                    backtrack = true;
                }
                break;
            }

            case RULE_ACT_AND: {
                if (backtrack) {
                    // i is already one past the argument that failed. A missing optional part
                    // leaves a null in its place, so that the compiler finds the other children at
                    // fixed positions.
                    if ((rule_arg[i - 1] & RULE_ARG_KIND_MASK) == RULE_ARG_OPT_RULE) {
                        push_result_node(&parser, VL_PARSE_NODE_NULL);
                        backtrack = false;
                    } else if (i > 1) {
                        raise_syntax_error(&parser); // tokens were consumed
                    } else {
                        break; // the rule fails
                    }
                }

                bool descended = false;
                bool failed = false;
                for (; i < n; ++i) {
                    if ((rule_arg[i] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                        unsigned tok_kind = rule_arg[i] & RULE_ARG_ARG_MASK;
                        if (lex->tok_kind == tok_kind) {
                            // Only names carry information. Keywords and punctuation are implied
                            // by the rule id, so they are matched and dropped, and the count of
                            // results further down must follow the same rule.
                            if (tok_kind == VL_TOKEN_NAME) {
                                push_result_token(&parser, rule_id);
                            }
                            vl_lexer_to_next(lex);
                        } else if (i == 0) {
                            backtrack = true;
                            failed = true;
                            break;
                        } else {
                            raise_syntax_error(&parser);
                        }
                    } else {
                        // The return entry must go below the sub-rule, so that this rule resumes
                        // after it, at the next argument.
                        push_rule(&parser, rule_src_line, rule_id, i + 1);
                        push_rule_from_arg(&parser, rule_arg[i]);
                        descended = true;
                        break;
                    }
                }
                if (descended || failed) {
                    break;
                }

                // All arguments matched. Doc strings and lone constants become pass.
                if (input_kind != VL_PARSE_SINGLE_INPUT && rule_id == PN_expr_stmt
                    && vl_parse_node_is_null(peek_result(&parser, 0))) {
                    // Only an expression without an assignment gets here. A lone name is kept
                    // because reading it can raise NameError; other leaves and constants have no
                    // effect. Interactive input is excluded because there the value is shown.
                    vl_parse_node_t p = peek_result(&parser, 1);
                    if ((vl_parse_node_is_leaf(p) && !vl_parse_node_is_id(p))
                        || vl_parse_node_is_struct_kind(p, PN_const_object)) {
                        pop_result(&parser);
                        pop_result(&parser);
                        push_result_rule(&parser, rule_src_line, PN_pass_stmt, 0);
                        break;
                    }
                }

                // Count the children (NAME tokens are results, other tokens are not).
                size_t num_not_nil = 0;
                size_t num_results = 0;
                // Goes from the last argument to the first, because num_results is also the depth
                // at which that argument's result lies on the stack. Nulls count as results but
                // not as children that matter.
                for (size_t x = n; x > 0;) {
                    --x;
                    if ((rule_arg[x] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                        if ((rule_arg[x] & RULE_ARG_ARG_MASK) == VL_TOKEN_NAME) {
                            num_not_nil += 1;
                            num_results += 1;
                        }
                    } else {
                        if (!vl_parse_node_is_null(peek_result(&parser, num_results))) {
                            num_not_nil += 1;
                        }
                        num_results += 1;
                    }
                }

                // With a single real child the rule adds nothing, so the child takes its place.
                // This keeps a plain value from being wrapped in a node for every level of the
                // grammar.
                if ((rule_act & RULE_ACT_ALLOW_IDENT) && num_not_nil == 1) {
                    vl_parse_node_t pn = VL_PARSE_NODE_NULL;
                    for (size_t x = 0; x < num_results; ++x) {
                        vl_parse_node_t pn2 = pop_result(&parser);
                        if (!vl_parse_node_is_null(pn2)) {
                            pn = pn2;
                        }
                    }
                    push_result_node(&parser, pn);
                } else {
                    if (rule_act & RULE_ACT_ADD_BLANK) {
                        // The compiler keeps the scope of a definition here.
                        push_result_node(&parser, VL_PARSE_NODE_NULL);
                        num_results += 1;
                    }
                    push_result_rule(&parser, rule_src_line, rule_id, num_results);
                }
                break;
            }

            default: {
                // List rules: n is the variant.
                size_t failed_pos;
                bool had_trailing_sep = false;
                // A sub-rule failed. i was moved on when it was started, so the failed element is
                // one before it.
                if (backtrack) {
                    backtrack = false;
                    failed_pos = i - 1;
                } else {
                    bool descended = false;
                    for (;;) {
                        // With variants 1 and 3 the index alternates: even positions give the
                        // item, odd ones the separator. With variant 2 the expression is always 0,
                        // since 2 has no low bit, and the same item simply repeats.
                        size_t arg = rule_arg[i & 1 & n];
                        if ((arg & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                            if (lex->tok_kind == (arg & RULE_ARG_ARG_MASK)) {
                                // A token used as a separator leaves no result; items do, as does
                                // every element of a plain repetition.
                                if (n == LIST_ONE_OR_MORE || (i & 1) == 0) {
                                    push_result_token(&parser, rule_id);
                                }
                                vl_lexer_to_next(lex);
                                i += 1;
                            } else {
                                failed_pos = i;
                                break;
                            }
                        } else {
                            push_rule(&parser, rule_src_line, rule_id, i + 1);
                            push_rule_from_arg(&parser, arg);
                            descended = true;
                            break;
                        }
                    }
                    if (descended) {
                        break;
                    }
                }

                if (failed_pos == 0) {
                    backtrack = true; // not even one element
                    break;
                }
                // Stopping at an even position above 0 means that a separator came last. For a, b,
                // the elements are a, comma, b, comma, and the failure is at position 4.
                if (n != LIST_ONE_OR_MORE && (failed_pos & 1) == 0) {
                    // An item was missing after a separator.
                    if (n == LIST_WITH_END) {
                        had_trailing_sep = true;
                    } else {
                        raise_syntax_error(&parser);
                    }
                }
                size_t num_elems = failed_pos;
                // With token separators half of the positions left nothing on the stack: a, b
                // stops at 3 and a, b, at 4, and both give 2 results. Separators that are rules,
                // such as operators, do leave results, so all are counted; fold_constants relies
                // on finding them between the operands.
                if (n != LIST_ONE_OR_MORE && (rule_arg[1] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                    num_elems = (num_elems + 1) / 2; // token separators are not results
                }
                // The trailing separator is what makes a one-item list node, so that x = a, is a
                // tuple and x = a is not.
                if (num_elems == 1 && !had_trailing_sep) {
                    // A single element stays as it is.
                } else {
                    push_result_rule(&parser, rule_src_line, rule_id, num_elems);
                }
                break;
            }
        }
    }

    vl_map_deinit(&parser.consts);

    // The last chunk must join the tree's chain before returning, since the parser state is local
    // and the tree would otherwise not own its newest nodes.
    retire_chunk(&parser);

    // Three things must hold: the top rule matched, all input was used, and there is a node. Text
    // left after a complete expression fails on the second.
    if (backtrack || lex->tok_kind != VL_TOKEN_END || parser.result_stack_top == 0) {
        raise_syntax_error(&parser);
    }

    // The root is read before the result stack is freed. The nodes themselves lie in the chunks
    // and are not affected.
    parser.tree.root = parser.result_stack[0];

    m_del(rule_stack_t, parser.rule_stack, parser.rule_stack_alloc);
    m_del(vl_parse_node_t, parser.result_stack, parser.result_stack_alloc);

    // Frees the lexer.
    nlr_pop_jump_callback(true);

    return parser.tree;
}

// Frees all nodes at once, so no node or pointer into the tree may be used afterwards. Clearing a
// second time does nothing, as the chain is then empty.
void vl_parse_tree_clear(vl_parse_tree_t *tree) {
    vl_parse_chunk_t *chunk = tree->chunk;
    while (chunk != nullptr) {
        // The link lies inside the chunk, so it must be read before the chunk is freed.
        vl_parse_chunk_t *next = chunk->union_.next;
        m_del(uint8_t, chunk, CHUNK_HEADER + chunk->alloc);
        chunk = next;
    }
    tree->chunk = nullptr;
    tree->root = VL_PARSE_NODE_NULL;
}

// ---- Dump ------------------------------------------------------------------------------

namespace {

// Fits the print interface to a vstr, so that objects print into the same text as the nodes.
void vstr_print_strn(void *data, const char *str, size_t len) {
    vstr_add_strn((vstr_t *)data, str, len);
}

void dump_leaf(vstr_t *out, vl_parse_node_t pn) {
    // Null and small integers are tested first, because they have no kind and argument to take
    // apart as the other leaves do.
    if (vl_parse_node_is_null(pn)) {
        vstr_add_byte(out, '-');
    } else if (vl_parse_node_is_small_int(pn)) {
        vstr_printf(out, "%d", (int)vl_parse_node_leaf_small_int(pn));
    } else {
        uintptr_t arg = vl_parse_node_leaf_arg(pn);
        switch (vl_parse_node_leaf_kind(pn)) {
            case VL_PARSE_NODE_ID:
                vstr_add_str(out, qstr_str((qstr)arg));
                break;
            case VL_PARSE_NODE_STRING: {
                size_t len;
                const uint8_t *data = qstr_data((qstr)arg, &len);
                vstr_add_byte(out, '\'');
                for (size_t i = 0; i < len; i++) {
                    uint8_t c = data[i];
                    // Everything outside printable ASCII is escaped, along with the quote and the
                    // backslash. The dump thus stays one line and a string's end is clear: a
                    // newline shows as \x0a.
                    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '\'') {
                        vstr_add_byte(out, c);
                    } else {
                        vstr_printf(out, "\\x%02x", c);
                    }
                }
                vstr_add_byte(out, '\'');
                break;
            }
            default:
                vstr_printf(out, "<%s>", vl_token_kind_name((unsigned)arg));
                break;
        }
    }
}

} // namespace

void vl_parse_node_dump(vstr_t *out, vl_parse_node_t root) {
    // An explicit stack of (node, next child) pairs: trees may be deep.
    struct frame_t {
        vl_parse_node_struct_t *pns;
        size_t next;
    };
    size_t alloc = 16;
    size_t depth = 0;
    // Writes the tree as nested brackets, in the form (rule child child), with - for a missing
    // child. The stack holds the nodes whose bracket is still open, each with the index of its
    // next child.
    frame_t *stack = m_new(frame_t, alloc);
    vl_parse_node_t pn = root;
    for (;;) {
        if (vl_parse_node_is_struct(pn)) {
            vl_parse_node_struct_t *pns = vl_parse_node_struct(pn);
            unsigned kind = vl_parse_node_struct_kind(pns);
            // The only child of this node is an object, so the node is printed whole and never
            // opened; stepping into it would treat the object as a node.
            if (kind == PN_const_object) {
                vstr_add_byte(out, '#');
                vl_print_t print = {out, vstr_print_strn};
                vl_obj_print_helper(&print, (vl_obj_t)pns->nodes[0], PRINT_REPR);
            } else {
                vstr_printf(out, "(%s", vl_rule_name_table[kind]);
                // The stack doubles before the write that needs the room. The block may move, so
                // the loop below takes its frame pointer afresh each time.
                if (depth >= alloc) {
                    stack = m_renew(frame_t, stack, alloc, alloc * 2);
                    alloc *= 2;
                }
                stack[depth].pns = pns;
                stack[depth].next = 0;
                depth += 1;
            }
        } else {
            dump_leaf(out, pn);
        }
        // Next node: the next child of the innermost open node, closing finished ones.
        for (;;) {
            // No open node is left. This also ends the dump at once when the root is a leaf or a
            // constant.
            if (depth == 0) {
                m_del(frame_t, stack, alloc);
                return;
            }
            frame_t *f = &stack[depth - 1];
            // Takes the next child and leaves the loop to print it. When none is left the bracket
            // is closed and the parent gets its turn, so several brackets may close in a row.
            if (f->next < vl_parse_node_struct_num_nodes(f->pns)) {
                pn = f->pns->nodes[f->next++];
                vstr_add_byte(out, ' ');
                break;
            }
            vstr_add_byte(out, ')');
            depth -= 1;
        }
    }
}
