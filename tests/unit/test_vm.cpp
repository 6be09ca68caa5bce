// The bytecode interpreter on hand-assembled code: arithmetic and loops, argument binding,
// exceptions and handlers, finally/with/unwind continuations, closures, pending events.
#include "test_vm_support.h"

#include "py/objint.h"

namespace {

// Each test gets its own interpreter, because vm is built with the fixture object. Hand-assembled
// code names things by index into table, not by qstr: a LOAD_GLOBAL operand of 8 means ValueError
// and 1 means f, so moving an entry changes what the bytecode below refers to.
struct VmTest : ::testing::Test {
    VmFixture vm;
    qstr q_file = 0, q_f = 0, q_a = 0, q_b = 0, q_c = 0, q_k = 0, q_x = 0, q_star = VL_QSTR__star_;
    // String table: 0 file, 1 f, 2 a, 3 b, 4 c, 5 k, 6 x, 7 *, 8 ValueError, 9 TypeError
    qstr table[10];
    vl_module_context_t *ctx = nullptr;

    // Interning relies on the vl_init call in vm's constructor, which has run by now. make_context
    // copies the table, so ctx does not depend on the array afterwards.
    void SetUp() override {
        q_file = qstr_from_str("test.py");
        q_f = qstr_from_str("f");
        q_a = qstr_from_str("a");
        q_b = qstr_from_str("b");
        q_c = qstr_from_str("c");
        q_k = qstr_from_str("k");
        q_x = qstr_from_str("x");
        qstr t[10] = {q_file, q_f, q_a, q_b, q_c, q_k, q_x, q_star, VL_QSTR_ValueError, VL_QSTR_TypeError};
        memcpy(table, t, sizeof(t));
        ctx = make_context(table, 10);
        // The fixture object is outside the interpreter's heap and off the test's stack, so ctx
        // also goes into heap_roots to stay reachable, with its globals and string table, if a
        // collection runs during a test.
        heap_roots[0] = ctx;
    }

