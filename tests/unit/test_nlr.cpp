// Non-local return: install, pop, jump, nesting, jump callbacks, frame-stack release and
// the fatal path when no handler is installed.
#include <gtest/gtest.h>

#include <chrono>
#include <csetjmp>
#include <cstdio>

#include "heap_fixture.h"
#include "test_obj_util.h"
#include "py/nlr.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/vlstate.h"

namespace {

void *const kToken1 = reinterpret_cast<void *>(0x1000);
void *const kToken2 = reinterpret_cast<void *>(0x2000);

void jump_from_depth(int depth, void *val);
// Called through a volatile pointer so each level is a real frame.
void (*volatile recurse)(int, void *) = jump_from_depth;

VL_NOINLINE void jump_from_depth(int depth, void *val) {
    // The volatile array is written before the recursive call and read after it, so the call can't
    // become a tail call and each level keeps its own stack frame. A depth of 5 puts six of these
    // frames between the handler and the jump.
    volatile char pad[64];
    pad[depth % 64] = char(depth);
    if (depth > 0) {
        recurse(depth - 1, val);
    }
    if (pad[depth % 64] == char(depth)) {
        nlr_jump(val);
    }
}

TEST(Nlr, PushReturnsZeroAndPopRestoresTop) {
    nlr_buf_t *before = nlr_get_top();
    nlr_buf_t buf;
    ASSERT_EQ(nlr_push(&buf), 0);
    EXPECT_EQ(nlr_get_top(), &buf);
    EXPECT_EQ(buf.prev, before);
    nlr_pop();
    EXPECT_EQ(nlr_get_top(), before);
}

TEST(Nlr, JumpDeliversValueAndConsumesHandler) {
    nlr_buf_t *before = nlr_get_top();
    nlr_buf_t buf;
    // Changed between nlr_push and the jump back to it. As with setjmp, a plain local changed in
    // that span may lose its new value, so it is volatile.
    volatile int passes = 0;
    if (nlr_push(&buf) == 0) {
        passes = passes + 1;
        jump_from_depth(5, kToken1);
        FAIL() << "nlr_jump returned";
    } else {
        EXPECT_EQ(buf.ret_val, kToken1);
        // There is no nlr_pop in this branch: popping here would remove the handler installed
        // before this one.
        EXPECT_EQ(nlr_get_top(), before) << "the handler is removed by the jump";
    }
    EXPECT_EQ(passes, 1);
}

TEST(Nlr, NestedHandlersCatchInnermostFirst) {
    nlr_buf_t outer;
    volatile int seen_inner = 0;
    volatile int seen_outer = 0;
    if (nlr_push(&outer) == 0) {
        nlr_buf_t inner;
        if (nlr_push(&inner) == 0) {
            jump_from_depth(2, kToken1);
        } else {
            seen_inner = 1;
            EXPECT_EQ(inner.ret_val, kToken1);
            // The inner handler is already unlinked when its catch branch runs, so the jump below
            // can't land here again and goes to outer.
            EXPECT_EQ(nlr_get_top(), &outer);
            // Re-raise a different value to the outer handler.
            jump_from_depth(1, kToken2);
        }
        FAIL() << "not reached";
    } else {
        seen_outer = 1;
        EXPECT_EQ(outer.ret_val, kToken2);
    }
    EXPECT_EQ(seen_inner, 1);
    EXPECT_EQ(seen_outer, 1);
}

TEST(Nlr, HandlerReinstalledAfterCatch) {
    // A handler that stays protected after catching installs itself again.
    nlr_buf_t buf;
    volatile int caught = 0;
    // i changes only after a catch and before the next nlr_push, so both branches see the right
    // value without it being volatile.
    for (int i = 0; i < 3; i++) {
        if (nlr_push(&buf) == 0) {
            jump_from_depth(i, reinterpret_cast<void *>(uintptr_t(i + 1) * 16));
        } else {
            EXPECT_EQ(buf.ret_val, reinterpret_cast<void *>(uintptr_t(i + 1) * 16));
            caught = caught + 1;
        }
    }
    EXPECT_EQ(caught, 3);
    EXPECT_EQ(nlr_get_top(), nullptr);
}

struct CallbackRecord {
    nlr_jump_callback_node_t node; // first: the callback receives the node
    int id;
    int *order;
    int *count;
};

// Casting the node back to its record works only while node is the first member. The id goes to
// the next free slot of order, so count must stay below the length of the caller's array.
void record_callback(nlr_jump_callback_node_t *node) {
    CallbackRecord *r = reinterpret_cast<CallbackRecord *>(node);
    r->order[(*r->count)++] = r->id;
}

// The two records live in this frame, which the jump leaves, and they must still be intact when
// their callbacks run. VL_NOINLINE keeps them out of the caller's frame. a is registered before b,
// so the ids arrive as 2, then 1.
VL_NOINLINE void register_and_jump(int *order, int *count) {
    CallbackRecord a{{}, 1, order, count};
    nlr_push_jump_callback(&a.node, record_callback);
    CallbackRecord b{{}, 2, order, count};
    nlr_push_jump_callback(&b.node, record_callback);
    jump_from_depth(1, kToken1);
}

TEST(Nlr, JumpRunsCallbacksOfLeftFramesNewestFirst) {
    int order[8] = {};
    int count = 0;
    // A node registered outside (older than) the handler must not run.
    CallbackRecord outside{{}, 99, order, &count};
    nlr_push_jump_callback(&outside.node, record_callback);
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        register_and_jump(order, &count);
        FAIL() << "not reached";
    }
    ASSERT_EQ(count, 2);
    EXPECT_EQ(order[0], 2);
    EXPECT_EQ(order[1], 1);
    EXPECT_EQ(VL_STATE_THREAD(nlr_jump_callback_top), &outside.node) << "the outside node stays registered";
    // outside is a local of this test, so it has to be unlinked before the test returns. Passing
    // true also runs its callback, which takes count from 2 to 3.
    nlr_pop_jump_callback(true);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(order[2], 99);
    EXPECT_EQ(VL_STATE_THREAD(nlr_jump_callback_top), nullptr);
}

