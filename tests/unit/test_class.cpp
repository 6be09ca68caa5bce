// Classes and generators from C: the subclass walk over bases tuples, the native-base cast
// and its one initialisation check, the class record's flags, and the GeneratorExit object
// close() throws (on the heap, reached from the interpreter state, so the traceback it
// gains inside a generator survives collections).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objdict.h"
#include "py/objtype.h"
#include "py/parse.h"
#include "test_vm_support.h"

namespace {

// Gives each test its own interpreter. SetUp builds the heap, frame stack, interned strings and
// runtime state in that order, and TearDown undoes them before the memory goes. Objects a test
// holds on to are parked in heap_roots: slot 0 belongs to the globals dict made by run(), slot 1
// is free for the test body.
class ClassTest : public ::testing::Test {
protected:
    void *heap_ = nullptr;
    void *pystack_ = nullptr;
    void SetUp() override {
        const size_t heap_bytes = 1024 * 1024;
        const size_t pystack_bytes = 16 * 1024;
        port_heap_init();
        // The collector scans the native stack up to this address, so object references held in
        // locals of a test body count as live.
        VL_STATE_THREAD(stack_top) = reinterpret_cast<char *>(port_stack_get_top());
        heap_ = malloc(heap_bytes);
        pystack_ = malloc(pystack_bytes);
        ASSERT_NE(heap_, nullptr);
        ASSERT_NE(pystack_, nullptr);
        gc_init(heap_, static_cast<char *>(heap_) + heap_bytes);
        vl_pystack_init(pystack_, static_cast<char *>(pystack_) + pystack_bytes);
        qstr_init();
        // heap_roots outlives a test, and its slots may still point into a heap that has been
        // freed; they are cleared before the hook below makes them roots.
        for (void *&r : heap_roots) {
            r = nullptr;
        }
        gc_set_board_roots_hook(heap_fixture_collect_roots);
        vl_init();
        // The stack top stays the thread's own: one taken in this frame (vl_stack_ctrl_init)
        // would leave the test body's locals above it, unseen by the collector.
        vl_stack_set_limit(600 * 1024);
    }
    void TearDown() override {
        qstr_reset();
        gc_deinit();
        gc_set_board_roots_hook(nullptr);
        free(heap_);
        free(pystack_);
    }