    // Lays the arguments out in the order the call convention wants: positionals first, then name
    // and value alternating. Args {1} with kws {'a', 2} become [1, 'a', 2] with one positional and
    // one keyword pair. Both lists together may hold at most 16 values, and kws needs an even
    // count.
    vl_obj_t call(vl_obj_t fun, std::initializer_list<vl_obj_t> args, std::initializer_list<vl_obj_t> kws = {}) {
        vl_obj_t a[16];
        size_t n = 0;
        for (vl_obj_t o : args) {
            a[n++] = o;
        }
        for (vl_obj_t o : kws) {
            a[n++] = o;
        }
        return vl_call_function_n_kw(fun, args.size(), kws.size() / 2, a);
    }
    // The call's result, or the text of what it raised ("!TypeError: ...").
    std::string run(vl_obj_t fun, std::initializer_list<vl_obj_t> args, std::initializer_list<vl_obj_t> kws = {}) {
        // Stays null if the call raises, so it is printed only after exc has been found null.
        // Results are printed as repr, and the leading "!" keeps an error apart from a returned
        // value.
        vl_obj_t result = VL_OBJ_NULL;
        vl_obj_t exc = catch_raise([&] { result = call(fun, args, kws); });
        if (exc != VL_OBJ_NULL) {
            return "!" + exc_text(exc);
        }
        vstr_t vstr;
        vl_print_t print;
        vstr_init_print(&vstr, 16, &print);
        vl_obj_print_helper(&print, result, PRINT_REPR);
        std::string s(vstr.buf, vstr.len);
        vstr_clear(&vstr);
        return s;
    }
};

// The value must lie in the small integer range; the tests reach bigger numbers by arithmetic in
// the bytecode.
vl_obj_t I(vl_int_t v) {
    return vl_obj_new_small_int(v);
}

TEST_F(VmTest, ArithmeticAndOverflowIntoBigIntegers) {
    // f(a, b): return a + b * 2
    Asm a;
    // Two positional parameters and no defaults; name index 1 is f, and parameter indices 2 and 3
    // are a and b, bound to slots 0 and 1.
    a.prelude(4, 0, 0, 2, 0, 0, 1, {2, 3});
    a.load_fast(0);
    a.load_fast(1);
    a.small_int(2);
    a.binop(VL_BINARY_OP_MULTIPLY);
    a.binop(VL_BINARY_OP_ADD);
    a.op(VL_BC_RETURN_VALUE);
    vl_obj_t f = make_fun(a, ctx);
    // The sum and the product overflow separately. With {MAX, 1} the product 2 is small and the
    // addition overflows; with {0, MAX} the multiplication does, and the addition then takes a big
    // integer operand.
    struct {
        vl_int_t x, y;
        long long want;
    } cases[] = {
        {1, 2, 5},
        {-7, 3, -1},
        {VL_SMALL_INT_MAX, 0, VL_SMALL_INT_MAX},
        {VL_SMALL_INT_MAX, 1, (long long)VL_SMALL_INT_MAX + 2},
        {VL_SMALL_INT_MIN, -1, (long long)VL_SMALL_INT_MIN - 2},
        {0, VL_SMALL_INT_MAX, 2LL * VL_SMALL_INT_MAX},
    };
    for (auto &c : cases) {
        vl_obj_t r = call(f, {I(c.x), I(c.y)});
        EXPECT_EQ(vl_obj_int_get_ll_checked(r), c.want) << c.x << " " << c.y;
        // The representation matters as well as the value: a result that fits must come back as a
        // small integer, as MAX + 0 * 2 does, and one that doesn't must not.
        EXPECT_EQ(vl_obj_is_small_int(r), vl_small_int_fits(c.want));
    }
}

// f(n): i = 0; s = 0; while i < n: s += i; i += 1; return s
void assemble_sum_loop(Asm &a) {
    // Five state entries: three locals (n, i and s in slots 0, 1 and 2) and the two operands the
    // value stack holds at its deepest.
    a.prelude(5, 0, 0, 1, 0, 0, 1, {6});
    a.small_int(0);
    a.store_fast(1);
    a.small_int(0);
    a.store_fast(2);
    // Enters at the condition, which sits at the bottom, so n = 0 skips the body and each further
    // pass costs a single conditional jump.
    a.jump(VL_BC_JUMP, 1);
    a.label(0);
    a.load_fast(2);
    a.load_fast(1);
    a.binop(VL_BINARY_OP_INPLACE_ADD);
    a.store_fast(2);
    a.load_fast(1);
    a.small_int(1);
    a.binop(VL_BINARY_OP_INPLACE_ADD);
    a.store_fast(1);
    a.label(1);
    a.load_fast(1);
    a.load_fast(0);
    a.binop(VL_BINARY_OP_LESS);
    a.jump(VL_BC_POP_JUMP_IF_TRUE, 0);
    a.load_fast(2);
    a.op(VL_BC_RETURN_VALUE);
}

TEST_F(VmTest, IntegerLoopAllocatesNothing) {
    Asm a;
    assemble_sum_loop(a);
    vl_obj_t f = make_fun(a, ctx);
    // With n = 0 the first comparison fails and s is returned as it was set. This call also comes
    // before the heap is measured, so only the long run counts.
    EXPECT_EQ(vl_obj_get_int(call(f, {I(0)})), 0);
    gc_info_t before;
    gc_info(&before);
    vl_obj_t r = call(f, {I(3000)});
    gc_info_t after;
    gc_info(&after);
    // The sum of 0 to 2999 is 3000 * 2999 / 2 = 4498500. Every intermediate value is a small
    // integer, so boxing even one of them would show up in the used figure compared next.
    EXPECT_EQ(vl_obj_get_int(r), 4498500);
    EXPECT_EQ(before.used, after.used);
}

TEST_F(VmTest, UndefinedOpcodeEndsTheRun) {
    // Each byte is the function's sole instruction, with no return after it, so the run has to end
    // by the raise. The cast to int in the message prints a number where a uint8_t would print as
    // a character.
    for (uint8_t op : {uint8_t(0x00), uint8_t(0x41), uint8_t(0x60), uint8_t(0xd5), uint8_t(0xff)}) {
        Asm a;
        a.prelude(1, 0, 0, 0, 0, 0, 1, {});
        a.op(op);
        vl_obj_t f = make_fun(a, ctx);
        EXPECT_EQ(run(f, {}), "!NotImplementedError: opcode") << int(op);
    }
}

TEST_F(VmTest, UnboundLocal) {
    // f(): return x (slot 0 never stored); and del of an unbound slot
    for (int variant = 0; variant < 2; variant++) {
        Asm a;
        a.prelude(2, 0, 0, 0, 0, 0, 1, {});
        if (variant == 0) {
            a.load_fast(0);
        } else {
            // Deleting an unbound slot must fail just as reading one does. If it went through, the
            // None loaded next would be returned and run would give "None" in place of the error.
            a.op_uint(VL_BC_DELETE_FAST, 0);
            a.op(VL_BC_LOAD_CONST_NONE);
        }
        a.op(VL_BC_RETURN_VALUE);
        EXPECT_EQ(run(make_fun(a, ctx), {}), "!NameError: local variable referenced before assignment");
    }
}

// A function of the given shape that returns local slot `ret_slot`.
vl_obj_t shaped_fun(vl_module_context_t *ctx, size_t n_locals, size_t F, size_t A, size_t K, size_t D,
                    std::initializer_list<size_t> names, size_t ret_slot, const vl_obj_t *def_args = nullptr) {
    // ret_slot must be below n_locals; the two extra entries are room for the value stack.
    // Parameters fill the slots from 0 in the order of names, and a *args or **kw object takes the
    // slot after them. def_args, if given, points to two objects: a tuple of positional defaults
    // and a dict of keyword-only ones, with null for a part that is absent.
    Asm a;
    a.prelude(n_locals + 2, 0, F, A, K, D, 1, names);
    a.load_fast(ret_slot);
    a.op(VL_BC_RETURN_VALUE);
    return make_fun(a, ctx, def_args);
}

TEST_F(VmTest, ArgumentBindingErrors) {
    vl_obj_t two = I(2);
    // The tuple's length matches the default count D = 1 given to shaped_fun, so its one value
    // belongs to the last positional parameter, b.
    vl_obj_t defs_b[2] = {vl_obj_new_tuple(1, &two), VL_OBJ_NULL};
    // f(a, b=2): return b
    vl_obj_t f_ab_def = shaped_fun(ctx, 2, 0, 2, 0, 1, {2, 3}, 1, defs_b);
    // f(a, b): return a
    vl_obj_t f_ab = shaped_fun(ctx, 2, 0, 2, 0, 0, {2, 3}, 0);
    // f(*, k): return k
    vl_obj_t f_k = shaped_fun(ctx, 1, 0, 0, 1, 0, {5}, 0);
    // f(**kw): return kw
    vl_obj_t f_kw = shaped_fun(ctx, 1, VL_SCOPE_FLAG_VARKEYWORDS, 0, 0, 0, {}, 0);
    // f(a, *args): return args
    vl_obj_t f_args = shaped_fun(ctx, 2, VL_SCOPE_FLAG_VARARGS, 1, 0, 0, {2}, 1);
    // f(*, k=3): return k
    vl_obj_t kwd = vl_obj_new_dict(1);
    vl_obj_dict_store(kwd, vl_obj_new_qstr(q_k), I(3));
    vl_obj_t defs_k[2] = {VL_OBJ_NULL, kwd};
    // DEFKWARGS announces the dict in defs_k[1]. Unlike positional defaults, these are found by
    // parameter name, which is why the key is the qstr k.
    vl_obj_t f_k_def = shaped_fun(ctx, 1, VL_SCOPE_FLAG_DEFKWARGS, 0, 1, 0, {5}, 0, defs_k);
    vl_obj_t qa = vl_obj_new_qstr(q_a), qb = vl_obj_new_qstr(q_b), qc = vl_obj_new_qstr(q_c),
             qk = vl_obj_new_qstr(q_k), qx = vl_obj_new_qstr(q_x);
    // kws alternates names and values. The count in the message depends on the direction: f(a,
    // b=2) reports 1 when called with nothing, since 2 - 1 parameters are required, but 2 when
    // given three values. The lists can be members because initialising this local array in braces
    // keeps their backing arrays alive as long as cases; copies that outlive it would dangle.
    struct {
        vl_obj_t fun;
        std::initializer_list<vl_obj_t> args, kws;
        const char *want;
    } cases[] = {
        {f_ab_def, {}, {}, "!TypeError: function takes 1 positional arguments but 0 were given"},
        {f_ab_def, {I(1)}, {}, "2"},
        {f_ab_def, {I(1), I(5)}, {}, "5"},
        {f_ab_def, {I(1), I(2), I(3)}, {}, "!TypeError: function takes 2 positional arguments but 3 were given"},
        {f_ab_def, {}, {qa, I(1)}, "2"},
        {f_ab, {I(1)}, {qa, I(2)}, "!TypeError: function got multiple values for argument 'a'"},
        {f_ab, {}, {qb, I(1)}, "!TypeError: function missing required positional argument #0"},
        {f_ab, {}, {qc, I(1)}, "!TypeError: unexpected keyword argument 'c'"},
        {f_ab, {}, {qb, I(7), qa, I(8)}, "8"},
        {f_k, {}, {}, "!TypeError: function missing keyword-only argument"},
        {f_k, {}, {qx, I(1)}, "!TypeError: unexpected keyword argument 'x'"},
        {f_k, {}, {qk, I(5)}, "5"},
        {f_k, {I(1)}, {}, "!TypeError: function takes 0 positional arguments but 1 were given"},
        {f_kw, {}, {qa, I(1)}, "{'a': 1}"},
        {f_kw, {}, {}, "{}"},
        {f_kw, {}, {qa, I(1), qa, I(2)}, "!TypeError: function got multiple values for argument 'a'"},
        {f_args, {I(1), I(2), I(3)}, {}, "(2, 3)"},
        {f_args, {I(1)}, {}, "()"},
        {f_args, {}, {}, "!TypeError: function takes 1 positional arguments but 0 were given"},
        {f_k_def, {}, {}, "3"},
        {f_k_def, {}, {qk, I(4)}, "4"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(run(c.fun, c.args, c.kws), c.want);
    }
}

TEST_F(VmTest, MissingKeywordOnlyWithDefaultsDict) {
    // f(*, k, x=1) with keyword defaults {x: 1}: k missing
    vl_obj_t kwd = vl_obj_new_dict(1);
    vl_obj_dict_store(kwd, vl_obj_new_qstr(q_x), I(1));
    vl_obj_t defs[2] = {VL_OBJ_NULL, kwd};
    // k and x take slots 0 and 1, and slot 1 is returned, so the successful call below yields x's
    // default 1 and not the 0 passed for k.
    vl_obj_t f = shaped_fun(ctx, 2, VL_SCOPE_FLAG_DEFKWARGS, 0, 2, 0, {5, 6}, 1, defs);
    EXPECT_EQ(run(f, {}), "!TypeError: function missing required keyword argument 'k'");
    EXPECT_EQ(run(f, {}, {vl_obj_new_qstr(q_k), I(0)}), "1");
}

// try: return 1  finally: <body>
vl_obj_t try_finally_return(vl_module_context_t *ctx, bool finally_returns) {
    Asm a;
    a.prelude(4, 1, 0, 0, 0, 0, 1, {});
    // From here to label 0 a return does not leave the function at once: it is held as pending
    // while the finally body runs.
    a.jump(VL_BC_SETUP_FINALLY, 0);
    a.small_int(1);
    a.op(VL_BC_RETURN_VALUE);
    // On a normal end of the try body, None tells END_FINALLY that nothing is pending. The return
    // just above means this path is not taken here.
    a.op(VL_BC_LOAD_CONST_NONE);
    a.label(0);
    // A return inside the finally body replaces the pending one, so the caller gets 2 and the 1 is
    // dropped.
    if (finally_returns) {
        a.small_int(2);
        a.op(VL_BC_RETURN_VALUE);
    }
    // Resumes the pending return with its value 1. The None return after it would be reached only
    // with nothing pending, so a result of "None" would show that the return had been lost.
    a.op(VL_BC_END_FINALLY);
    a.op(VL_BC_LOAD_CONST_NONE);
    a.op(VL_BC_RETURN_VALUE);
    return make_fun(a, ctx);
}

TEST_F(VmTest, ReturnThroughFinally) {
    EXPECT_EQ(run(try_finally_return(ctx, true), {}), "2");
    EXPECT_EQ(run(try_finally_return(ctx, false), {}), "1");
}

// try: raise <exc> except <match>: return 7 ; return None
vl_obj_t try_except(vl_module_context_t *ctx, size_t raise_idx, size_t match_idx) {
    Asm a;
    a.prelude(5, 1, 0, 0, 0, 0, 1, {});
    a.jump(VL_BC_SETUP_EXCEPT, 0);
    // The class is found by name although the module's own globals are empty. RAISE_OBJ accepts
    // the class itself and makes the exception from it.
    a.op_uint(VL_BC_LOAD_GLOBAL, raise_idx);
    a.op(VL_BC_RAISE_OBJ);
    a.jump(VL_BC_POP_EXCEPT_JUMP, 2);
    a.label(0);
    // The match consumes a copy. The original has to stay on the stack, either for the POP_TOP of
    // the matching clause or for END_FINALLY to raise again at label 1.
    a.op(VL_BC_DUP_TOP);
    a.op_uint(VL_BC_LOAD_GLOBAL, match_idx);
    a.binop(VL_BINARY_OP_EXCEPTION_MATCH);
    a.jump(VL_BC_POP_JUMP_IF_FALSE, 1);
    a.op(VL_BC_POP_TOP);
    a.small_int(7);
    a.op(VL_BC_RETURN_VALUE);
    a.label(1);
    a.op(VL_BC_END_FINALLY);
    a.label(2);
    a.op(VL_BC_LOAD_CONST_NONE);
    a.op(VL_BC_RETURN_VALUE);
    return make_fun(a, ctx);
}

TEST_F(VmTest, ExceptClauses) {
    EXPECT_EQ(run(try_except(ctx, 8, 8), {}), "7");
    // No clause matches, so END_FINALLY passes the TypeError on. There is no colon in the text
    // because an exception raised from a bare class has no arguments.
    EXPECT_EQ(run(try_except(ctx, 9, 8), {}), "!TypeError");
    // An uncaught exception carries this frame's traceback entry.
    vl_obj_t exc = catch_raise([&] { call(try_except(ctx, 9, 8), {}); });
    ASSERT_NE(exc, VL_OBJ_NULL);
    size_t n;
    uintptr_t *tb;
    vl_obj_exception_get_traceback(exc, &n, &tb);
    // An entry is three words: file, line and function name. Raising again from END_FINALLY in the
    // same frame must not add a second entry.
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(tb[0], q_file);
    // The assembled prelude carries no line table, so the line stays at 1.
    EXPECT_EQ(tb[1], 1u);
    EXPECT_EQ(tb[2], q_f);
}

TEST_F(VmTest, ExceptionInHandlerGetsContextAndBareRaise) {
    // try: raise ValueError  except: raise TypeError
    Asm a;
    a.prelude(5, 1, 0, 0, 0, 0, 1, {});
    a.jump(VL_BC_SETUP_EXCEPT, 0);
    a.op_uint(VL_BC_LOAD_GLOBAL, 8);
    a.op(VL_BC_RAISE_OBJ);
    a.jump(VL_BC_POP_EXCEPT_JUMP, 1);
    a.label(0);
    // The handled exception leaves the value stack before the second raise, so the context checked
    // below has to come from the interpreter's own record of what is being handled.
    a.op(VL_BC_POP_TOP);
    a.op_uint(VL_BC_LOAD_GLOBAL, 9);
    a.op(VL_BC_RAISE_OBJ);
    a.op(VL_BC_END_FINALLY);
    a.label(1);
    a.op(VL_BC_LOAD_CONST_NONE);
    a.op(VL_BC_RETURN_VALUE);
    vl_obj_t exc = catch_raise([&] { call(make_fun(a, ctx), {}); });
    ASSERT_NE(exc, VL_OBJ_NULL);
    EXPECT_EQ(vl_obj_get_type(exc), &vl_type_TypeError);
    vl_obj_exception_t *ctx_exc = vl_obj_exception_get_native(exc)->context;
    ASSERT_NE(ctx_exc, nullptr);
    EXPECT_EQ(ctx_exc->base.type, &vl_type_ValueError);

    // A bare raise with nothing being handled.
    Asm b;
    b.prelude(2, 0, 0, 0, 0, 0, 1, {});
    b.op(VL_BC_RAISE_LAST);
    EXPECT_EQ(run(make_fun(b, ctx), {}), "!RuntimeError: no active exception to reraise");

    // A bare raise inside a handler re-raises the handled exception.
    Asm c;
    c.prelude(5, 1, 0, 0, 0, 0, 1, {});
    c.jump(VL_BC_SETUP_EXCEPT, 0);
    c.op_uint(VL_BC_LOAD_GLOBAL, 8);
    c.op(VL_BC_RAISE_OBJ);
    c.jump(VL_BC_POP_EXCEPT_JUMP, 1);
    c.label(0);
    c.op(VL_BC_POP_TOP);
    // As above, the exception has already been popped, so the bare raise must find it in the
    // handler's record and not on the value stack.
    c.op(VL_BC_RAISE_LAST);
    c.op(VL_BC_END_FINALLY);
    c.label(1);
    c.op(VL_BC_LOAD_CONST_NONE);
    c.op(VL_BC_RETURN_VALUE);
    EXPECT_EQ(run(make_fun(c, ctx), {}), "!ValueError");
}

TEST_F(VmTest, RaiseNonExceptionAndRaiseFrom) {
    Asm a;
    a.prelude(2, 0, 0, 0, 0, 0, 1, {});
    a.small_int(5);
    a.op(VL_BC_RAISE_OBJ);
    EXPECT_EQ(run(make_fun(a, ctx), {}), "!TypeError: exceptions must derive from BaseException");

    Asm b;
    b.prelude(3, 0, 0, 0, 0, 0, 1, {});
    // The exception to raise is pushed first and its cause second, so the cause is on top when
    // RAISE_FROM runs.
    b.op_uint(VL_BC_LOAD_GLOBAL, 8);
    b.op_uint(VL_BC_LOAD_GLOBAL, 9);
    b.op(VL_BC_RAISE_FROM);
    vl_obj_t exc = catch_raise([&] { call(make_fun(b, ctx), {}); });
    ASSERT_NE(exc, VL_OBJ_NULL);
    vl_obj_exception_t *e = vl_obj_exception_get_native(exc);
    EXPECT_EQ(e->base.type, &vl_type_ValueError);
    ASSERT_NE(e->cause, nullptr);
    // The cause was given as a class too, and must have been made into an instance. An explicit
    // cause also sets suppress_context.
    EXPECT_EQ(e->cause->base.type, &vl_type_TypeError);
    EXPECT_TRUE(e->suppress_context);
}

// def f(seq): count = 0; for x in seq: try: <break or continue> finally: count += 1; return count
vl_obj_t loop_with_finally(vl_module_context_t *ctx, bool use_break) {
    Asm a;
    // Slots 0 to 2 hold seq, count and x. The other eight entries are for the value stack, where
    // the iterator stays for the whole loop beneath whatever the try block and the addition push.
    a.prelude(3 + 8, 1, 0, 1, 0, 0, 1, {6});
    a.small_int(0);
    a.store_fast(1);
    a.load_fast(0);
    a.op(VL_BC_GET_ITER_STACK);
    a.label(0);
    a.jump(VL_BC_FOR_ITER, 1);
    a.store_fast(2);
    a.jump(VL_BC_SETUP_FINALLY, 2);
    if (use_break) {
        // The extra byte holds the number of exception blocks to unwind, here 1, and the flag that
        // the jump leaves the for loop, so the iterator must be dropped. It is part of the
        // instruction: the assembler measures the jump offset from after it.
        a.jump(VL_BC_UNWIND_JUMP, 1, 1 | VL_BC_UNWIND_JUMP_FOR_LOOP);
    } else {
        // Continue goes back to FOR_ITER, which still needs the iterator, so the flag is not set.
        a.jump(VL_BC_UNWIND_JUMP, 0, 1);
    }
    a.op(VL_BC_LOAD_CONST_NONE);
    a.label(2);
    a.load_fast(1);
    a.small_int(1);
    a.binop(VL_BINARY_OP_INPLACE_ADD);
    a.store_fast(1);
    // Completes the jump that the finally body interrupted: to label 1 for break, to label 0 for
    // continue. The plain jump after it serves a try body that ends normally.
    a.op(VL_BC_END_FINALLY);
    a.jump(VL_BC_JUMP, 0);
    a.label(1);
    a.load_fast(1);
    a.op(VL_BC_RETURN_VALUE);
    return make_fun(a, ctx);
}

TEST_F(VmTest, BreakAndContinueThroughFinally) {
    vl_obj_t items[3] = {I(1), I(2), I(3)};
    vl_obj_t seq = vl_obj_new_tuple(3, items);
    // count shows how often the finally body ran: once before the break, once per item with
    // continue, and not at all for an empty sequence.
    EXPECT_EQ(run(loop_with_finally(ctx, true), {seq}), "1");
    EXPECT_EQ(run(loop_with_finally(ctx, false), {seq}), "3");
    EXPECT_EQ(run(loop_with_finally(ctx, true), {vl_const_empty_tuple}), "0");
    // Iterating something that is not iterable.
    EXPECT_EQ(run(loop_with_finally(ctx, true), {I(3)}), "!TypeError: 'int' object isn't iterable");
}

TEST_F(VmTest, PendingExceptionAtJump) {
    // while True: pass
    Asm a;
    a.prelude(1, 0, 0, 0, 0, 0, 1, {});
    a.label(0);
    // The loop has no exit of its own, so the call returns only if this backward jump checks for
    // pending exceptions.
    a.jump(VL_BC_JUMP, 0);
    vl_obj_t f = make_fun(a, ctx);
    vl_sched_keyboard_interrupt();
    vl_obj_t exc = catch_raise([&] { call(f, {}); });
    // Compared by identity: the interrupt is one object kept in the VM state and used again each
    // time, which is why its traceback has to be cleared between raises.
    EXPECT_EQ(exc, vl_obj_from_ptr(VL_STATE_VM(vl_kbd_exception)));
    EXPECT_EQ(VL_STATE_THREAD(vl_pending_exception), VL_OBJ_NULL);
    size_t n;
    uintptr_t *tb;
    vl_obj_exception_get_traceback(exc, &n, &tb);
    EXPECT_EQ(n, 3u) << "the entry of the frame it passed";
    // Raised again, it starts with a fresh traceback (cleared on this thread at the raise,
    // not by the scheduling context).
    vl_sched_keyboard_interrupt();
    exc = catch_raise([&] { call(f, {}); });
    vl_obj_exception_get_traceback(exc, &n, &tb);
    EXPECT_EQ(n, 3u) << "only the entry of this raise";
    vl_sched_keyboard_interrupt();
    // Called without a handler around it, so this mode must discard the pending exception and not
    // raise it.
    vl_handle_pending(VL_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
    EXPECT_EQ(VL_STATE_THREAD(vl_pending_exception), VL_OBJ_NULL);
}

TEST_F(VmTest, DeepRecursionIsARuntimeError) {
    // f(): return f()
    vl_stack_set_limit(24 * 1024);
    Asm a;
    a.prelude(2, 0, 0, 0, 0, 0, 1, {});
    a.op_uint(VL_BC_LOAD_GLOBAL, 1);
    // The operand 0 means a call without arguments.
    a.op_uint(VL_BC_CALL_FUNCTION, 0);
    a.op(VL_BC_RETURN_VALUE);
    vl_obj_t f = make_fun(a, ctx);
    // The function finds itself through its module's globals, so it has to be stored there before
    // the first call.
    vl_obj_dict_store(vl_obj_from_ptr(ctx->module.globals), vl_obj_new_qstr(q_f), f);
    std::string r = run(f, {});
    // Which limit is hit first, the native stack or the frame stack, depends on the size of the
    // native frames in this build, so either message is accepted.
    EXPECT_TRUE(r == "!RuntimeError: maximum recursion depth exceeded" || r == "!RuntimeError: pystack exhausted")
        << r;
    // The frame stack is back where it was.
    EXPECT_EQ(vl_pystack_usage(), 0u);
}

TEST_F(VmTest, ClosureOverArgument) {
    // def outer(x): def inner(): return x + 1; return inner
    Asm in;
    // The closed-over cell arrives as a hidden first positional argument, hence one parameter,
    // named *, although the source shows none.
    in.prelude(3, 0, 0, 1, 0, 0, 1, {7});
    in.op_uint(VL_BC_LOAD_DEREF, 0);
    in.small_int(1);
    in.binop(VL_BINARY_OP_ADD);
    in.op(VL_BC_RETURN_VALUE);
    // MAKE_CLOSURE refers to nested functions by their index in this table; inner is child 0.
    vl_raw_code_t **children = m_new(vl_raw_code_t *, 1);
    children[0] = make_raw_code(in);
    Asm out;
    // The cell list {0} turns slot 0 into a cell on entry, after x has been bound. The plain load
    // that follows therefore pushes the cell and not the value 41.
    out.prelude(3, 0, 0, 1, 0, 0, 1, {6}, {0});
    out.load_fast(0);
    out.op_uint(VL_BC_MAKE_CLOSURE, 0);
    // The number of cells to take from the stack, written after the child index.
    out.byte(1);
    out.op(VL_BC_RETURN_VALUE);
    vl_obj_t outer = make_fun(out, ctx, nullptr, children);
    vl_obj_t inner = call(outer, {I(41)});
    EXPECT_TRUE(vl_obj_is_type(inner, &vl_type_closure));
    EXPECT_EQ(run(inner, {}), "42");
    // The counts include the hidden cell: one explicit argument makes two given where one is
    // accepted.
    EXPECT_EQ(run(inner, {I(1)}), "!TypeError: function takes 1 positional arguments but 2 were given");
}

// A context manager recording its __exit__ calls.
int exit_calls = 0;
// These are globals because cm_obj is a constant with no fields of its own. WithBlocks sets
// exit_result before a call and reads the other two after it.
bool exit_saw_exception = false;
bool exit_result = false;

vl_obj_t cm_enter(vl_obj_t self) {
    return self;
}
vl_obj_t cm_exit(size_t n_args, const vl_obj_t *args) {
    exit_calls++;
    // The arguments are self, type, value and traceback, so args[2] is the exception, or None when
    // the block ended without one.
    exit_saw_exception = n_args == 4 && args[2] != vl_const_none;
    // A true result tells the with statement to swallow the exception.
    return vl_obj_new_bool(exit_result);
}
VL_DEFINE_CONST_FUN_OBJ_1(cm_enter_obj, cm_enter);
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(cm_exit_obj, 4, 4, cm_exit);
const vl_rom_map_elem_t cm_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___enter__), VL_ROM_PTR(&cm_enter_obj)},
    {VL_ROM_QSTR(VL_QSTR___exit__), VL_ROM_PTR(&cm_exit_obj)},
};
VL_DEFINE_CONST_DICT(cm_locals, cm_locals_table);
VL_DEFINE_CONST_OBJ_TYPE(cm_type, VL_QSTR_object, VL_TYPE_FLAG_NONE, locals_dict, &cm_locals);
const vl_obj_base_t cm_obj = {&cm_type};

