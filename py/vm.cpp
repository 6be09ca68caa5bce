// The bytecode interpreter: runs one frame until it returns, yields or lets an exception
// escape.
//
// Dispatch is one jump through a 256-entry table per instruction; the address of the
// instruction is stored in code_state->ip before it runs, so that an exception raised by
// anything the instruction calls finds it there. finally/with handlers, pending returns
// and unwind jumps run as continuations inside this activation, with markers on the
// value stack:
//   pending return:      the value, then the small integer -1
//   pending unwind jump: the destination (a raw address), then the remaining count
//                        (bit 7: drop a for loop's four iterator slots at the end)
//   with block:          the __exit__ pair (function, self) below the handler's stack
//   for loop:            four slots; an iterator built in the slots starts at the lowest
//                        (its type word), otherwise the lowest is null and the next one
//                        holds the iterator object
#include <cstring>

#include "py/bc.h"
#include "py/bcformat.h"
#include "py/emitglue.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objtype.h"
#include "py/runtime_ops.h"
#include "py/smallint.h"
#include "py/vlstate.h"
#include "supervisor/shared/background_callback.h"

namespace {

// Truth with the booleans (what comparisons give), None and small integers decided
// inline, as vl_obj_is_true decides them.
VL_ALWAYSINLINE bool is_true(vl_obj_t o) {
    if (o == vl_const_true) {
        return true;
    }
    if (o == vl_const_false || o == vl_const_none) {
        return false;
    }
    if (vl_obj_is_small_int(o)) {
        return o != vl_obj_new_small_int(0);
    }
    return vl_obj_is_true(o);
}

// The slot of item `index` (a small integer, negative counting from the end) of an exact
// list, or of an exact tuple when only loading, when the index is within range; null
// otherwise. The same item the types' subscript slots reach.
VL_ALWAYSINLINE vl_obj_t *small_index_slot(vl_obj_t base, vl_obj_t index, bool load) {
    if (!vl_obj_is_obj(base) || base == VL_OBJ_NULL) {
        return nullptr;
    }
    const vl_obj_type_t *type = vl_obj_to_ptr<const vl_obj_base_t>(base)->type;
    const vl_int_t v = vl_obj_small_int_value(index);
    if (type == &vl_type_list) {
        vl_obj_list_t *l = vl_obj_to_ptr<vl_obj_list_t>(base);
        const size_t i = v < 0 ? l->len + size_t(v) : size_t(v);
        return i < l->len ? &l->items[i] : nullptr;
    }
    if (load && type == &vl_type_tuple) {
        vl_obj_tuple_t *t = vl_obj_to_ptr<vl_obj_tuple_t>(base);
        const size_t i = v < 0 ? t->len + size_t(v) : size_t(v);
        return i < t->len ? &t->items[i] : nullptr;
    }
    return nullptr;
}

VL_NORETURN VL_NOINLINE void raise_unbound_local() {
    vl_raise_msg(&vl_type_NameError, VL_ERROR_TEXT("local variable referenced before assignment"));
}

// The exception being handled by the nearest handler entry at or below `top`, or null.
vl_obj_t active_exception(vl_exc_stack_t *bottom, vl_exc_stack_t *top) {
    for (vl_exc_stack_t *e = top; e >= bottom; e--) {
        if (e->prev_exc != VL_OBJ_NULL) {
            return e->prev_exc;
        }
    }
    return VL_OBJ_NULL;
}

void set_context(vl_obj_t exc, vl_obj_t context) {
    if (context == VL_OBJ_NULL || context == exc) {
        return;
    }
    vl_obj_exception_t *e = vl_obj_exception_get_native(exc);
    vl_obj_exception_t *c = vl_obj_exception_get_native(context);
    if (e != c) {
        e->context = c;
    }
}

void set_cause(vl_obj_t exc, vl_obj_t cause) {
    vl_obj_exception_t *e = vl_obj_exception_get_native(exc);
    if (cause == vl_const_none) {
        e->cause = nullptr;
    } else {
        vl_obj_t c = vl_make_raise_obj(cause);
        e->cause = vl_obj_exception_get_native(c);
    }
    e->suppress_context = true;
}

// The traceback entry of this frame for the instruction at ip.
VL_NOINLINE void add_traceback(const vl_code_state_t *code_state, const uint8_t *ip, vl_obj_t exc) {
    const vl_obj_fun_bc_t *fun = code_state->fun_bc;
    vl_bytecode_prelude_t prelude;
    vl_bytecode_prelude_decode(fun->bytecode, &prelude);
    size_t offset = ip >= prelude.opcodes ? size_t(ip - prelude.opcodes) : 0;
    size_t line = vl_bytecode_get_source_line(prelude.line_info, prelude.line_info_top, offset);
    qstr file = fun->context->constants.qstr_table[0];
    qstr block = vl_bc_fun_qstr(fun, prelude.block_name_idx);
    vl_obj_exception_add_traceback(exc, file, line, block);
}

// A call from the interpreter: a bytecode function directly, anything else through the
// runtime (the same call slot either way).
VL_ALWAYSINLINE vl_obj_t call_n_kw(vl_obj_t fun, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    if (vl_obj_is_obj(fun) && vl_obj_to_ptr<const vl_obj_base_t>(fun)->type == &vl_type_fun_bc) {
        return vl_obj_fun_bc_call(fun, n_args, n_kw, args);
    }
    return vl_call_function_n_kw(fun, n_args, n_kw, args);
}

// An instance of a Python class whose attribute `attr` the fast instance paths may
// answer (the runtime decides __class__ and __next__ before asking the instance).
VL_ALWAYSINLINE bool is_plain_instance_attr(vl_obj_t obj, qstr attr) {
    return vl_obj_is_obj(obj) && obj != VL_OBJ_NULL &&
           (vl_obj_to_ptr<const vl_obj_base_t>(obj)->type->flags & VL_TYPE_FLAG_PYTHON_CLASS) &&
           attr != VL_QSTR___class__ && attr != VL_QSTR___next__;
}

// STORE_MAP: into a dict, or (OrderedDict({...}) with the name bound to something else)
// into any other object by subscription. Out of line and opaque to the optimiser, like
// the plain store it replaces, so that the interpreter loop compiles as before.
__attribute__((noipa)) void store_map(vl_obj_t d, vl_obj_t key, vl_obj_t value) {
    if (vl_obj_is_dict_or_ordereddict(d)) {
        vl_obj_dict_store(d, key, value);
    } else {
        vl_obj_subscr(d, key, value);
    }
}

inline bool is_stop_iteration(vl_obj_t exc) {
    return vl_obj_exception_match(exc, &vl_type_StopIteration);
}

// run_frame's result when the opcode byte is not an instruction (the caller, with its
// handler removed, makes the NotImplementedError).
constexpr int RUN_UNKNOWN_OPCODE = 3;

// Runs the frame's instructions from code_state->ip until it returns or yields. An
// exception (raised here or by anything called) jumps to vl_execute_bytecode's handler,
// which finds the instruction in code_state->ip and, when a handler entry of the frame
// takes it, calls this again. Keeping the handler out of this function leaves ip, sp and
// the locals pointer free for registers (no saved context to keep them clobber-safe).
// `inject` is the exception to raise at the resumption point (null for none).
VL_NOINLINE int run_frame(vl_code_state_t *code_state, vl_obj_t inject) {
    // The table of instruction handlers, one per opcode byte (four per line).
    static const void *const entry_table[256] = {
        &&entry_default, &&entry_default, &&entry_default, &&entry_default,  // 0x00
        &&entry_default, &&entry_default, &&entry_default, &&entry_default,  // 0x04
        &&entry_default, &&entry_default, &&entry_default, &&entry_default,  // 0x08
        &&entry_default, &&entry_default, &&entry_default, &&entry_default,  // 0x0c
        &&entry_VL_BC_LOAD_CONST_STRING, &&entry_VL_BC_LOAD_NAME, &&entry_VL_BC_LOAD_GLOBAL, &&entry_VL_BC_LOAD_ATTR,  // 0x10
        &&entry_VL_BC_LOAD_METHOD, &&entry_VL_BC_LOAD_SUPER_METHOD, &&entry_VL_BC_STORE_NAME, &&entry_VL_BC_STORE_GLOBAL,  // 0x14
        &&entry_VL_BC_STORE_ATTR, &&entry_VL_BC_DELETE_NAME, &&entry_VL_BC_DELETE_GLOBAL, &&entry_VL_BC_IMPORT_NAME,  // 0x18
        &&entry_VL_BC_IMPORT_FROM, &&entry_default, &&entry_default, &&entry_default,  // 0x1c
        &&entry_VL_BC_MAKE_CLOSURE, &&entry_VL_BC_MAKE_CLOSURE_DEFARGS, &&entry_VL_BC_LOAD_CONST_SMALL_INT, &&entry_VL_BC_LOAD_CONST_OBJ,  // 0x20
        &&entry_VL_BC_LOAD_FAST_N, &&entry_VL_BC_LOAD_DEREF, &&entry_VL_BC_STORE_FAST_N, &&entry_VL_BC_STORE_DEREF,  // 0x24
        &&entry_VL_BC_DELETE_FAST, &&entry_VL_BC_DELETE_DEREF, &&entry_VL_BC_BUILD_TUPLE, &&entry_VL_BC_BUILD_LIST,  // 0x28
        &&entry_VL_BC_BUILD_MAP, &&entry_VL_BC_BUILD_SET, &&entry_VL_BC_BUILD_SLICE, &&entry_VL_BC_STORE_COMP,  // 0x2c
        &&entry_VL_BC_UNPACK_SEQUENCE, &&entry_VL_BC_UNPACK_EX, &&entry_VL_BC_MAKE_FUNCTION, &&entry_VL_BC_MAKE_FUNCTION_DEFARGS,  // 0x30
        &&entry_VL_BC_CALL_FUNCTION, &&entry_VL_BC_CALL_FUNCTION_VAR_KW, &&entry_VL_BC_CALL_METHOD, &&entry_VL_BC_CALL_METHOD_VAR_KW,  // 0x34
        &&entry_default, &&entry_default, &&entry_default, &&entry_default,  // 0x38
        &&entry_default, &&entry_default, &&entry_default, &&entry_default,  // 0x3c
        &&entry_VL_BC_UNWIND_JUMP, &&entry_default, &&entry_VL_BC_JUMP, &&entry_VL_BC_POP_JUMP_IF_TRUE,  // 0x40
        &&entry_VL_BC_POP_JUMP_IF_FALSE, &&entry_VL_BC_JUMP_IF_TRUE_OR_POP, &&entry_VL_BC_JUMP_IF_FALSE_OR_POP, &&entry_VL_BC_SETUP_WITH,  // 0x44
        &&entry_VL_BC_SETUP_EXCEPT, &&entry_VL_BC_SETUP_FINALLY, &&entry_VL_BC_POP_EXCEPT_JUMP, &&entry_VL_BC_FOR_ITER,  // 0x48
        &&entry_default, &&entry_default, &&entry_default, &&entry_default,  // 0x4c
        &&entry_VL_BC_LOAD_CONST_FALSE, &&entry_VL_BC_LOAD_CONST_NONE, &&entry_VL_BC_LOAD_CONST_TRUE, &&entry_VL_BC_LOAD_NULL,  // 0x50
        &&entry_VL_BC_LOAD_BUILD_CLASS, &&entry_VL_BC_LOAD_SUBSCR, &&entry_VL_BC_STORE_SUBSCR, &&entry_VL_BC_DUP_TOP,  // 0x54
        &&entry_VL_BC_DUP_TOP_TWO, &&entry_VL_BC_POP_TOP, &&entry_VL_BC_ROT_TWO, &&entry_VL_BC_ROT_THREE,  // 0x58
        &&entry_VL_BC_WITH_CLEANUP, &&entry_VL_BC_END_FINALLY, &&entry_VL_BC_GET_ITER, &&entry_VL_BC_GET_ITER_STACK,  // 0x5c
        &&entry_default, &&entry_default, &&entry_VL_BC_STORE_MAP, &&entry_VL_BC_RETURN_VALUE,  // 0x60
        &&entry_VL_BC_RAISE_LAST, &&entry_VL_BC_RAISE_OBJ, &&entry_VL_BC_RAISE_FROM, &&entry_VL_BC_YIELD_VALUE,  // 0x64
        &&entry_VL_BC_YIELD_FROM, &&entry_VL_BC_IMPORT_STAR, &&entry_default, &&entry_default,  // 0x68
        &&entry_default, &&entry_default, &&entry_default, &&entry_default,  // 0x6c
        &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI,  // 0x70
        &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI,  // 0x74
        &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI,  // 0x78
        &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI,  // 0x7c
        &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI,  // 0x80
        &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI,  // 0x84
        &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI,  // 0x88
        &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI,  // 0x8c
        &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI,  // 0x90
        &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI,  // 0x94
        &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI,  // 0x98
        &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI,  // 0x9c
        &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI,  // 0xa0
        &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI,  // 0xa4
        &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI,  // 0xa8
        &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI, &&entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI,  // 0xac
        &&entry_VL_BC_LOAD_FAST_MULTI, &&entry_VL_BC_LOAD_FAST_MULTI, &&entry_VL_BC_LOAD_FAST_MULTI, &&entry_VL_BC_LOAD_FAST_MULTI,  // 0xb0
        &&entry_VL_BC_LOAD_FAST_MULTI, &&entry_VL_BC_LOAD_FAST_MULTI, &&entry_VL_BC_LOAD_FAST_MULTI, &&entry_VL_BC_LOAD_FAST_MULTI,  // 0xb4
        &&entry_VL_BC_LOAD_FAST_MULTI, &&entry_VL_BC_LOAD_FAST_MULTI, &&entry_VL_BC_LOAD_FAST_MULTI, &&entry_VL_BC_LOAD_FAST_MULTI,  // 0xb8
        &&entry_VL_BC_LOAD_FAST_MULTI, &&entry_VL_BC_LOAD_FAST_MULTI, &&entry_VL_BC_LOAD_FAST_MULTI, &&entry_VL_BC_LOAD_FAST_MULTI,  // 0xbc
        &&entry_VL_BC_STORE_FAST_MULTI, &&entry_VL_BC_STORE_FAST_MULTI, &&entry_VL_BC_STORE_FAST_MULTI, &&entry_VL_BC_STORE_FAST_MULTI,  // 0xc0
        &&entry_VL_BC_STORE_FAST_MULTI, &&entry_VL_BC_STORE_FAST_MULTI, &&entry_VL_BC_STORE_FAST_MULTI, &&entry_VL_BC_STORE_FAST_MULTI,  // 0xc4
        &&entry_VL_BC_STORE_FAST_MULTI, &&entry_VL_BC_STORE_FAST_MULTI, &&entry_VL_BC_STORE_FAST_MULTI, &&entry_VL_BC_STORE_FAST_MULTI,  // 0xc8
        &&entry_VL_BC_STORE_FAST_MULTI, &&entry_VL_BC_STORE_FAST_MULTI, &&entry_VL_BC_STORE_FAST_MULTI, &&entry_VL_BC_STORE_FAST_MULTI,  // 0xcc
        &&entry_VL_BC_UNARY_OP_MULTI, &&entry_VL_BC_UNARY_OP_MULTI, &&entry_VL_BC_UNARY_OP_MULTI, &&entry_VL_BC_UNARY_OP_MULTI,  // 0xd0
        &&entry_default, &&entry_default, &&entry_default, &&entry_VL_BC_BINARY_OP_MULTI,  // 0xd4
        &&entry_VL_BC_BINARY_OP_MULTI, &&entry_VL_BC_BINARY_OP_MULTI, &&entry_VL_BC_BINARY_OP_MULTI, &&entry_VL_BC_BINARY_OP_MULTI,  // 0xd8
        &&entry_VL_BC_BINARY_OP_MULTI, &&entry_VL_BC_BINARY_OP_MULTI, &&entry_VL_BC_BINARY_OP_MULTI, &&entry_VL_BC_BINARY_OP_MULTI,  // 0xdc
        &&entry_VL_BC_BINARY_OP_MULTI, &&entry_VL_BC_BINARY_OP_MULTI, &&entry_VL_BC_BINARY_OP_MULTI, &&entry_VL_BC_BINARY_OP_MULTI,  // 0xe0
        &&entry_VL_BC_BINARY_OP_MULTI, &&entry_VL_BC_BINARY_OP_MULTI, &&entry_VL_BC_BINARY_OP_MULTI, &&entry_VL_BC_BINARY_OP_MULTI,  // 0xe4
        &&entry_VL_BC_BINARY_OP_MULTI, &&entry_VL_BC_BINARY_OP_MULTI, &&entry_VL_BC_BINARY_OP_MULTI, &&entry_VL_BC_BINARY_OP_MULTI,  // 0xe8
        &&entry_VL_BC_BINARY_OP_MULTI, &&entry_VL_BC_BINARY_OP_MULTI, &&entry_VL_BC_BINARY_OP_MULTI, &&entry_VL_BC_BINARY_OP_MULTI,  // 0xec
        &&entry_VL_BC_BINARY_OP_MULTI, &&entry_VL_BC_BINARY_OP_MULTI, &&entry_VL_BC_BINARY_OP_MULTI, &&entry_VL_BC_BINARY_OP_MULTI,  // 0xf0
        &&entry_VL_BC_BINARY_OP_MULTI, &&entry_VL_BC_BINARY_OP_MULTI, &&entry_VL_BC_BINARY_OP_MULTI, &&entry_VL_BC_BINARY_OP_MULTI,  // 0xf4
        &&entry_VL_BC_BINARY_OP_MULTI, &&entry_VL_BC_BINARY_OP_MULTI, &&entry_default, &&entry_default,  // 0xf8
        &&entry_default, &&entry_default, &&entry_default, &&entry_default,  // 0xfc
    };

    vl_obj_t *const fastn = &code_state->state[code_state->n_state - 1];
    vl_exc_stack_t *const exc_stack = vl_code_state_exc_stack(code_state);
    const vl_obj_fun_bc_t *const fun = code_state->fun_bc;
    const vl_module_context_t *const context = fun->context;
    const qstr *const qstr_table = context->constants.qstr_table;
    const uint8_t *ip = code_state->ip;
    vl_obj_t *sp = code_state->sp;
    // The exception to throw into a YIELD_FROM, consumed by it.
    vl_obj_t throw_val = VL_OBJ_NULL;
    vl_uint_t unwind_count;

#define PUSH(v) (*++sp = (v))
#define POP() (*sp--)
#define TOP() (*sp)
#define SET_TOP(v) (*sp = (v))
#define DECODE_UINT size_t unum = vl_decode_uint(&ip)
#define DECODE_QSTR qstr qst = qstr_table[vl_decode_uint(&ip)]
#define DECODE_ULABEL size_t ulab = vl_bc_decode_ulabel(&ip)
#define DECODE_SLABEL ptrdiff_t slab = vl_bc_decode_slabel(&ip)
// The top handler entry lives only in the code state (no register is spent on it).
#define EXC_SP_GET() (exc_stack + code_state->exc_sp_idx - 1)
#define SYNC_EXC_SP() (code_state->exc_sp_idx = uint16_t(exc_sp - exc_stack + 1))
#define DISPATCH()                       \
    do {                                 \
        code_state->ip = ip;             \
        goto *entry_table[*ip++];        \
    } while (0)
#define DISPATCH_WITH_PEND_CHECK()                                                                       \
    do {                                                                                                 \
        if (VL_UNLIKELY(VL_STATE_THREAD(vl_pending_exception) != VL_OBJ_NULL || background_callback_pending())) { \
            goto pending_check;                                                                          \
        }                                                                                                \
        DISPATCH();                                                                                      \
    } while (0)

    if (inject != VL_OBJ_NULL) {
        if (*ip == VL_BC_YIELD_FROM) {
            throw_val = inject;
        } else {
            nlr_raise(inject);
        }
    }

    DISPATCH();

pending_check:
    // Raised here as if the jump or call that just ran had raised it.
    vl_handle_pending(VL_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    DISPATCH();

    // ---- constants ----
entry_VL_BC_LOAD_CONST_FALSE:
    PUSH(vl_const_false);
    DISPATCH();
entry_VL_BC_LOAD_CONST_NONE:
    PUSH(vl_const_none);
    DISPATCH();
entry_VL_BC_LOAD_CONST_TRUE:
    PUSH(vl_const_true);
    DISPATCH();
entry_VL_BC_LOAD_CONST_SMALL_INT: {
    vl_int_t v = vl_decode_sint(&ip);
    PUSH(vl_obj_new_small_int(v));
    DISPATCH();
}
entry_VL_BC_LOAD_CONST_SMALL_INT_MULTI:
    PUSH(vl_obj_new_small_int(vl_bc_small_int_multi_value(ip[-1])));
    DISPATCH();
entry_VL_BC_LOAD_CONST_STRING: {
    DECODE_QSTR;
    PUSH(vl_obj_new_qstr(qst));
    DISPATCH();
}
entry_VL_BC_LOAD_CONST_OBJ: {
    DECODE_UINT;
    PUSH(context->constants.obj_table[unum]);
    DISPATCH();
}
entry_VL_BC_LOAD_NULL:
    PUSH(VL_OBJ_NULL);
    DISPATCH();

    // ---- locals ----
entry_VL_BC_LOAD_FAST_MULTI: {
    vl_obj_t v = fastn[-ptrdiff_t(ip[-1] - VL_BC_LOAD_FAST_MULTI)];
    if (VL_UNLIKELY(v == VL_OBJ_NULL)) {
        raise_unbound_local();
    }
    PUSH(v);
    DISPATCH();
}
entry_VL_BC_LOAD_FAST_N: {
    DECODE_UINT;
    vl_obj_t v = fastn[-ptrdiff_t(unum)];
    if (VL_UNLIKELY(v == VL_OBJ_NULL)) {
        raise_unbound_local();
    }
    PUSH(v);
    DISPATCH();
}
entry_VL_BC_STORE_FAST_MULTI:
    fastn[-ptrdiff_t(ip[-1] - VL_BC_STORE_FAST_MULTI)] = POP();
    DISPATCH();
entry_VL_BC_STORE_FAST_N: {
    DECODE_UINT;
    fastn[-ptrdiff_t(unum)] = POP();
    DISPATCH();
}
entry_VL_BC_DELETE_FAST: {
    DECODE_UINT;
    if (fastn[-ptrdiff_t(unum)] == VL_OBJ_NULL) {
        raise_unbound_local();
    }
    fastn[-ptrdiff_t(unum)] = VL_OBJ_NULL;
    DISPATCH();
}
entry_VL_BC_LOAD_DEREF: {
    DECODE_UINT;
    vl_obj_t v = vl_obj_cell_get(fastn[-ptrdiff_t(unum)]);
    if (VL_UNLIKELY(v == VL_OBJ_NULL)) {
        raise_unbound_local();
    }
    PUSH(v);
    DISPATCH();
}
entry_VL_BC_STORE_DEREF: {
    DECODE_UINT;
    vl_obj_cell_set(fastn[-ptrdiff_t(unum)], POP());
    DISPATCH();
}
entry_VL_BC_DELETE_DEREF: {
    DECODE_UINT;
    vl_obj_t cell = fastn[-ptrdiff_t(unum)];
    if (vl_obj_cell_get(cell) == VL_OBJ_NULL) {
        raise_unbound_local();
    }
    vl_obj_cell_set(cell, VL_OBJ_NULL);
    DISPATCH();
}

    // ---- names ----
entry_VL_BC_LOAD_NAME: {
    DECODE_QSTR;
    PUSH(vl_load_name(qst));
    DISPATCH();
}
entry_VL_BC_LOAD_GLOBAL: {
    DECODE_QSTR;
    PUSH(vl_load_global(qst));
    DISPATCH();
}
entry_VL_BC_STORE_NAME: {
    DECODE_QSTR;
    vl_store_name(qst, TOP());
    sp--;
    DISPATCH();
}
entry_VL_BC_STORE_GLOBAL: {
    DECODE_QSTR;
    vl_store_global(qst, TOP());
    sp--;
    DISPATCH();
}
entry_VL_BC_DELETE_NAME: {
    DECODE_QSTR;
    vl_delete_name(qst);
    DISPATCH();
}
entry_VL_BC_DELETE_GLOBAL: {
    DECODE_QSTR;
    vl_delete_global(qst);
    DISPATCH();
}
entry_VL_BC_LOAD_BUILD_CLASS:
    PUSH(vl_load_build_class());
    DISPATCH();

    // ---- attributes ----
entry_VL_BC_LOAD_ATTR: {
    DECODE_QSTR;
    vl_obj_t obj = TOP();
    vl_obj_t dest[2];
    if (is_plain_instance_attr(obj, qst) && vl_obj_instance_load_fast(obj, qst, dest)) {
        SET_TOP(dest[1] == VL_OBJ_NULL ? dest[0] : vl_obj_new_bound_meth(dest[0], dest[1]));
        DISPATCH();
    }
    SET_TOP(vl_load_attr(obj, qst));
    DISPATCH();
}
entry_VL_BC_LOAD_METHOD: {
    DECODE_QSTR;
    vl_obj_t obj = TOP();
    if (!is_plain_instance_attr(obj, qst) || !vl_obj_instance_load_fast(obj, qst, sp)) {
        vl_load_method(obj, qst, sp);
    }
    sp++;
    DISPATCH();
}
entry_VL_BC_LOAD_SUPER_METHOD: {
    // super, class, self -> method, self
    DECODE_QSTR;
    sp -= 2;
    vl_obj_t sup = vl_call_function_n_kw(sp[0], 2, 0, sp + 1);
    vl_load_method(sup, qst, sp);
    sp++;
    DISPATCH();
}
entry_VL_BC_STORE_ATTR: {
    DECODE_QSTR;
    vl_obj_t obj = sp[0];
    if (!is_plain_instance_attr(obj, qst) || !vl_obj_instance_store_fast(obj, qst, sp[-1])) {
        vl_store_attr(obj, qst, sp[-1]);
    }
    sp -= 2;
    DISPATCH();
}

    // ---- subscription ----
entry_VL_BC_LOAD_SUBSCR: {
    vl_obj_t index = POP();
    // A list or tuple indexed by a small integer within range: the item itself (anything
    // else, errors included, takes the type's subscript slot).
    if (vl_obj_is_small_int(index)) {
        if (vl_obj_t *item = small_index_slot(TOP(), index, true)) {
            SET_TOP(*item);
            DISPATCH();
        }
    }
    SET_TOP(vl_obj_subscr(TOP(), index, VL_OBJ_SENTINEL));
    DISPATCH();
}
entry_VL_BC_STORE_SUBSCR:
    // (A delete is a store of a null: the type's slot takes it.)
    if (vl_obj_is_small_int(sp[0]) && sp[-2] != VL_OBJ_NULL) {
        if (vl_obj_t *item = small_index_slot(sp[-1], sp[0], false)) {
            *item = sp[-2];
            sp -= 3;
            DISPATCH();
        }
    }
    vl_obj_subscr(sp[-1], sp[0], sp[-2]);
    sp -= 3;
    DISPATCH();

    // ---- stack ----
entry_VL_BC_DUP_TOP: {
    vl_obj_t v = TOP();
    PUSH(v);
    DISPATCH();
}
entry_VL_BC_DUP_TOP_TWO:
    sp += 2;
    sp[0] = sp[-2];
    sp[-1] = sp[-3];
    DISPATCH();
entry_VL_BC_POP_TOP:
    sp--;
    DISPATCH();
entry_VL_BC_ROT_TWO: {
    vl_obj_t v = sp[0];
    sp[0] = sp[-1];
    sp[-1] = v;
    DISPATCH();
}
entry_VL_BC_ROT_THREE: {
    vl_obj_t top = sp[0];
    sp[0] = sp[-1];
    sp[-1] = sp[-2];
    sp[-2] = top;
    DISPATCH();
}

    // ---- operators ----
entry_VL_BC_UNARY_OP_MULTI:
    SET_TOP(vl_unary_op(vl_unary_op_t(ip[-1] - VL_BC_UNARY_OP_MULTI), TOP()));
    DISPATCH();
entry_VL_BC_BINARY_OP_MULTI: {
    const vl_binary_op_t op = vl_binary_op_t(ip[-1] - VL_BC_BINARY_OP_MULTI);
    vl_obj_t rhs = POP();
    vl_obj_t lhs = TOP();
    if (vl_obj_is_small_int(lhs) && vl_obj_is_small_int(rhs)) {
        // The commonest cases inline; everything else in the runtime.
        const vl_int_t a = vl_obj_small_int_value(lhs);
        const vl_int_t b = vl_obj_small_int_value(rhs);
        switch (op) {
            case VL_BINARY_OP_ADD:
            case VL_BINARY_OP_INPLACE_ADD: {
                const vl_int_t r = a + b; // cannot overflow 32 bits
                if (vl_small_int_fits(r)) {
                    SET_TOP(vl_obj_new_small_int(r));
                    DISPATCH();
                }
                break;
            }
            case VL_BINARY_OP_SUBTRACT:
            case VL_BINARY_OP_INPLACE_SUBTRACT: {
                const vl_int_t r = a - b;
                if (vl_small_int_fits(r)) {
                    SET_TOP(vl_obj_new_small_int(r));
                    DISPATCH();
                }
                break;
            }
            case VL_BINARY_OP_AND:
            case VL_BINARY_OP_INPLACE_AND:
                SET_TOP(vl_obj_new_small_int(a & b));
                DISPATCH();
            case VL_BINARY_OP_OR:
            case VL_BINARY_OP_INPLACE_OR:
                SET_TOP(vl_obj_new_small_int(a | b));
                DISPATCH();
            case VL_BINARY_OP_XOR:
            case VL_BINARY_OP_INPLACE_XOR:
                SET_TOP(vl_obj_new_small_int(a ^ b));
                DISPATCH();
            case VL_BINARY_OP_MULTIPLY:
            case VL_BINARY_OP_INPLACE_MULTIPLY:
                if (!vl_mul_vl_int_t_overflow(a, b) && vl_small_int_fits(a * b)) {
                    SET_TOP(vl_obj_new_small_int(a * b));
                    DISPATCH();
                }
                break;
            case VL_BINARY_OP_MODULO:
            case VL_BINARY_OP_INPLACE_MODULO:
                if (b != 0) {
                    SET_TOP(vl_obj_new_small_int(vl_small_int_modulo(a, b)));
                    DISPATCH();
                }
                break;
            case VL_BINARY_OP_FLOOR_DIVIDE:
            case VL_BINARY_OP_INPLACE_FLOOR_DIVIDE:
                if (b != 0) {
                    const vl_int_t q = vl_small_int_floor_divide(a, b);
                    if (vl_small_int_fits(q)) {
                        SET_TOP(vl_obj_new_small_int(q));
                        DISPATCH();
                    }
                }
                break;
            case VL_BINARY_OP_LESS:
                SET_TOP(vl_obj_new_bool(a < b));
                DISPATCH();
            case VL_BINARY_OP_MORE:
                SET_TOP(vl_obj_new_bool(a > b));
                DISPATCH();
            case VL_BINARY_OP_LESS_EQUAL:
                SET_TOP(vl_obj_new_bool(a <= b));
                DISPATCH();
            case VL_BINARY_OP_MORE_EQUAL:
                SET_TOP(vl_obj_new_bool(a >= b));
                DISPATCH();
            case VL_BINARY_OP_EQUAL:
                SET_TOP(vl_obj_new_bool(a == b));
                DISPATCH();
            case VL_BINARY_OP_NOT_EQUAL:
                SET_TOP(vl_obj_new_bool(a != b));
                DISPATCH();
            default:
                break;
        }
    }
    SET_TOP(vl_binary_op(op, lhs, rhs));
    DISPATCH();
}

    // ---- building ----
entry_VL_BC_BUILD_TUPLE: {
    DECODE_UINT;
    sp -= ptrdiff_t(unum) - 1;
    SET_TOP(vl_obj_new_tuple(unum, sp));
    DISPATCH();
}
entry_VL_BC_BUILD_LIST: {
    DECODE_UINT;
    sp -= ptrdiff_t(unum) - 1;
    SET_TOP(vl_obj_new_list(unum, sp));
    DISPATCH();
}
entry_VL_BC_BUILD_MAP: {
    DECODE_UINT;
    PUSH(vl_obj_new_dict(unum));
    DISPATCH();
}
entry_VL_BC_BUILD_SET: {
    DECODE_UINT;
    sp -= ptrdiff_t(unum) - 1;
    SET_TOP(vl_obj_new_set(unum, sp));
    DISPATCH();
}
entry_VL_BC_STORE_MAP:
    // key TOS, value TOS1, dict TOS2 (for OrderedDict({...}) what the name gave)
    store_map(sp[-2], sp[0], sp[-1]);
    sp -= 2;
    DISPATCH();
entry_VL_BC_BUILD_SLICE: {
    DECODE_UINT;
    vl_obj_t step = vl_const_none;
    if (unum == 3) {
        step = POP();
    }
    vl_obj_t stop = POP();
    SET_TOP(vl_obj_new_slice(TOP(), stop, step));
    DISPATCH();
}
entry_VL_BC_STORE_COMP: {
    DECODE_UINT;
    vl_obj_t coll = sp[-ptrdiff_t(unum >> 2)];
    switch (unum & 3) {
        case VL_BC_STORE_COMP_LIST:
            vl_obj_list_append(coll, sp[0]);
            sp--;
            break;
        case VL_BC_STORE_COMP_DICT:
            vl_obj_dict_store(coll, sp[0], sp[-1]);
            sp -= 2;
            break;
        default:
            vl_obj_set_store(coll, sp[0]);
            sp--;
            break;
    }
    DISPATCH();
}

    // ---- unpacking ----
entry_VL_BC_UNPACK_SEQUENCE: {
    DECODE_UINT;
    vl_obj_t seq = TOP();
    vl_unpack_sequence(seq, unum, sp);
    sp += ptrdiff_t(unum) - 1;
    DISPATCH();
}
entry_VL_BC_UNPACK_EX: {
    DECODE_UINT;
    vl_obj_t seq = TOP();
    vl_unpack_ex(seq, unum, sp);
    sp += ptrdiff_t((unum & 0xff) + ((unum >> 8) & 0xff));
    DISPATCH();
}

    // ---- functions ----
entry_VL_BC_MAKE_FUNCTION: {
    DECODE_UINT;
    PUSH(vl_obj_new_fun_from_raw_code(fun->child_table[unum], context, nullptr));
    DISPATCH();
}
entry_VL_BC_MAKE_FUNCTION_DEFARGS: {
    DECODE_UINT;
    sp--;
    SET_TOP(vl_obj_new_fun_from_raw_code(fun->child_table[unum], context, sp));
    DISPATCH();
}
entry_VL_BC_MAKE_CLOSURE: {
    DECODE_UINT;
    size_t n_closed = *ip++;
    sp -= ptrdiff_t(n_closed) - 1;
    SET_TOP(vl_obj_new_closure_from_raw_code(fun->child_table[unum], context, nullptr, n_closed, sp));
    DISPATCH();
}
entry_VL_BC_MAKE_CLOSURE_DEFARGS: {
    DECODE_UINT;
    size_t n_closed = *ip++;
    sp -= ptrdiff_t(n_closed) + 1;
    SET_TOP(vl_obj_new_closure_from_raw_code(fun->child_table[unum], context, sp, n_closed, sp + 2));
    DISPATCH();
}

    // ---- calls ----
entry_VL_BC_CALL_FUNCTION: {
    DECODE_UINT;
    const size_t n_pos = unum & 0xff;
    const size_t n_kw = (unum >> 8) & 0xff;
    sp -= n_pos + 2 * n_kw;
    SET_TOP(call_n_kw(*sp, n_pos, n_kw, sp + 1));
    DISPATCH();
}
entry_VL_BC_CALL_FUNCTION_VAR_KW: {
    DECODE_UINT;
    sp -= (unum & 0xff) + 2 * ((unum >> 8) & 0xff) + 1;
    SET_TOP(vl_call_method_n_kw_var(false, unum, sp));
    DISPATCH();
}
entry_VL_BC_CALL_METHOD: {
    DECODE_UINT;
    const size_t n_pos = unum & 0xff;
    const size_t n_kw = (unum >> 8) & 0xff;
    sp -= n_pos + 2 * n_kw + 1;
    // (function, self) or (function, null) below the arguments.
    if (sp[1] == VL_OBJ_NULL) {
        SET_TOP(call_n_kw(sp[0], n_pos, n_kw, sp + 2));
    } else {
        SET_TOP(call_n_kw(sp[0], n_pos + 1, n_kw, sp + 1));
    }
    DISPATCH_WITH_PEND_CHECK();
}
entry_VL_BC_CALL_METHOD_VAR_KW: {
    DECODE_UINT;
    sp -= (unum & 0xff) + 2 * ((unum >> 8) & 0xff) + 2;
    SET_TOP(vl_call_method_n_kw_var(true, unum, sp));
    DISPATCH();
}

    // ---- jumps ----
entry_VL_BC_JUMP: {
    DECODE_SLABEL;
    ip += slab;
    DISPATCH_WITH_PEND_CHECK();
}
entry_VL_BC_POP_JUMP_IF_TRUE: {
    DECODE_SLABEL;
    if (is_true(POP())) {
        ip += slab;
    }
    DISPATCH_WITH_PEND_CHECK();
}
entry_VL_BC_POP_JUMP_IF_FALSE: {
    DECODE_SLABEL;
    if (!is_true(POP())) {
        ip += slab;
    }
    DISPATCH_WITH_PEND_CHECK();
}
entry_VL_BC_JUMP_IF_TRUE_OR_POP: {
    DECODE_ULABEL;
    if (is_true(TOP())) {
        ip += ulab;
    } else {
        sp--;
    }
    DISPATCH_WITH_PEND_CHECK();
}
entry_VL_BC_JUMP_IF_FALSE_OR_POP: {
    DECODE_ULABEL;
    if (!is_true(TOP())) {
        ip += ulab;
    } else {
        sp--;
    }
    DISPATCH_WITH_PEND_CHECK();
}

    // ---- exception blocks ----
entry_VL_BC_SETUP_WITH: {
    DECODE_ULABEL;
    vl_obj_t obj = TOP();
    vl_load_method(obj, VL_QSTR___exit__, sp);
    vl_load_method(obj, VL_QSTR___enter__, sp + 2);
    vl_obj_t ret = vl_call_method_n_kw(0, 0, sp + 2);
    sp++;
    vl_exc_stack_t *exc_sp = EXC_SP_GET() + 1;
    exc_sp->handler = ip + ulab;
    exc_sp->val_sp = reinterpret_cast<uintptr_t>(sp) | VL_EXC_STACK_FINALLY;
    exc_sp->prev_exc = VL_OBJ_NULL;
    SYNC_EXC_SP();
    PUSH(ret);
    DISPATCH();
}
entry_VL_BC_SETUP_EXCEPT:
entry_VL_BC_SETUP_FINALLY: {
    const bool is_finally = ip[-1] == VL_BC_SETUP_FINALLY;
    DECODE_ULABEL;
    vl_exc_stack_t *exc_sp = EXC_SP_GET() + 1;
    exc_sp->handler = ip + ulab;
    exc_sp->val_sp = reinterpret_cast<uintptr_t>(sp) | (is_finally ? VL_EXC_STACK_FINALLY : 0);
    exc_sp->prev_exc = VL_OBJ_NULL;
    SYNC_EXC_SP();
    DISPATCH();
}
entry_VL_BC_POP_EXCEPT_JUMP: {
    DECODE_ULABEL;
    code_state->exc_sp_idx--;
    ip += ulab;
    DISPATCH_WITH_PEND_CHECK();
}
entry_VL_BC_END_FINALLY: {
    code_state->exc_sp_idx--;
    vl_obj_t v = TOP();
    if (v == vl_const_none) {
        sp--;
        DISPATCH();
    }
    if (vl_obj_is_small_int(v)) {
        if (vl_obj_small_int_value(v) >= 0) {
            goto unwind_jump_resume;
        }
        sp--; // the return value is now TOS
        goto unwind_return;
    }
    nlr_raise(v);
}
entry_VL_BC_WITH_CLEANUP: {
    vl_obj_t v = TOP();
    if (v == vl_const_none) {
        vl_obj_t args[5] = {sp[-2], sp[-1], vl_const_none, vl_const_none, vl_const_none};
        vl_call_method_n_kw(3, 0, args);
        sp -= 2;
        SET_TOP(vl_const_none);
    } else if (vl_obj_is_small_int(v)) {
        vl_obj_t args[5] = {sp[-3], sp[-2], vl_const_none, vl_const_none, vl_const_none};
        vl_call_method_n_kw(3, 0, args);
        sp[-3] = sp[-1];
        sp[-2] = sp[0];
        sp -= 2;
    } else {
        vl_obj_t args[5] = {sp[-2], sp[-1], vl_obj_from_ptr(vl_obj_get_type(v)), v, vl_const_none};
        vl_obj_t r = vl_call_method_n_kw(3, 0, args);
        sp -= 2;
        if (vl_obj_is_true(r)) {
            SET_TOP(vl_const_none);
        } else {
            SET_TOP(v);
        }
    }
    DISPATCH();
}
entry_VL_BC_UNWIND_JUMP: {
    DECODE_SLABEL;
    const uint8_t count = *ip++;
    PUSH(vl_obj_t(reinterpret_cast<uintptr_t>(ip + slab)));
    PUSH(vl_obj_new_small_int(count));
}
unwind_jump_resume:
    // TOS: the remaining count, below it the destination.
    unwind_count = vl_uint_t(vl_obj_small_int_value(POP()));
    while (unwind_count & 0x7f) {
        unwind_count--;
        vl_obj_t dest = TOP();
        vl_exc_stack_t *exc_sp = EXC_SP_GET();
        vl_obj_t *entry_sp = vl_exc_stack_sp(exc_sp);
        if (vl_exc_stack_is_finally(exc_sp) && exc_sp->handler > code_state->ip) {
            // Run the finally clause first; its END_FINALLY resumes the jump.
            sp = entry_sp;
            PUSH(dest);
            PUSH(vl_obj_new_small_int(vl_int_t(unwind_count)));
            ip = exc_sp->handler;
            DISPATCH();
        }
        // Leaving an except entry, or a finally clause already running: drop what it
        // had pending.
        sp = entry_sp;
        PUSH(dest);
        code_state->exc_sp_idx--;
    }
    ip = reinterpret_cast<const uint8_t *>(uintptr_t(POP()));
    if (unwind_count & VL_BC_UNWIND_JUMP_FOR_LOOP) {
        sp -= 4;
    }
    DISPATCH_WITH_PEND_CHECK();

    // ---- iteration ----
entry_VL_BC_GET_ITER:
    SET_TOP(vl_getiter(TOP(), nullptr));
    DISPATCH();
entry_VL_BC_GET_ITER_STACK: {
    vl_obj_t obj = TOP();
    vl_obj_iter_buf_t *iter_buf = reinterpret_cast<vl_obj_iter_buf_t *>(sp);
    sp += 3;
    vl_obj_t it = vl_getiter(obj, iter_buf);
    if (it != vl_obj_from_ptr(iter_buf)) {
        // A separate iterator object: the lowest slot (where an iterator built in the
        // slots has its type) is null, the next one holds the object.
        sp[-3] = VL_OBJ_NULL;
        sp[-2] = it;
    }
    DISPATCH();
}
entry_VL_BC_FOR_ITER: {
    DECODE_ULABEL;
    code_state->sp = sp;
    vl_obj_t it = sp[-3] == VL_OBJ_NULL ? sp[-2] : vl_obj_from_ptr(&sp[-3]);
    vl_obj_t value;
    // An object that is its own iterator (built in the slots, a generator, ...): its
    // iternext directly, as vl_iternext_allow_raise would call it.
    const vl_obj_type_t *it_type = vl_obj_is_obj(it) ? vl_obj_to_ptr<const vl_obj_base_t>(it)->type : nullptr;
    if (it_type != nullptr && vl_type_iter_kind(it_type) == VL_TYPE_ITER_SELF && VL_OBJ_TYPE_HAS_SLOT(it_type, iter)) {
        VL_STATE_THREAD(stop_iteration_arg) = VL_OBJ_NULL;
        value = VL_OBJ_TYPE_GET_SLOT_AS(it_type, iter, iternext)(it);
    } else {
        value = vl_iternext_allow_raise(it);
    }
    if (value == VL_OBJ_NULL) {
        sp -= 4;
        ip += ulab;
    } else {
        PUSH(value);
    }
    DISPATCH();
}

    // ---- imports ----
entry_VL_BC_IMPORT_NAME: {
    DECODE_QSTR;
    vl_obj_t fromlist = POP();
    SET_TOP(vl_import_name(qst, fromlist, TOP()));
    DISPATCH();
}
entry_VL_BC_IMPORT_FROM: {
    DECODE_QSTR;
    vl_obj_t v = vl_import_from(TOP(), qst);
    PUSH(v);
    DISPATCH();
}
entry_VL_BC_IMPORT_STAR:
    vl_import_all(POP());
    DISPATCH();

    // ---- raising ----
entry_VL_BC_RAISE_OBJ: {
    vl_obj_t exc = vl_make_raise_obj(TOP());
    set_context(exc, active_exception(exc_stack, EXC_SP_GET()));
    nlr_raise(exc);
}
entry_VL_BC_RAISE_FROM: {
    vl_obj_t cause = POP();
    vl_obj_t exc = vl_make_raise_obj(TOP());
    set_context(exc, active_exception(exc_stack, EXC_SP_GET()));
    set_cause(exc, cause);
    nlr_raise(exc);
}
entry_VL_BC_RAISE_LAST: {
    vl_obj_t exc = active_exception(exc_stack, EXC_SP_GET());
    if (exc == VL_OBJ_NULL) {
        vl_raise_RuntimeError(VL_ERROR_TEXT("no active exception to reraise"));
    }
    nlr_raise(exc);
}

    // ---- return and generators ----
entry_VL_BC_RETURN_VALUE:
unwind_return:
    // TOS is the return value.
    while (code_state->exc_sp_idx > 0) {
        vl_exc_stack_t *exc_sp = EXC_SP_GET();
        vl_obj_t *entry_sp = vl_exc_stack_sp(exc_sp);
        if (vl_exc_stack_is_finally(exc_sp) && exc_sp->handler > code_state->ip) {
            // The finally clause runs first; its END_FINALLY resumes the return.
            vl_obj_t value = TOP();
            sp = entry_sp;
            PUSH(value);
            PUSH(vl_obj_new_small_int(-1));
            ip = exc_sp->handler;
            DISPATCH();
        }
        vl_obj_t value = TOP();
        sp = entry_sp;
        PUSH(value);
        code_state->exc_sp_idx--;
    }
    code_state->sp = sp;
    return VL_VM_RETURN_NORMAL;

entry_VL_BC_YIELD_VALUE:
    code_state->ip = ip;
    code_state->sp = sp;
    return VL_VM_RETURN_YIELD;

entry_VL_BC_YIELD_FROM: {
    vl_obj_t t_exc = throw_val;
    throw_val = VL_OBJ_NULL;
    vl_obj_t send_value = POP();
    code_state->sp = sp;
    vl_obj_t ret_value;
    vl_vm_return_kind_t kind =
        vl_resume(TOP(), t_exc != VL_OBJ_NULL ? VL_OBJ_NULL : send_value, t_exc, &ret_value);
    if (kind == VL_VM_RETURN_YIELD) {
        // Run the YIELD_FROM again on resumption (code_state->ip names it).
        PUSH(ret_value);
        code_state->sp = sp;
        return VL_VM_RETURN_YIELD;
    }
    if (kind == VL_VM_RETURN_NORMAL) {
        SET_TOP(ret_value);
        if (t_exc != VL_OBJ_NULL && vl_obj_exception_match(t_exc, &vl_type_GeneratorExit)) {
            nlr_raise(t_exc);
        }
        DISPATCH();
    }
    nlr_raise(ret_value);
}

entry_default: {
    // Not an instruction: end the run without a traceback entry.
    return RUN_UNKNOWN_OPCODE;
}

#undef PUSH
#undef POP
#undef TOP
#undef SET_TOP
#undef DECODE_UINT
#undef DECODE_QSTR
#undef DECODE_ULABEL
#undef DECODE_SLABEL
#undef DISPATCH
#undef DISPATCH_WITH_PEND_CHECK
#undef EXC_SP_GET
#undef SYNC_EXC_SP
}

} // namespace

namespace {

// An exception arrived from the instruction at code_state->ip: true when the frame goes
// on (a handler entry of its own takes it, or a for loop or delegation ends), false when
// it is stored in state[0] to leave the frame. Out of line, so that the frame of
// vl_execute_bytecode (on the native stack for every level of Python calls) holds little
// more than the handler record.
VL_NOINLINE bool catch_exception(vl_code_state_t *code_state, vl_obj_t exc) {
    vl_exc_stack_t *const exc_stack = vl_code_state_exc_stack(code_state);
    const uint8_t *ip = code_state->ip;
    const uint8_t op = *ip;
    if (op == VL_BC_FOR_ITER && is_stop_iteration(exc)) {
        // The loop is over.
        const uint8_t *p = ip + 1;
        size_t ulab = vl_bc_decode_ulabel(&p);
        code_state->ip = p + ulab;
        code_state->sp -= 4;
        return true;
    }
    if (op == VL_BC_YIELD_FROM && is_stop_iteration(exc)) {
        // The delegation is over: its value replaces the sub-iterator.
        vl_obj_t v = vl_obj_exception_get_value(exc);
        *code_state->sp = v;
        code_state->ip = ip + 1;
        return true;
    }
    if (op != VL_BC_END_FINALLY && op != VL_BC_RAISE_LAST) {
        add_traceback(code_state, ip, exc);
    }
    vl_exc_stack_t *exc_sp = exc_stack + code_state->exc_sp_idx - 1;
    while (exc_sp >= exc_stack && exc_sp->handler <= ip) {
        exc_sp--;
    }
    if (exc_sp >= exc_stack) {
        set_context(exc, active_exception(exc_stack, exc_sp));
        exc_sp->prev_exc = exc;
        vl_obj_t *sp = vl_exc_stack_sp(exc_sp);
        *++sp = exc;
        code_state->sp = sp;
        code_state->ip = exc_sp->handler;
        code_state->exc_sp_idx = uint16_t(exc_sp - exc_stack + 1);
        return true;
    }
    code_state->exc_sp_idx = 0;
    code_state->state[0] = exc;
    return false;
}

} // namespace

vl_vm_return_kind_t vl_execute_bytecode(vl_code_state_t *code_state, vl_obj_t inject_exc_in) {
    // Written after the handler is installed and read after a jump: volatile.
    volatile vl_obj_t inject_exc = inject_exc_in;
    for (;;) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            vl_obj_t inject = inject_exc;
            inject_exc = VL_OBJ_NULL;
            const int kind = run_frame(code_state, inject);
            nlr_pop();
            if (kind == VL_VM_RETURN_NORMAL) {
                background_callback_run_all();
            } else if (VL_UNLIKELY(kind == RUN_UNKNOWN_OPCODE)) {
                code_state->state[0] =
                    vl_obj_new_exception_msg(&vl_type_NotImplementedError, VL_ERROR_TEXT("opcode"));
                return VL_VM_RETURN_EXCEPTION;
            }
            return vl_vm_return_kind_t(kind);
        }
        if (!catch_exception(code_state, vl_obj_from_ptr(nlr.ret_val))) {
            return VL_VM_RETURN_EXCEPTION;
        }
    }
}