    // Runs src with the module's globals in heap_roots[0]; "ok" or the error's text.
    std::string run(const std::string &src) {
        vl_obj_t exc = catch_raise([&] {
            vl_obj_t globals = vl_obj_new_dict(4);
            // Stored before the lexer, parser and compiler allocate, so a collection during their
            // work keeps the dict. It stays here after run() returns, which is what lets global()
            // read the module's names.
            heap_roots[0] = vl_obj_to_ptr(globals);
            vl_globals_set(vl_obj_to_ptr<vl_obj_dict_t>(globals));
            vl_locals_set(vl_obj_to_ptr<vl_obj_dict_t>(globals));
            vl_lexer_t *lex = vl_lexer_new_from_str_len(VL_QSTR__lt_stdin_gt_, src.data(), src.size(), 0);
            vl_parse_tree_t tree = vl_parse(lex, VL_PARSE_FILE_INPUT);
            vl_obj_t fun = vl_compile(&tree, VL_QSTR__lt_stdin_gt_, false);
            vl_call_function_0(fun);
        });
        return exc == VL_OBJ_NULL ? "ok" : exc_text(exc);
    }
    // Needs an earlier run(), since it reads the dict left in heap_roots[0]. An unset name gives
    // VL_OBJ_NULL instead of raising.
    vl_obj_t global(const char *name) {
        vl_map_elem_t *e = vl_map_lookup(&static_cast<vl_obj_dict_t *>(heap_roots[0])->map,
                                         vl_obj_new_qstr(qstr_from_str(name)), VL_MAP_LOOKUP);
        return e == nullptr ? VL_OBJ_NULL : e->value;
    }
};

// D has the bases tuple (A, C), and B is reachable only through C, its second entry. The D/B row
// therefore fails if the walk looks at the first base alone or does not go deeper than one level.
TEST_F(ClassTest, SubclassWalkCoversEveryBaseOfATuple) {
    ASSERT_EQ(run("class A: pass\n"
                  "class B: pass\n"
                  "class C(B): pass\n"
                  "class D(A, C): pass\n"
                  "class E: pass\n"),
              "ok");
    struct Case {
        const char *sub;
        const char *base;
        bool want;
    } cases[] = {
        {"D", "A", true}, {"D", "B", true}, {"D", "C", true}, {"D", "D", true},
        {"D", "E", false}, {"C", "A", false}, {"A", "D", false}, {"E", "E", true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vl_obj_is_subclass_fast(global(c.sub), global(c.base)), c.want) << c.sub << " " << c.base;
    }
    EXPECT_EQ(vl_obj_is_subclass(global("D"), vl_obj_from_ptr(&vl_type_object)), vl_const_true);
    // A class that is not a type never matches.
    EXPECT_FALSE(vl_obj_is_subclass_fast(vl_obj_new_small_int(3), global("A")));
}

// The property puts the accessor flag on A, and B carries it too without defining one of its own.
// A is also marked as having subclasses because B derives from it; C has neither and shows the
// common bits alone.
TEST_F(ClassTest, ClassRecordsCarryTheirFlags) {
    ASSERT_EQ(run("class A:\n"
                  "    p = property(lambda self: 1)\n"
                  "class B(A): pass\n"
                  "class C: pass\n"),
              "ok");
    const vl_obj_type_t *a = vl_obj_to_ptr<const vl_obj_type_t>(global("A"));
    const vl_obj_type_t *b = vl_obj_to_ptr<const vl_obj_type_t>(global("B"));
    const vl_obj_type_t *c = vl_obj_to_ptr<const vl_obj_type_t>(global("C"));
    const uint16_t base_flags = 0x021C;
    EXPECT_EQ(c->flags, base_flags);
    EXPECT_EQ(a->flags, base_flags | VL_TYPE_FLAG_SPECIAL_ACCESSORS | VL_TYPE_FLAG_HAS_SUBCLASSES);
    EXPECT_EQ(b->flags, base_flags | VL_TYPE_FLAG_SPECIAL_ACCESSORS);
    EXPECT_TRUE(VL_OBJ_TYPE_HAS_SLOT(b, parent));
    EXPECT_FALSE(VL_OBJ_TYPE_HAS_SLOT(c, parent));
    EXPECT_FALSE(VL_OBJ_TYPE_HAS_SLOT(c, protocol));
}

TEST_F(ClassTest, NativeBaseCastChecksTheNativePartOnce) {
    ASSERT_EQ(run("class L(list):\n"
                  "    def __init__(self):\n"
                  "        global early\n"
                  "        early = self\n"
                  "        super().__init__([1])\n"
                  "class P: pass\n"
                  "l = L()\n"
                  "p = P()\n"
                  "plain = [2]\n"),
              "ok");
    vl_obj_t l = global("l");
    // The cast yields the list held inside the instance, so its type is exactly list and not L.
    vl_obj_t sub = vl_obj_cast_to_native_base(l, &vl_type_list);
    ASSERT_NE(sub, VL_OBJ_NULL);
    EXPECT_TRUE(vl_obj_is_type(sub, &vl_type_list));
    EXPECT_EQ(vl_obj_cast_to_native_base(global("plain"), &vl_type_list), global("plain"));
    // A mismatch gives VL_OBJ_NULL without raising: p has no list part, l has a native part that
    // is not a dict, and a small integer has no list part either.
    EXPECT_EQ(vl_obj_cast_to_native_base(global("p"), &vl_type_list), VL_OBJ_NULL);
    EXPECT_EQ(vl_obj_cast_to_native_base(l, &vl_type_dict), VL_OBJ_NULL);
    EXPECT_EQ(vl_obj_cast_to_native_base(vl_obj_new_small_int(1), &vl_type_list), VL_OBJ_NULL);

    // An instance whose native part is not made yet: every native use raises the same error.
    const vl_obj_type_t *cls = vl_obj_get_type(l);
    // Creating the instance directly skips L.__init__, so super().__init__ never runs and the list
    // part stays unmade. Slot 1 then roots the object for the checks that follow.
    vl_obj_t fresh = vl_obj_new_instance(cls, nullptr);
    heap_roots[1] = vl_obj_to_ptr(fresh);
    vl_obj_t exc = catch_raise([&] { vl_obj_cast_to_native_base(fresh, &vl_type_list); });
    EXPECT_EQ(exc_text(exc), "NotImplementedError: Call super().__init__() before accessing native object.");
    // Length and subscript reach the native part by other routes than the explicit cast, and must
    // give the same message rather than touch a list that does not exist.
    exc = catch_raise([&] { vl_obj_len(fresh); });
    EXPECT_EQ(exc_text(exc), "NotImplementedError: Call super().__init__() before accessing native object.");
    exc = catch_raise([&] { vl_obj_subscr(fresh, vl_obj_new_small_int(0), VL_OBJ_SENTINEL); });
    EXPECT_EQ(exc_text(exc), "NotImplementedError: Call super().__init__() before accessing native object.");
    // Instance members do not need the native part.
    exc = catch_raise([&] { vl_store_attr(fresh, qstr_from_str("tag"), vl_obj_new_small_int(5)); });
    EXPECT_EQ(exc, VL_OBJ_NULL);
    EXPECT_EQ(vl_load_attr(fresh, qstr_from_str("tag")), vl_obj_new_small_int(5));
}

TEST_F(ClassTest, GeneratorExitObjectIsRootedWithItsTraceback) {
    EXPECT_EQ(VL_STATE_VM(vl_generator_exit_exception), nullptr);
    // next() stops the generator inside the try, so close() throws GeneratorExit at the yield. The
    // handler publishes the object and raises it again, which lets close() finish normally; that
    // gives the test a second reference to compare with the one in the state.
    ASSERT_EQ(run("def g():\n"
                  "    try:\n"
                  "        yield 1\n"
                  "    except GeneratorExit as e:\n"
                  "        global saved\n"
                  "        saved = e\n"
                  "        raise\n"
                  "gen = g()\n"
                  "next(gen)\n"
                  "gen.close()\n"),
              "ok");
    vl_obj_exception_t *ge = VL_STATE_VM(vl_generator_exit_exception);
    ASSERT_NE(ge, nullptr);
    EXPECT_EQ(vl_obj_from_ptr(ge), global("saved"));
    EXPECT_TRUE(gc_ptr_on_heap(ge));
    // Inside the generator it gained a traceback entry on the heap.
    size_t n = 0;
    uintptr_t *values = nullptr;
    vl_obj_exception_get_traceback(vl_obj_from_ptr(ge), &n, &values);
    ASSERT_GE(n, 3u);
    EXPECT_TRUE(gc_ptr_on_heap(ge->traceback));
    // Forget every other reference, churn the heap with collections, and read it again.
    heap_roots[0] = nullptr;
    const vl_obj_t items[3] = {vl_obj_new_small_int(1), vl_obj_new_small_int(2), vl_obj_new_small_int(3)};
    // 50 rounds of 20 tuples make 1000 allocations with a collection after each round, so a
    // traceback block that had been freed would probably be reused and the values read below would
    // change.
    for (int i = 0; i < 50; i++) {
        for (int k = 0; k < 20; k++) {
            vl_obj_new_tuple(3, items);
        }
        gc_collect();
    }
    vl_obj_exception_get_traceback(vl_obj_from_ptr(ge), &n, &values);
    ASSERT_GE(n, 3u);
    EXPECT_EQ(qstr(values[0]), VL_QSTR__lt_stdin_gt_);
    EXPECT_EQ(values[1], 3u);
    // A new instance starts without it (the old heap is gone).
    vl_init();
    EXPECT_EQ(VL_STATE_VM(vl_generator_exit_exception), nullptr);
}

} // namespace

