// Support for the interpreter's unit tests: an interpreter instance on a small heap, a
// bytecode assembler that writes function code (signature, prelude, instructions) with
// labels, and helpers that run code and catch what it raises.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "heap_fixture.h"
#include "py/bc.h"
#include "py/bc0.h"
#include "py/compile.h"
#include "py/emitglue.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/misc.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/parse.h"
#include "py/runtime_ops.h"
#include "py/vlstate.h"

// One interpreter instance: heap, frame stack, runtime state, native stack limit.
struct VmFixture : HeapFixture {
    explicit VmFixture(size_t heap_bytes = 48 * 1024, size_t pystack_bytes = 8 * 1024)
        : HeapFixture(heap_bytes, pystack_bytes) {
        vl_init();
        // The stack top stays the thread's own: one taken in this frame (vl_stack_ctrl_init)
        // would leave the test body's locals above it, unseen by the collector.
        vl_stack_set_limit(600 * 1024);
    }
};

// The text of an exception as str() gives it, with its type: "TypeError: message".
inline std::string exc_text(vl_obj_t exc) {
    vstr_t vstr;
    vl_print_t print;
    vstr_init_print(&vstr, 32, &print);
    vl_printf(&print, "%q", vl_obj_get_type_qstr(exc));
    vl_obj_t args[2];
    args[0] = vl_obj_from_ptr(vl_obj_exception_get_native(exc)->args);
    if (vl_obj_to_ptr<vl_obj_tuple_t>(args[0])->len > 0) {
        vl_print_str(&print, ": ");
        vl_obj_print_helper(&print, vl_obj_to_ptr<vl_obj_tuple_t>(args[0])->items[0], PRINT_STR);
    }
    std::string s(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return s;
}

// Compiles src as a file and runs it with `globals` (a dict) as its globals and locals;
// raises as the code does. The previous namespaces are back after a normal end.
inline void run_source_in(vl_obj_t globals, const char *src, size_t len) {
    vl_obj_dict_t *old_globals = vl_globals_get();
    vl_obj_dict_t *old_locals = vl_locals_get();
    vl_globals_set(vl_obj_to_ptr<vl_obj_dict_t>(globals));
    vl_locals_set(vl_obj_to_ptr<vl_obj_dict_t>(globals));
    vl_lexer_t *lex = vl_lexer_new_from_str_len(VL_QSTR__lt_stdin_gt_, src, len, 0);
    vl_parse_tree_t tree = vl_parse(lex, VL_PARSE_FILE_INPUT);
    vl_obj_t fun = vl_compile(&tree, VL_QSTR__lt_stdin_gt_, false);
    vl_call_function_0(fun);
    vl_globals_set(old_globals);
    vl_locals_set(old_locals);
}

// Runs f under a handler: the raised exception, or null.
template <typename F>
vl_obj_t catch_raise(F f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return VL_OBJ_NULL;
    }
    return vl_obj_from_ptr(nlr.ret_val);
}

// Writes one function's code. Jumps always use the two-byte operand form.
struct Asm {
    uint8_t buf[1024];
    size_t len = 0;
    size_t code_start = 0;
    size_t label_pos[32];
    struct Fix {
        size_t at;       // first operand byte
        size_t end;      // end of the instruction
        int label;
        bool is_signed;
    } fixes[64];
    int n_fix = 0;

    void byte(uint8_t b) {
        buf[len++] = b;
    }
    void uint(size_t v) {
        len += vl_encode_uint_to_buf(buf + len, v);
    }

    // Signature and prelude: n_state, exception depth, scope flags, positional, keyword-
    // only and default counts; the name index and the parameter name indices (module
    // string table); the local slots made into cells.
    void prelude(size_t n_state, size_t E, size_t F, size_t A, size_t K, size_t D, size_t name_idx,
                 std::initializer_list<size_t> arg_names, std::initializer_list<uint8_t> cells = {}) {
        size_t S = n_state - 1;
        uint8_t z = uint8_t(((S & 0xf) << 3) | ((E & 1) << 2) | (A & 3));
        S >>= 4;
        E >>= 1;
        A >>= 2;
        while (S | E | F | A | K | D) {
            byte(z | 0x80);
            z = uint8_t(((F & 1) << 6) | ((S & 3) << 4) | ((K & 1) << 3) | ((A & 1) << 2) | ((E & 1) << 1) | (D & 1));
            S >>= 2;
            E >>= 1;
            F >>= 1;
            A >>= 1;
            K >>= 1;
            D >>= 1;
        }
        byte(z);
        uint8_t info[64];
        size_t n_info = vl_encode_uint_to_buf(info, name_idx);
        for (size_t a : arg_names) {
            n_info += vl_encode_uint_to_buf(info + n_info, a);
        }
        size_t I = n_info;
        size_t C = cells.size();
        do {
            uint8_t p = uint8_t(((I & 0x3f) << 1) | (C & 1));
            I >>= 6;
            C >>= 1;
            if (I | C) {
                p |= 0x80;
            }
            byte(p);
        } while (I | C);
        memcpy(buf + len, info, n_info);
        len += n_info;
        for (uint8_t c : cells) {
            byte(c);
        }
        code_start = len;
    }