// def f(cm): with cm: <raise ValueError | return 9 | pass>; return 5
vl_obj_t with_block(vl_module_context_t *ctx, int body) {
    Asm a;
    a.prelude(1 + 8, 1, 0, 1, 0, 0, 1, {4});
    a.load_fast(0);
    // Prepares the exit call, enters the manager and pushes what __enter__ returned. There is no
    // "as" target, so the POP_TOP drops it.
    a.jump(VL_BC_SETUP_WITH, 0);
    a.op(VL_BC_POP_TOP);
    if (body == 0) {
        a.op_uint(VL_BC_LOAD_GLOBAL, 8);
        a.op(VL_BC_RAISE_OBJ);
    } else if (body == 1) {
        a.small_int(9);
        a.op(VL_BC_RETURN_VALUE);
    }
    // Marks a normal end for the cleanup code. A raise or return in the body gets to label 0
    // without passing here.
    a.op(VL_BC_LOAD_CONST_NONE);
    a.label(0);
    a.op(VL_BC_WITH_CLEANUP);
    // Carries on with whatever is still pending after __exit__. For body 0 with a true exit result
    // nothing is left, so control reaches the return of 5; for body 1 the return of 9 resumes.
    a.op(VL_BC_END_FINALLY);
    a.small_int(5);
    a.op(VL_BC_RETURN_VALUE);
    return make_fun(a, ctx);
}