TEST(Nlr, PopJumpCallbackRunsOnlyWhenAsked) {
    int order[4] = {};
    int count = 0;
    CallbackRecord a{{}, 7, order, &count};
    nlr_push_jump_callback(&a.node, record_callback);
    nlr_pop_jump_callback(false);
    EXPECT_EQ(count, 0);
    nlr_push_jump_callback(&a.node, record_callback);
    nlr_pop_jump_callback(true);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(VL_STATE_THREAD(nlr_jump_callback_top), nullptr);
}

// A callback that raises: its own node is already unlinked, so it runs once, and the
// new exception reaches the same handler.
void raising_callback(nlr_jump_callback_node_t *node) {
    CallbackRecord *r = reinterpret_cast<CallbackRecord *>(node);
    r->order[(*r->count)++] = r->id;
    nlr_jump(kToken2);
}

VL_NOINLINE void register_raising_and_jump(int *order, int *count) {
    CallbackRecord a{{}, 1, order, count};
    nlr_push_jump_callback(&a.node, record_callback);
    CallbackRecord b{{}, 2, order, count};
    // b is the newest, so its callback runs first and raises kToken2 while the jump with kToken1
    // is still under way. The second jump carries on with a, giving the order 2, 1, and its value
    // is the one the handler sees.
    nlr_push_jump_callback(&b.node, raising_callback);
    nlr_jump(kToken1);
}

TEST(Nlr, CallbackThatRaisesRunsOnceAndOthersStillRun) {
    int order[8] = {};
    int count = 0;
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        register_raising_and_jump(order, &count);
    }
    EXPECT_EQ(buf.ret_val, kToken2);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(order[0], 2);
    EXPECT_EQ(order[1], 1);
    EXPECT_EQ(VL_STATE_THREAD(nlr_jump_callback_top), nullptr);
    EXPECT_EQ(nlr_get_top(), nullptr);
}

TEST(Nlr, JumpReleasesFrameStackToInstallPoint) {
    ObjHeap heap;
    // Allocated before the handler is installed, so the jump must keep it and drop just the two
    // later blocks, which nothing frees explicitly.
    void *first = vl_pystack_alloc(32);
    size_t usage_at_install = vl_pystack_usage();
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        vl_pystack_alloc(100);
        vl_pystack_alloc(200);
        EXPECT_GT(vl_pystack_usage(), usage_at_install);
        jump_from_depth(3, kToken1);
    }
    EXPECT_EQ(vl_pystack_usage(), usage_at_install);
    vl_pystack_free(first);
}

TEST(Nlr, VolatileLocalsKeepValuesAcrossJump) {
    volatile int counter = 0;
    volatile double acc = 1.5;
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        for (int i = 0; i < 10; i++) {
            counter = counter + 1;
            // Ten doublings of 1.5 give 1.5 * 1024 = 1536, which a double holds exactly.
            acc = acc * 2;
        }
        nlr_jump(kToken1);
    }
    EXPECT_EQ(counter, 10);
    EXPECT_DOUBLE_EQ(acc, 1536.0);
}

std::jmp_buf fail_env;
void *fail_value = nullptr;

void test_jump_fail_handler(void *val) {
    fail_value = val;
    // Leaves by longjmp back into the test, so the frame that called setjmp must still be active.
    std::longjmp(fail_env, 1);
}

TEST(Nlr, JumpWithoutHandlerGoesToFailPath) {
    // With a handler installed, the jump would go there and never reach the fail path.
    ASSERT_EQ(nlr_get_top(), nullptr);
    nlr_set_jump_fail_handler(test_jump_fail_handler);
    if (setjmp(fail_env) == 0) {
        nlr_jump(kToken2);
    }
    // Cleared before the test ends: fail_env refers to this frame, and a later call of the handler
    // would jump into a frame that is gone.
    nlr_set_jump_fail_handler(nullptr);
    EXPECT_EQ(fail_value, kToken2);
}

TEST(Nlr, RaiseHelperReachesHandler) {
    ObjHeap heap;
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        vl_raise_ValueError(VL_ERROR_TEXT("dict update sequence has wrong length"));
    }
    vl_obj_t exc = vl_obj_from_ptr(buf.ret_val);
    EXPECT_TRUE(vl_obj_is_type(exc, &vl_type_ValueError));
}

// Cost of the protected-call pattern (install, raise through one frame, catch).
TEST(Nlr, RaiseThroughOneFrameIsCheap) {
    const int n = 200000;
    nlr_buf_t buf;
    volatile int caught = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; i++) {
        if (nlr_push(&buf) == 0) {
            jump_from_depth(0, kToken1);
        } else {
            caught = caught + 1;
        }
    }
    // The average covers all three steps and the loop itself. It is printed and recorded, with no
    // limit asserted, so a slow machine doesn't fail the test.
    auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / n;
    EXPECT_EQ(caught, n);
    printf("[ perf ] install + raise + catch: %.1f ns\n", ns);
    RecordProperty("raise_ns", int(ns));
}

} // namespace
