// The gc module's functions and the finaliser hook that runs __del__.
#include <gtest/gtest.h>

#include "heap_fixture.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/runtime.h"
#include "test_obj_util.h"

namespace {

// Finds a function by a linear scan of the module's globals table. Keys are compared as qstr
// handles, so no string comparison is needed. An absent name gives the null handle, which call_gc
// reports by name.
vl_obj_t gc_fun(qstr name) {
    vl_map_t *globals = &vl_module_gc.globals->map;
    for (size_t i = 0; i < globals->used; i++) {
        if (globals->table[i].key == vl_obj_new_qstr(name)) {
            return globals->table[i].value;
        }
    }
    return VL_OBJ_NULL;
}

vl_obj_t call_gc(qstr name) {
    vl_obj_t f = gc_fun(name);
    EXPECT_NE(f, VL_OBJ_NULL) << qstr_str(name);
    // Calls through the type's call slot with zero counts and no argument array, so the helper
    // works for whatever function type the entry has.
    return VL_OBJ_TYPE_GET_SLOT(vl_obj_get_type(f), call)(f, 0, 0, nullptr);
}

TEST(ObjGcModule, Functions) {
    ObjHeap heap(16 * 1024);
    EXPECT_EQ(call_gc(VL_QSTR_isenabled), vl_const_true);
    EXPECT_EQ(call_gc(VL_QSTR_disable), vl_const_none);
    EXPECT_EQ(call_gc(VL_QSTR_isenabled), vl_const_false);
    EXPECT_FALSE(gc_auto_collect_enabled());
    EXPECT_EQ(call_gc(VL_QSTR_enable), vl_const_none);
    EXPECT_TRUE(gc_auto_collect_enabled());
    vl_int_t before = vl_obj_get_int(call_gc(VL_QSTR_mem_alloc));
    // The root slot keeps the block alive through the collect call below; without it the last
    // mem_alloc check could see those 160 bytes reclaimed.
    heap_roots[0] = m_malloc(160);
    vl_int_t after = vl_obj_get_int(call_gc(VL_QSTR_mem_alloc));
    EXPECT_EQ(after - before, 160);
    gc_info_t info;
    gc_info(&info);
    // mem_free reports the bytes free now plus the largest new area the heap could still add, so
    // both fields are summed here.
    EXPECT_EQ(vl_obj_get_int(call_gc(VL_QSTR_mem_free)), vl_int_t(info.free + info.max_new_split));
    EXPECT_EQ(call_gc(VL_QSTR_collect), vl_const_none);
    EXPECT_EQ(vl_obj_get_int(call_gc(VL_QSTR_mem_alloc)), after) << "the rooted block survives";
    heap_roots[0] = nullptr;
}

// A type with __del__ that records which objects it finalised.
struct fin_obj_t {
    vl_obj_base_t base;
    vl_int_t id;
};
// Indexed by id. Ids restart at 0 for each make_garbage call, so two batches of 20 share entries 0
// to 19, and 2 is the highest correct count.
int finalised[64];
bool del_raises = false;

// Counts before raising, so an object whose __del__ raises is still recorded. With del_raises set,
// the even ids raise and the odd ones return normally.
vl_obj_t fin_del(vl_obj_t self) {
    vl_int_t id = vl_obj_to_ptr<fin_obj_t>(self)->id;
    finalised[id]++;
    if (del_raises && id % 2 == 0) {
        vl_raise_msg(&vl_type_ValueError, nullptr);
    }
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_1(fin_del_obj, fin_del);
const vl_rom_map_elem_t fin_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___del__), VL_ROM_PTR(&fin_del_obj)},
};
VL_DEFINE_CONST_DICT(fin_locals, fin_locals_table);
VL_DEFINE_CONST_OBJ_TYPE(fin_type, VL_QSTR_object, VL_TYPE_FLAG_NONE, locals_dict, &fin_locals);
// A subclass-like type that finds __del__ through its parent.
VL_DEFINE_CONST_OBJ_TYPE(fin_child_type, VL_QSTR_object, VL_TYPE_FLAG_NONE, parent, &fin_type);

// Kept out of line so that the handles live in a frame that is gone before scrub_stack overwrites
// that area.
VL_NOINLINE void make_garbage(int n, const vl_obj_type_t *type) {
    for (int i = 0; i < n; i++) {
        fin_obj_t *o = vl_obj_malloc_with_finaliser(fin_obj_t, type);
        o->id = i;
    }
}

// Clears the stack area the allocations used, so no stale handle keeps them.
VL_NOINLINE void scrub_stack() {
    // volatile stops the compiler from dropping writes that nothing reads.
    volatile char junk[2048];
    for (size_t i = 0; i < sizeof(junk); i++) {
        junk[i] = 0;
    }
}

class FinaliserTest : public ::testing::TestWithParam<bool> {};

TEST_P(FinaliserTest, DelRunsOnceAndExceptionsAreIgnored) {
    ObjHeap heap(16 * 1024);
    vl_obj_core_init();
    memset(finalised, 0, sizeof(finalised));
    del_raises = GetParam();
    const int n = 40;
    make_garbage(n / 2, &fin_type);
    make_garbage(n / 2, &fin_child_type);
    scrub_stack();
    gc_collect();
    scrub_stack();
    // A second collection would push a count above 2 if a finalised object were finalised again.
    gc_collect();
    int total = 0;
    for (int i = 0; i < n / 2; i++) {
        EXPECT_LE(finalised[i], 2) << "each object once (two per id: one of each type)";
        total += finalised[i];
    }
    // The collector is conservative; nearly all of them must have gone.
    EXPECT_GE(total, n - 4);
    EXPECT_EQ(nlr_get_top(), nullptr) << "no handler left behind";
    del_raises = false;
}

INSTANTIATE_TEST_SUITE_P(ObjGc, FinaliserTest, ::testing::Values(false, true));

} // namespace