TEST_F(VmTest, WithBlocks) {
    vl_obj_t cm = vl_obj_from_ptr(&cm_obj);
    struct {
        int body;
        bool exit_returns;
        const char *want;
        bool saw_exception;
    } cases[] = {
        {0, true, "5", true},          // swallowed
        {0, false, "!ValueError", true}, // re-raised
        {1, false, "9", false},        // return through __exit__(None, None, None)
        {2, false, "5", false},        // normal end
    };
    for (auto &c : cases) {
        // The counter is shared by all cases, so it is reset to check that __exit__ runs exactly
        // once on each path.
        exit_calls = 0;
        exit_result = c.exit_returns;
        EXPECT_EQ(run(with_block(ctx, c.body), {cm}), c.want) << c.body;
        EXPECT_EQ(exit_calls, 1);
        EXPECT_EQ(exit_saw_exception, c.saw_exception);
    }
    // Something without __exit__.
    EXPECT_EQ(run(with_block(ctx, 2), {I(1)}), "!AttributeError: 'int' object has no attribute '__exit__'");
}

TEST_F(VmTest, GlobalsOfTheFunctionAreCurrentDuringTheCall) {
    // f(): return f  -- through LOAD_GLOBAL in the function's own module dict
    Asm a;
    a.prelude(2, 0, 0, 0, 0, 0, 1, {});
    a.op_uint(VL_BC_LOAD_GLOBAL, 1);
    a.op(VL_BC_RETURN_VALUE);
    vl_obj_t f = make_fun(a, ctx);
    EXPECT_EQ(run(f, {}), "!NameError: name 'f' isn't defined");
    vl_obj_dict_store(vl_obj_from_ptr(ctx->module.globals), vl_obj_new_qstr(q_f), I(3));
    // The caller's globals are a different dict from the module's. The call must switch to the
    // latter for the lookup to give 3, then put this one back on return.
    vl_obj_dict_t *before = vl_globals_get();
    EXPECT_EQ(run(f, {}), "3");
    EXPECT_EQ(vl_globals_get(), before);
}

} // namespace
