// Generators and coroutines: the generator-function types, the generator object holding a
// whole frame on the heap, resumption with a sent value or a thrown exception, send,
// throw, close, pend_throw and __await__.
#include <cstring>

#include "py/argcheck.h"
#include "py/bc.h"
#include "py/misc.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objtype.h"
#include "py/runtime_ops.h"
#include "py/vlstate.h"

namespace {

// The generator object: the header, then the frame (code state, state words, handler
// entries) in the same heap block.
struct gen_instance_t {
    vl_obj_base_t base;
    // None: nothing pending and not running; null: running; otherwise an exception to
    // throw at the next resumption.
    vl_obj_t pend_exc;
};

inline vl_code_state_t *gen_code_state(vl_obj_t self) {
    return reinterpret_cast<vl_code_state_t *>(vl_obj_to_ptr<gen_instance_t>(self) + 1);
}
inline gen_instance_t *gen_self(vl_obj_t self) {
    return vl_obj_to_ptr<gen_instance_t>(self);
}

bool is_gen_instance(vl_obj_t o) {
    return vl_obj_is_type(o, &vl_type_gen_instance) || vl_obj_is_type(o, &vl_type_coro_instance);
}

// ---- Generator functions -----------------------------------------------------------------

vl_obj_t gen_wrap_call(vl_obj_t self_in, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_obj_fun_bc_t *fun = vl_obj_to_ptr<vl_obj_fun_bc_t>(self_in);
    vl_bytecode_sig_t sig;
    vl_bc_decode_sig(fun->bytecode, &sig);
    const size_t n_state = sig.n_state;
    const size_t frame_bytes = vl_size_add(
        sizeof(vl_code_state_t),
        vl_size_add(vl_size_mul(n_state, sizeof(vl_obj_t)), vl_size_mul(sig.n_exc_stack, sizeof(vl_exc_stack_t))));
    const vl_obj_type_t *type = fun->base.type == &vl_type_coro_wrap ? &vl_type_coro_instance : &vl_type_gen_instance;
    gen_instance_t *o =
        static_cast<gen_instance_t *>(vl_obj_malloc_helper(vl_size_add(sizeof(gen_instance_t), frame_bytes), type));
    o->pend_exc = vl_const_none;
    vl_obj_t gen = vl_obj_from_ptr(o);
    vl_code_state_t *cs = gen_code_state(gen);
    cs->fun_bc = fun;
    cs->n_state = uint16_t(n_state);
    cs->old_globals = nullptr;
    // Argument errors are raised here, at the call.
    vl_setup_code_state(cs, n_args, n_kw, args);
    return gen;
}

void gen_wrap_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    (void)kind;
    vl_printf(print, "<function %q at %p>", vl_obj_fun_get_name(self_in), vl_obj_to_ptr(self_in));
}

vl_obj_t generator_wrap(vl_obj_t fun_bc, bool is_async) {
    // The compiler's function object itself becomes the generator function.
    vl_obj_to_ptr<vl_obj_fun_bc_t>(fun_bc)->base.type = is_async ? &vl_type_coro_wrap : &vl_type_gen_wrap;
    return fun_bc;
}

} // namespace

VL_DEFINE_CONST_OBJ_TYPE(vl_type_gen_wrap, VL_QSTR_generator, VL_TYPE_FLAG_METHOD_BINDING,
    call, gen_wrap_call,
    print, gen_wrap_print,
    attr, vl_obj_fun_bc_attr);
VL_DEFINE_CONST_OBJ_TYPE(vl_type_coro_wrap, VL_QSTR_coroutine, VL_TYPE_FLAG_METHOD_BINDING,
    call, gen_wrap_call,
    print, gen_wrap_print,
    attr, vl_obj_fun_bc_attr);

// ---- Resumption ----------------------------------------------------------------------------

namespace {

// close() throws this object into the generator: one per interpreter instance, on the heap
// and reached from the interpreter state, so that the tracebacks and context it gains
// inside the generator are seen by the collector.
vl_obj_exception_t *generator_exit_obj() {
    vl_obj_exception_t *e = VL_STATE_VM(vl_generator_exit_exception);
    if (e == nullptr) {
        e = vl_obj_malloc(vl_obj_exception_t, &vl_type_GeneratorExit);
        vl_obj_exception_initialize0(e, &vl_type_GeneratorExit);
        VL_STATE_VM(vl_generator_exit_exception) = e;
    }
    return e;
}

} // namespace

namespace {
// Generator frames live on the heap, so a chain of resumptions (yield from, a generator
// driving another) is bounded only by the native stack: the check keeps this much more
// room than the general one, so that the RuntimeError and its traceback can still be made.
constexpr size_t RESUME_STACK_MARGIN = 2048 * (sizeof(void *) / 4);

// What a jump out of the interpreter (which returns exceptions as a return kind, so this
// is only a fault while catching) must undo: the globals, and the running mark, leaving
// the generator finished.
struct resume_unwind_t {
    nlr_jump_callback_node_t node; // first: the callback receives its address
    vl_obj_t self;
    vl_obj_dict_t *caller_globals;
};

void resume_unwind(nlr_jump_callback_node_t *node) {
    resume_unwind_t *u = reinterpret_cast<resume_unwind_t *>(node);
    vl_globals_set(u->caller_globals);
    gen_code_state(u->self)->ip = nullptr;
    gen_self(u->self)->pend_exc = vl_const_none;
}

} // namespace

