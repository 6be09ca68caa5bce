// What a call takes from the frame stack: each level of Python recursion takes exactly
// the board's frame (the code-state header, n_state words and three words per handler
// level, rounded up to 8 bytes), plus the self-and-arguments array when a bound-method
// object is called, whatever path the call takes through the interpreter. A 2 KiB frame
// stack (the board's) therefore runs out at the depth that this layout gives.
#include "test_vm_support.h"

#include <vector>

#include "py/lexer.h"
#include "py/objseq.h"
#include "py/parse.h"
#include "py/compile.h"

namespace {

#if UINTPTR_MAX == 0xffffffffu
// The board's code-state header: fun_bc, ip, sp, n_state + exc_sp_idx, old_globals.
static_assert(sizeof(vl_code_state_t) == 20);
#endif

// usage(): the frame stack in use, in bytes.
vl_obj_t pystack_usage_fun() {
    return vl_obj_new_small_int(vl_int_t(vl_pystack_usage()));
}
VL_DEFINE_CONST_FUN_OBJ_0(pystack_usage_obj, pystack_usage_fun);

struct CallFramesTest : ::testing::Test {
    VmFixture vm{96 * 1024, 2048};
    vl_obj_t globals = VL_OBJ_NULL;

    // Runs src in a fresh globals dict that has usage(); the exception text or "".
    std::string exec(const std::string &src) {
        globals = vl_obj_new_dict(8);
        heap_roots[0] = vl_obj_to_ptr(globals);
        vl_obj_dict_store(globals, vl_obj_new_qstr(qstr_from_str("usage")), vl_obj_from_ptr(&pystack_usage_obj));
        vl_obj_t exc = catch_raise([&] {
            run_source_in(globals, src.data(), src.size());
        });
        return exc == VL_OBJ_NULL ? std::string() : exc_text(exc);
    }
    vl_obj_t global(const char *name) {
        vl_map_elem_t *e = vl_map_lookup(&vl_obj_to_ptr<vl_obj_dict_t>(globals)->map,
                                         vl_obj_new_qstr(qstr_from_str(name)), VL_MAP_LOOKUP);
        return e == nullptr ? VL_OBJ_NULL : e->value;
    }
    std::vector<vl_int_t> int_list(const char *name) {
        std::vector<vl_int_t> out;
        size_t len;
        vl_obj_t *items;
        vl_obj_list_get(global(name), &len, &items);
        for (size_t i = 0; i < len; i++) {
            out.push_back(vl_obj_get_int(items[i]));
        }
        return out;
    }
};

// The frame of the bytecode function fun (a function or a closure) as the board lays it out.
size_t board_frame_bytes(vl_obj_t fun) {
    if (vl_obj_is_type(fun, &vl_type_closure)) {
        fun = vl_obj_to_ptr<vl_obj_closure_t>(fun)->fun;
    }
    vl_bytecode_sig_t sig;
    vl_bc_decode_sig(vl_obj_to_ptr<vl_obj_fun_bc_t>(fun)->bytecode, &sig);
    const size_t bytes = sizeof(vl_code_state_t) + sig.n_state * sizeof(vl_obj_t) + sig.n_exc_stack * 3 * sizeof(void *);
    return (bytes + 7) & ~size_t(7);
}

TEST_F(CallFramesTest, EachLevelOfRecursionTakesTheBoardFrame) {
    // Each program records usage() at every level of a recursion five deep; `f` names the
    // recursive callable, `extra` the words each level adds beyond the frame.
    struct {
        const char *what;
        const char *src;
        size_t extra_words;
    } cases[] = {
        {"plain function", "u = []\ndef f(n):\n    u.append(usage())\n    if n:\n        f(n - 1)\nf(5)\n", 0},
        {"defaults given and taken",
         "u = []\ndef f(n, a=1, b=2):\n    u.append(usage())\n    if n:\n        f(n - 1, 3)\nf(5)\n", 0},
        {"keyword arguments", "u = []\ndef f(n, *, k):\n    u.append(usage())\n    if n:\n        f(n - 1, k=k)\nf(5, k=0)\n",
         0},
        {"*args and **kwargs",
         "u = []\ndef f(n, a=1, *args, **kw):\n    u.append(usage())\n    if n:\n        f(n - 1)\nf(5)\n", 0},
        {"a handler in the frame",
         "u = []\ndef f(n):\n    try:\n        u.append(usage())\n        if n:\n            f(n - 1)\n    finally:\n"
         "        pass\nf(5)\n",
         0},
        {"method through self",
         "u = []\nclass C:\n    def m(self, n):\n        u.append(usage())\n        if n:\n            self.m(n - 1)\n"
         "f = C.m\nC().m(5)\n",
         0},
        // A bound-method object puts self and the argument on the frame stack.
        {"bound-method object",
         "u = []\nclass C:\n    def m(self, n):\n        u.append(usage())\n        if n:\n            b = self.m\n"
         "            b(n - 1)\nf = C.m\nC().m(5)\n",
         2},
        {"closure",
         "u = []\ndef outer():\n    x = 0\n    def f(n):\n        u.append(usage())\n        if n:\n            f(n - 1 + x)\n"
         "    return f\nf = outer()\nf(5)\n",
         0},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(exec(c.src), "") << c.what;
        const size_t want = board_frame_bytes(global("f")) + ((c.extra_words * sizeof(vl_obj_t) + 7) & ~size_t(7));
        std::vector<vl_int_t> u = int_list("u");
        ASSERT_EQ(u.size(), 6u) << c.what;
        for (size_t i = 1; i < u.size(); i++) {
            EXPECT_EQ(size_t(u[i] - u[i - 1]), want) << c.what << " level " << i;
        }
    }
}

TEST_F(CallFramesTest, ABoardFrameStackRunsOutAtTheDepthItsFramesGive) {
    // Recursion until the 2 KiB frame stack is exhausted: the deepest level reached is
    // the room left at the first level divided by the frame, and the program goes on.
    const char *src =
        "u = []\ndef f(n):\n    u.append(usage())\n    f(n + 1)\ntry:\n    f(0)\nexcept RuntimeError as e:\n"
        "    msg = str(e)\nafter = usage()\n";
    ASSERT_EQ(exec(src), "");
    vl_obj_t msg = global("msg");
    size_t len;
    const char *text = vl_obj_str_get_data(msg, &len);
    EXPECT_EQ(std::string(text, len), "pystack exhausted");
    std::vector<vl_int_t> u = int_list("u");
    const size_t frame = board_frame_bytes(global("f"));
    ASSERT_FALSE(u.empty());
    // Level 0 starts at u[0] - frame; each level needs a whole frame.
    const size_t start = size_t(u[0]) - frame;
    EXPECT_EQ(u.size(), (2048 - start) / frame);
    EXPECT_EQ(size_t(vl_obj_get_int(global("after"))), start);
}

} // namespace