namespace {

constinit const qstr record_fields[3] = {VL_QSTR_name, VL_QSTR_value, VL_QSTR_args};

TEST_F(ClassTest, AttributeTuplesAreTuplesWithReadOnlyNames) {
    const vl_obj_t items[3] = {vl_obj_new_qstr(VL_QSTR_sys), vl_obj_new_small_int(7), vl_const_none};
    vl_obj_t t = vl_obj_new_attrtuple(record_fields, 3, items);
    heap_roots[1] = vl_obj_to_ptr(t);
    gc_collect();
    EXPECT_EQ(vl_load_attr(t, VL_QSTR_value), vl_obj_new_small_int(7));
    EXPECT_EQ(vl_load_attr(t, VL_QSTR_name), vl_obj_new_qstr(VL_QSTR_sys));
    EXPECT_EQ(vl_obj_len(t), vl_obj_new_small_int(3));
    EXPECT_EQ(vl_obj_subscr(t, vl_obj_new_small_int(-2), VL_OBJ_SENTINEL), vl_obj_new_small_int(7));
    // Equality is checked from both sides since either operand may be the one whose type decides,
    // and equal tuples must hash alike or a dict lookup with one would miss the other.
    EXPECT_TRUE(vl_obj_equal(t, vl_obj_new_tuple(3, items)));
    EXPECT_TRUE(vl_obj_equal(vl_obj_new_tuple(3, items), t));
    EXPECT_EQ(vl_obj_hash(t), vl_obj_hash(vl_obj_new_tuple(3, items)));
    vl_obj_t exc = catch_raise([&] { vl_store_attr(t, VL_QSTR_value, vl_obj_new_small_int(1)); });
    EXPECT_EQ(std::string(vl_obj_get_type_str(exc)), "AttributeError");
    exc = catch_raise([&] { vl_load_attr(t, VL_QSTR_sys); });
    EXPECT_EQ(std::string(vl_obj_get_type_str(exc)), "AttributeError");
    vstr_t vstr;
    vl_print_t print;
    vstr_init_print(&vstr, 16, &print);
    vl_obj_print_helper(&print, t, PRINT_REPR);
    EXPECT_EQ(std::string(vstr.buf, vstr.len), "(name='sys', value=7, args=None)");
    vstr_clear(&vstr);
    // Iteration and unpacking see the n items only, never the hidden slot.
    vl_obj_t out[3];
    vl_unpack_sequence(t, 3, out);
    // Unpacking fills the array from the end: out[0] is item 2 (None) and out[2] is item 0 (the
    // sys name).
    EXPECT_EQ(out[0], vl_const_none);
    EXPECT_EQ(out[2], vl_obj_new_qstr(VL_QSTR_sys));
}

} // namespace