vl_vm_return_kind_t vl_obj_gen_resume(vl_obj_t self_in, vl_obj_t send_value, vl_obj_t throw_value, vl_obj_t *ret_val) {
    // The general native-stack check with the larger margin (which implies the general one).
    const size_t limit = VL_STATE_THREAD(stack_limit);
    if (limit != 0 && vl_stack_usage() + RESUME_STACK_MARGIN >= limit) {
        vl_raise_recursion_depth();
    }
    gen_instance_t *self = gen_self(self_in);
    vl_code_state_t *cs = gen_code_state(self_in);
    if (cs->ip == nullptr) {
        *ret_val = vl_const_none;
        return VL_VM_RETURN_NORMAL;
    }
    if (self->pend_exc == VL_OBJ_NULL) {
        vl_raise_ValueError(VL_ERROR_TEXT("generator already executing"));
    }
    vl_obj_t inject = self->pend_exc != vl_const_none ? self->pend_exc : throw_value;
    const bool started = cs->sp != &cs->state[0] - 1;
    if (!started) {
        if (send_value != VL_OBJ_NULL && send_value != vl_const_none && inject == VL_OBJ_NULL) {
            vl_raise_TypeError(VL_ERROR_TEXT("can't send non-None value to a just-started generator"));
        }
    } else {
        // The suspended yield's result.
        *cs->sp = send_value != VL_OBJ_NULL ? send_value : vl_const_none;
    }
    if (inject != VL_OBJ_NULL) {
        // A thrown exception type becomes an instance of it.
        inject = vl_make_raise_obj(inject);
    }
    self->pend_exc = VL_OBJ_NULL;
    vl_obj_dict_t *const caller_globals = vl_globals_get();
    cs->old_globals = caller_globals;
    vl_globals_set(vl_bc_fun_globals(cs->fun_bc));
    resume_unwind_t unwind;
    unwind.self = self_in;
    unwind.caller_globals = caller_globals;
    nlr_push_jump_callback(&unwind.node, resume_unwind);
    const vl_vm_return_kind_t kind = vl_execute_bytecode(cs, inject);
    nlr_pop_jump_callback(false);
    cs = gen_code_state(self_in);
    vl_globals_set(cs->old_globals);
    gen_self(self_in)->pend_exc = vl_const_none;
    switch (kind) {
        case VL_VM_RETURN_YIELD:
            *ret_val = *cs->sp;
            *cs->sp = vl_const_none;
            return VL_VM_RETURN_YIELD;
        case VL_VM_RETURN_NORMAL:
            *ret_val = *cs->sp;
            cs->ip = nullptr;
            return VL_VM_RETURN_NORMAL;
        default: {
            vl_obj_t exc = cs->state[0];
            cs->ip = nullptr;
            if (vl_obj_exception_match(exc, &vl_type_StopIteration)) {
                exc = vl_obj_new_exception_msg(&vl_type_RuntimeError, VL_ERROR_TEXT("generator raised StopIteration"));
            }
            *ret_val = exc;
            return VL_VM_RETURN_EXCEPTION;
        }
    }
}