    void op(uint8_t o) {
        byte(o);
    }
    void op_uint(uint8_t o, size_t v) {
        byte(o);
        uint(v);
    }
    void op_sint(uint8_t o, vl_int_t v) {
        byte(o);
        len += vl_encode_sint_to_buf(buf + len, v);
    }
    void small_int(int v) {
        if (v >= -16 && v <= 47) {
            byte(uint8_t(0x80 + v));
        } else {
            op_sint(VL_BC_LOAD_CONST_SMALL_INT, v);
        }
    }
    void load_fast(size_t n) {
        if (n < 16) {
            byte(uint8_t(VL_BC_LOAD_FAST_MULTI + n));
        } else {
            op_uint(VL_BC_LOAD_FAST_N, n);
        }
    }
    void store_fast(size_t n) {
        if (n < 16) {
            byte(uint8_t(VL_BC_STORE_FAST_MULTI + n));
        } else {
            op_uint(VL_BC_STORE_FAST_N, n);
        }
    }
    void binop(vl_binary_op_t o) {
        byte(uint8_t(int(VL_BC_BINARY_OP_MULTI) + int(o)));
    }
    void unop(vl_unary_op_t o) {
        byte(uint8_t(int(VL_BC_UNARY_OP_MULTI) + int(o)));
    }
    void jump(uint8_t o, int label, int extra_byte = -1) {
        byte(o);
        Fix &f = fixes[n_fix++];
        f.at = len;
        f.label = label;
        f.is_signed = vl_bc_is_signed_jump(o);
        len += 2;
        if (extra_byte >= 0) {
            byte(uint8_t(extra_byte));
        }
        f.end = len;
    }
    void label(int l) {
        label_pos[l] = len;
    }
    // Resolves the jumps; returns the code.
    const uint8_t *done() {
        for (int i = 0; i < n_fix; i++) {
            const Fix &f = fixes[i];
            ptrdiff_t off = ptrdiff_t(label_pos[f.label]) - ptrdiff_t(f.end);
            size_t v = f.is_signed ? size_t(off + 0x4000) : size_t(off);
            buf[f.at] = uint8_t(0x80 | (v & 0x7f));
            buf[f.at + 1] = uint8_t(v >> 7);
        }
        return buf;
    }
};

// A module context over a string table (entry 0 is the file name) and constant objects,
// with a fresh globals dict.
inline vl_module_context_t *make_context(const qstr *qstrs, size_t n_qstr, vl_obj_t *objs = nullptr,
                                         size_t n_obj = 0) {
    vl_obj_dict_t *globals = vl_obj_to_ptr<vl_obj_dict_t>(vl_obj_new_dict(4));
    vl_module_context_t *ctx = vl_module_context_new(globals);
    qstr *qt = static_cast<qstr *>(m_malloc(sizeof(qstr) * (n_qstr == 0 ? 1 : n_qstr)));
    memcpy(qt, qstrs, sizeof(qstr) * n_qstr);
    ctx->constants.qstr_table = qt;
    ctx->constants.n_qstr = n_qstr;
    if (n_obj > 0) {
        vl_obj_t *ot = m_new(vl_obj_t, n_obj);
        memcpy(ot, objs, sizeof(vl_obj_t) * n_obj);
        ctx->constants.obj_table = ot;
        ctx->constants.n_obj = n_obj;
    }
    return ctx;
}

// A bytecode function over a copy of the assembled code (on the heap).
inline vl_obj_t make_fun(Asm &a, const vl_module_context_t *ctx, const vl_obj_t *def_args = nullptr,
                         vl_raw_code_t **children = nullptr) {
    const uint8_t *code = a.done();
    uint8_t *copy = static_cast<uint8_t *>(m_malloc(a.len));
    memcpy(copy, code, a.len);
    return vl_obj_new_fun_bc(def_args, copy, ctx, children);
}

inline vl_raw_code_t *make_raw_code(Asm &a, uint16_t scope_flags = 0, vl_raw_code_t **children = nullptr,
                                    size_t n_children = 0) {
    const uint8_t *code = a.done();
    uint8_t *copy = static_cast<uint8_t *>(m_malloc(a.len));
    memcpy(copy, code, a.len);
    vl_raw_code_t *rc = vl_emit_glue_new_raw_code();
    vl_emit_glue_assign_bytecode(rc, copy, a.len, children, n_children, scope_flags);
    return rc;
}