namespace {

vl_obj_t gen_resume_and_raise(vl_obj_t self, vl_obj_t send_value, vl_obj_t throw_value, bool raise_stop_iteration) {
    vl_obj_t ret;
    switch (vl_obj_gen_resume(self, send_value, throw_value, &ret)) {
        case VL_VM_RETURN_YIELD:
            return ret;
        case VL_VM_RETURN_EXCEPTION:
            nlr_raise(ret);
        default:
            break;
    }
    vl_obj_t value = ret == vl_const_none ? VL_OBJ_NULL : ret;
    if (raise_stop_iteration) {
        vl_raise_StopIteration(value);
    }
    VL_STATE_THREAD(stop_iteration_arg) = value;
    return VL_OBJ_NULL;
}

vl_obj_t gen_instance_iternext(vl_obj_t self) {
    return gen_resume_and_raise(self, vl_const_none, VL_OBJ_NULL, false);
}

vl_obj_t gen_instance_send(vl_obj_t self, vl_obj_t value) {
    return gen_resume_and_raise(self, value, VL_OBJ_NULL, true);
}
VL_DEFINE_CONST_FUN_OBJ_2(gen_instance_send_obj, gen_instance_send);

// throw(type[, value[, traceback]]): the traceback is ignored.
vl_obj_t gen_instance_throw(size_t n_args, const vl_obj_t *args) {
    vl_obj_t exc = args[1];
    if (n_args > 2 && args[2] != vl_const_none) {
        exc = args[2];
    }
    return gen_resume_and_raise(args[0], vl_const_none, exc, true);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(gen_instance_throw_obj, 2, 4, gen_instance_throw);

vl_obj_t gen_instance_close(vl_obj_t self) {
    vl_obj_exception_t *ge = generator_exit_obj();
    vl_obj_exception_initialize0(ge, &vl_type_GeneratorExit);
    vl_obj_t ret;
    switch (vl_obj_gen_resume(self, vl_const_none, vl_obj_from_ptr(ge), &ret)) {
        case VL_VM_RETURN_YIELD:
            vl_raise_RuntimeError(VL_ERROR_TEXT("generator ignored GeneratorExit"));
        case VL_VM_RETURN_EXCEPTION:
            if (vl_obj_exception_match(ret, &vl_type_GeneratorExit)) {
                return vl_const_none;
            }
            nlr_raise(ret);
        default:
            return vl_const_none;
    }
}
VL_DEFINE_CONST_FUN_OBJ_1(gen_instance_close_obj, gen_instance_close);

vl_obj_t gen_instance_pend_throw(vl_obj_t self_in, vl_obj_t exc) {
    gen_instance_t *self = gen_self(self_in);
    if (self->pend_exc == VL_OBJ_NULL) {
        vl_raise_ValueError(VL_ERROR_TEXT("generator already executing"));
    }
    vl_obj_t prev = self->pend_exc;
    self->pend_exc = exc;
    return prev;
}
VL_DEFINE_CONST_FUN_OBJ_2(gen_instance_pend_throw_obj, gen_instance_pend_throw);

vl_obj_t coro_instance_await(vl_obj_t self) {
    return self;
}
VL_DEFINE_CONST_FUN_OBJ_1(coro_instance_await_obj, coro_instance_await);

void gen_instance_print(const vl_print_t *print, vl_obj_t self, vl_print_kind_t kind) {
    (void)kind;
    const bool coro = vl_obj_is_type(self, &vl_type_coro_instance);
    vl_obj_t fun = vl_obj_from_ptr(gen_code_state(self)->fun_bc);
    if (coro) {
        vl_printf(print, "<coroutine object '%q' at %p>", vl_obj_fun_get_name(fun), vl_obj_to_ptr(self));
    } else {
        vl_printf(print, "<generator object '%q' at %p>", vl_obj_fun_get_name(fun), vl_obj_to_ptr(self));
    }
}

const vl_rom_map_elem_t gen_instance_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_close), VL_ROM_PTR(&gen_instance_close_obj)},
    {VL_ROM_QSTR(VL_QSTR_send), VL_ROM_PTR(&gen_instance_send_obj)},
    {VL_ROM_QSTR(VL_QSTR_throw), VL_ROM_PTR(&gen_instance_throw_obj)},
    {VL_ROM_QSTR(VL_QSTR_pend_throw), VL_ROM_PTR(&gen_instance_pend_throw_obj)},
};
VL_DEFINE_CONST_DICT(gen_instance_locals_dict, gen_instance_locals_table);

const vl_rom_map_elem_t coro_instance_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_close), VL_ROM_PTR(&gen_instance_close_obj)},
    {VL_ROM_QSTR(VL_QSTR_send), VL_ROM_PTR(&gen_instance_send_obj)},
    {VL_ROM_QSTR(VL_QSTR_throw), VL_ROM_PTR(&gen_instance_throw_obj)},
    {VL_ROM_QSTR(VL_QSTR_pend_throw), VL_ROM_PTR(&gen_instance_pend_throw_obj)},
    {VL_ROM_QSTR(VL_QSTR___await__), VL_ROM_PTR(&coro_instance_await_obj)},
};
VL_DEFINE_CONST_DICT(coro_instance_locals_dict, coro_instance_locals_table);

bool generator_resume_hook(vl_obj_t self_in, vl_obj_t send_value, vl_obj_t throw_value, vl_obj_t *ret_val,
                           vl_vm_return_kind_t *kind) {
    if (!is_gen_instance(self_in)) {
        return false;
    }
    *kind = vl_obj_gen_resume(self_in, send_value, throw_value, ret_val);
    return true;
}

} // namespace

VL_DEFINE_CONST_OBJ_TYPE(vl_type_gen_instance, VL_QSTR_generator, VL_TYPE_ITER_SELF,
    print, gen_instance_print,
    iter, gen_instance_iternext,
    locals_dict, &gen_instance_locals_dict);
VL_DEFINE_CONST_OBJ_TYPE(vl_type_coro_instance, VL_QSTR_coroutine, VL_TYPE_ITER_SELF,
    print, gen_instance_print,
    iter, gen_instance_iternext,
    locals_dict, &coro_instance_locals_dict);

void vl_generator_init() {
    vl_set_generator_wrap(generator_wrap);
    vl_set_generator_resume(generator_resume_hook);
    VL_STATE_VM(vl_generator_exit_exception) = nullptr;
}
