// The GC heap: sizing, collection, finalisers, growth and return of areas, resizing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "heap_fixture.h"
#include "py/gc.h"

namespace {

// Allocates without leaving the pointers anywhere the collector would find them.
VL_NOINLINE void allocate_garbage(size_t count, size_t bytes) {
    for (size_t i = 0; i < count; i++) {
        void *p = gc_alloc(bytes, 0);
        if (p == nullptr) {
            return;
        }
        memset(p, 0x5a, bytes);
    }
}

// Clears the part of the stack below the caller, where dead frames left pointers.
VL_NOINLINE void scrub_stack() {
    volatile char pad[16384];
    memset(const_cast<char *>(pad), 0, sizeof pad);
}

// Runs f in a frame 8 KiB below this one. The collector scans from its own frame up, so
// words that f's frames leave behind lie below anything a later collection looks at.
template <class F>
VL_NOINLINE auto run_deep(F f) {
    volatile char pad[8192];
    memset(const_cast<char *>(pad), 0, sizeof pad);
    auto r = f();
    pad[0] = 1;
    return r;
}

uintptr_t hide(const void *p) {
    return uintptr_t(p) ^ 0xA5A5A5A5u;
}
void *unhide(uintptr_t h) {
    return reinterpret_cast<void *>(h ^ 0xA5A5A5A5u);
}

bool is_head(uintptr_t hidden) {
    return gc_nbytes(unhide(hidden)) != 0;
}

TEST(Gc, RequestsTakeWholeSixteenByteBlocks) {
    HeapFixture f;
    EXPECT_EQ(gc_alloc(0, 0), nullptr);
    struct Case {
        size_t bytes;
        size_t blocks;
    } cases[] = {{1, 1}, {15, 1}, {16, 1}, {17, 2}, {32, 2}, {33, 3}, {1000, 63}};
    for (const Case &c : cases) {
        void *p = gc_alloc(c.bytes, 0);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(uintptr_t(p) % 16, 0u);
        EXPECT_EQ(gc_nbytes(p), c.blocks * 16) << c.bytes;
        for (size_t i = 0; i < c.blocks * 16; i++) {
            ASSERT_EQ(static_cast<uint8_t *>(p)[i], 0) << "blocks come zeroed";
        }
        gc_free(p);
    }
}

TEST(Gc, AFullHeapOfGarbageIsCollectedWithoutGrowing) {
    HeapFixture f;
    gc_info_t before;
    gc_info(&before);
    run_deep([] {
        allocate_garbage(10000, 32);
        return 0;
    });
    scrub_stack();
    EXPECT_EQ(gc_area_count(), 1u) << "garbage is collected before the heap grows";
    void *p = gc_alloc(32, 0);
    ASSERT_NE(p, nullptr);
    gc_collect();
    gc_info_t after;
    gc_info(&after);
    EXPECT_LE(after.used, 16u * 16) << "only a few blocks stay (this one and stale stack words)";
    EXPECT_EQ(after.total, before.total);
    heap_roots[0] = p;
}

// root -> a (scanned) -> b (scanned) -> c ; d is referenced only from a data block.
VL_NOINLINE void build_reachability(uintptr_t *c, uintptr_t *d) {
    void **a = static_cast<void **>(gc_alloc(32, 0));
    void **b = static_cast<void **>(gc_alloc(32, 0));
    void *data = gc_alloc(64, GC_ALLOC_FLAG_DO_NOT_SCAN);
    heap_roots[0] = a;
    a[0] = b;
    a[1] = data;
    void *cp = gc_alloc(16, 0);
    void *dp = gc_alloc(48, 0);
    b[2] = cp;
    static_cast<void **>(data)[0] = dp;
    *c = hide(cp);
    *d = hide(dp);
}

TEST(Gc, ReachabilityThroughRootsAndScannedBlocksOnly) {
    HeapFixture f;
    uintptr_t c, d;
    run_deep([&] {
        build_reachability(&c, &d);
        return 0;
    });
    scrub_stack();
    gc_collect();
    EXPECT_NE(gc_nbytes(heap_roots[0]), 0u);
    EXPECT_TRUE(is_head(c)) << "reachable through two scanned blocks";
    EXPECT_FALSE(is_head(d)) << "a data block is not scanned";
}

VL_NOINLINE uintptr_t build_interior_reference() {
    void *obj = gc_alloc(64, 0);
    void **holder = static_cast<void **>(gc_alloc(16, 0));
    heap_roots[0] = holder;
    holder[0] = static_cast<char *>(obj) + 16; // its second block
    return hide(obj);
}

TEST(Gc, AnInteriorPointerDoesNotKeepABlockAlive) {
    HeapFixture f;
    uintptr_t obj = run_deep(build_interior_reference);
    scrub_stack();
    gc_collect();
    EXPECT_FALSE(is_head(obj));
}

TEST(Gc, DeepStructuresOverflowTheMarkStackAndAreStillKept) {
    HeapFixture f(64 * 1024);
    // A wide tree: one node pointing at 300 nodes, each pointing at one leaf. The 64-entry
    // mark stack overflows and the rescan must still find every leaf.
    void **wide = static_cast<void **>(gc_alloc(300 * sizeof(void *), 0));
    heap_roots[0] = wide;
    for (int i = 0; i < 300; i++) {
        void **node = static_cast<void **>(gc_alloc(16, 0));
        wide[i] = node;
        node[0] = gc_alloc(16, 0);
        ASSERT_NE(node[0], nullptr);
    }
    allocate_garbage(200, 16);
    scrub_stack();
    gc_collect();
    for (int i = 0; i < 300; i++) {
        void **node = static_cast<void **>(wide[i]);
        ASSERT_NE(gc_nbytes(node), 0u) << i;
        ASSERT_NE(gc_nbytes(node[0]), 0u) << "leaf " << i;
    }
}

int g_finalised = 0;
void *g_resurrect_into_root = nullptr;
void count_finaliser(void *obj) {
    g_finalised++;
    if (g_resurrect_into_root != nullptr) {
        heap_roots[1] = obj;
        // A child only the dying object refers to must survive with it.
    }
    gc_collect(); // ignored: a collection is running
}

VL_NOINLINE void make_finalisable_garbage() {
    void **obj = static_cast<void **>(gc_alloc(32, GC_ALLOC_FLAG_HAS_FINALISER));
    obj[0] = &g_finalised; // a non-null "type" word
    gc_alloc(32, GC_ALLOC_FLAG_HAS_FINALISER); // its first word stays 0: no finaliser call
}

VL_NOINLINE uintptr_t make_finalisable_with_child() {
    void **obj = static_cast<void **>(gc_alloc(32, GC_ALLOC_FLAG_HAS_FINALISER));
    obj[0] = &g_finalised;
    void *child = gc_alloc(48, 0);
    obj[1] = child;
    return hide(child);
}

TEST(Gc, FinalisersRunOnceAndResurrectedObjectsAreKept) {
    HeapFixture f;
    gc_set_finaliser_hook(count_finaliser);
    g_finalised = 0;
    g_resurrect_into_root = nullptr;
    run_deep([] {
        make_finalisable_garbage();
        return 0;
    });
    scrub_stack();
    gc_collect();
    EXPECT_EQ(g_finalised, 1);
    gc_collect();
    EXPECT_EQ(g_finalised, 1) << "never twice";

    // Resurrection: the finaliser stores the object (and so its child) in a root.
    g_finalised = 0;
    g_resurrect_into_root = &g_finalised;
    uintptr_t child = run_deep(make_finalisable_with_child);
    scrub_stack();
    gc_collect();
    EXPECT_EQ(g_finalised, 1);
    ASSERT_NE(heap_roots[1], nullptr);
    EXPECT_NE(gc_nbytes(heap_roots[1]), 0u) << "the resurrected object is not freed";
    EXPECT_TRUE(is_head(child)) << "nor what it refers to";
    g_resurrect_into_root = nullptr;
    gc_collect();
    EXPECT_EQ(g_finalised, 1) << "its finaliser does not run again";
    gc_set_finaliser_hook(nullptr);
}

TEST(Gc, FinalisersAllRunWhenTheHeapEnds) {
    g_finalised = 0;
    g_resurrect_into_root = nullptr;
    {
        HeapFixture f;
        gc_set_finaliser_hook(count_finaliser);
        for (int i = 0; i < 5; i++) {
            void **obj = static_cast<void **>(gc_alloc(16, GC_ALLOC_FLAG_HAS_FINALISER));
            obj[0] = &g_finalised;
            heap_roots[i] = obj;
        }
    }
    EXPECT_EQ(g_finalised, 5);
    EXPECT_FALSE(gc_alloc_possible());
    gc_set_finaliser_hook(nullptr);
}

// Fills the heap with 48-byte objects; their addresses are kept hidden, so that only the
// returned list knows them.
VL_NOINLINE std::vector<uintptr_t> fill_heap(int count) {
    std::vector<uintptr_t> objs;
    for (int i = 0; i < count; i++) {
        void *p = gc_alloc(48, 0);
        if (p == nullptr) {
            break;
        }
        heap_roots[i % kHeapRootSlots] = p; // alive until the next one takes its slot
        objs.push_back(hide(p));
    }
    for (void *&r : heap_roots) {
        r = nullptr;
    }
    return objs;
}

TEST(Gc, TheHeapGrowsByAreasAndGivesEmptyOnesBack) {
    HeapFixture f(2048);
    const size_t outer_before = port_heap_used();
    gc_set_auto_collect(false); // every object stays until it is freed
    std::vector<uintptr_t> objs = fill_heap(400);
    ASSERT_EQ(objs.size(), 400u);
    EXPECT_GT(gc_area_count(), 1u);
    EXPECT_GT(port_heap_used(), outer_before);
    gc_info_t grown;
    gc_info(&grown);

    // Free everything (a stale word on the stack cannot keep a freed block), then collect:
    // the sweep returns every further area that holds nothing.
    for (uintptr_t h : objs) {
        gc_free(unhide(h));
    }
    gc_collect();
    EXPECT_EQ(gc_area_count(), 1u) << "empty further areas are returned";
    EXPECT_EQ(port_heap_used(), outer_before);
    gc_info_t shrunk;
    gc_info(&shrunk);
    EXPECT_GT(shrunk.max_new_split, grown.max_new_split);
    EXPECT_LT(shrunk.total, grown.total);
    gc_set_auto_collect(true);
}

TEST(Gc, WithAutomaticCollectionOffAFullHeapGrows) {
    HeapFixture f(2048);
    gc_set_auto_collect(false);
    run_deep([] {
        allocate_garbage(200, 32); // more than 2 KiB
        return 0;
    });
    EXPECT_GT(gc_area_count(), 1u) << "grows instead of collecting";
    gc_info_t before;
    gc_info(&before);
    scrub_stack();
    gc_collect(); // an explicit collection still works
    gc_info_t after;
    gc_info(&after);
    EXPECT_GE(before.used, 200u * 32);
    EXPECT_LE(after.used, 8u * 32) << "at most a few blocks kept by stale words";
    gc_set_auto_collect(true);
}

TEST(Gc, ResizingInPlaceMovingAndRefusingToMove) {
    HeapFixture f;
    char *p = static_cast<char *>(gc_alloc(32, 0));
    memset(p, 7, 32);
    char *q = static_cast<char *>(gc_realloc(p, 64, false));
    EXPECT_EQ(q, p) << "the following blocks are free: in place";
    EXPECT_EQ(gc_nbytes(p), 64u);
    EXPECT_EQ(p[31], 7);
    EXPECT_EQ(p[40], 0) << "the new part is zeroed";
    void *wall = gc_alloc(16, 0);
    EXPECT_EQ(gc_realloc(p, 256, false), nullptr) << "cannot grow in place and may not move";
    char *moved = static_cast<char *>(gc_realloc(p, 256, true));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, p);
    EXPECT_EQ(moved[31], 7);
    EXPECT_EQ(gc_nbytes(moved), 256u);
    char *shrunk = static_cast<char *>(gc_realloc(moved, 20, false));
    EXPECT_EQ(shrunk, moved);
    EXPECT_EQ(gc_nbytes(shrunk), 32u);
    EXPECT_EQ(gc_realloc(shrunk, 0, true), nullptr);
    EXPECT_EQ(gc_nbytes(shrunk), 0u) << "size 0 frees";
    heap_roots[0] = wall;
}

TEST(Gc, TheLockRefusesAllocationAndFrees) {
    HeapFixture f;
    void *p = gc_alloc(16, 0);
    gc_lock();
    EXPECT_TRUE(gc_is_locked());
    EXPECT_EQ(gc_alloc(16, 0), nullptr);
    gc_free(p); // ignored while locked
    EXPECT_NE(gc_nbytes(p), 0u);
    gc_unlock();
    EXPECT_FALSE(gc_is_locked());
    gc_free(p);
    EXPECT_EQ(gc_nbytes(p), 0u);
}

TEST(Gc, StressModeCollectsOnEveryAllocationAndKeepsLiveData) {
    HeapFixture f(4096);
    gc_set_stress(true);
    void **list = static_cast<void **>(gc_alloc(64 * sizeof(void *), 0));
    heap_roots[0] = list;
    for (int i = 0; i < 64; i++) {
        int *v = static_cast<int *>(gc_alloc(16, GC_ALLOC_FLAG_DO_NOT_SCAN));
        *v = i * 3;
        list[i] = v;
        allocate_garbage(3, 48);
    }
    for (int i = 0; i < 64; i++) {
        ASSERT_EQ(*static_cast<int *>(list[i]), i * 3);
    }
    gc_set_stress(VL_GC_STRESS_DEFAULT != 0);
}

TEST(Gc, AnAreaOfTheComputedSizeHoldsTheBlocksAskedFor) {
    HeapFixture f(512);
    for (size_t n : {1u, 3u, 4u, 5u, 63u, 64u, 100u, 1000u}) {
        const size_t bytes = gc_compute_heap_size(n);
        EXPECT_EQ(bytes % 16, 0u);
        gc_info_t before;
        gc_info(&before);
        void *area = port_malloc(bytes, false);
        ASSERT_NE(area, nullptr);
        gc_add(area, static_cast<char *>(area) + bytes);
        gc_info_t after;
        gc_info(&after);
        EXPECT_GE((after.total - before.total) / 16, n) << n;
        EXPECT_LE((after.total - before.total) / 16, n + 8) << "and not much more: " << n;
        // One allocation of exactly n blocks fits in it.
        heap_roots[0] = gc_alloc(n * 16, 0);
        ASSERT_NE(heap_roots[0], nullptr) << n;
        heap_roots[0] = nullptr;
        gc_collect(); // gives the area back
    }
}

TEST(Gc, AllocationWithNoHeapEntersSafeModeAndNeverReturns) {
    port_heap_init();
    EXPECT_FALSE(gc_alloc_possible());
    // Safe mode SAFE_MODE_GC_ALLOC_OUTSIDE_VM. This board keeps no word across a reset, so
    // the board stays in safe mode in this start and waits to be reset; the allocation
    // never returns and the process does not exit (a reset would show as an exit).
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        gc_alloc(16, 0);
        _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the allocation returned or the board reset";
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
}

} // namespace

namespace {

// The allocation rule, written out on a plain block map: the first fit from the one-block
// hint, which one-block allocations move and every free lowers.
struct FirstFitModel {
    std::vector<uint8_t> used;
    size_t hint_byte = 0;

    explicit FirstFitModel(size_t blocks) : used(blocks, 0) {}

    // The first block of the fit, or SIZE_MAX.
    size_t alloc(size_t n) {
        size_t run = 0;
        for (size_t b = hint_byte * 4; b < used.size(); b++) {
            run = used[b] ? 0 : run + 1;
            if (run == n) {
                size_t s = b - n + 1;
                for (size_t i = s; i <= b; i++) {
                    used[i] = 1;
                }
                if (n == 1) {
                    hint_byte = (b + 1) / 4;
                }
                return s;
            }
        }
        if (n == 1) {
            hint_byte = used.size() / 4;
        }
        return SIZE_MAX;
    }
    void release(size_t s, size_t n) {
        for (size_t i = s; i < s + n; i++) {
            used[i] = 0;
        }
        if (s / 4 < hint_byte) {
            hint_byte = s / 4;
        }
    }
};

} // namespace

// Random mixes of allocations, frees and shrinking resizes of 1 to 290 blocks: every block
// the heap hands out is the one the plain first-fit rule gives, so the search shortcuts
// never change where anything goes.
TEST(Gc, MultiBlockAllocationIsTheFirstFitFromTheHint) {
    HeapFixture f(65536);
    gc_set_auto_collect(false);
    gc_info_t info;
    gc_info(&info);
    const size_t blocks = info.total / 16;
    uint8_t *base = static_cast<uint8_t *>(gc_alloc(16, 0));
    ASSERT_NE(base, nullptr);
    gc_free(base);
    FirstFitModel model(blocks);
    struct Live {
        size_t start;
        size_t n;
    };
    std::vector<Live> live;
    size_t live_blocks = 0;
    uint32_t seed = 12345;
    auto rnd = [&seed](uint32_t m) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % m;
    };
    size_t checked = 0;
    for (int step = 0; step < 40000; step++) {
        const uint32_t what = rnd(10);
        if (what < 6 && live_blocks < blocks * 3 / 4) {
            // Mostly small, some up to 70 blocks, some large ones of a few repeated sizes.
            static const size_t big[] = {17, 20, 33, 100, 150, 290};
            const uint32_t r = rnd(12);
            size_t n = r <= 1 ? big[rnd(6)] : r <= 4 ? 1 + rnd(70) : 1 + rnd(3);
            size_t s = model.alloc(n);
            if (s == SIZE_MAX) {
                continue;
            }
            uint8_t *p = static_cast<uint8_t *>(gc_alloc(n * 16, 0));
            ASSERT_EQ(p, base + s * 16) << "step " << step << ", " << n << " blocks";
            live.push_back({s, n});
            live_blocks += n;
            checked++;
        } else if (!live.empty()) {
            size_t i = rnd(uint32_t(live.size()));
            Live l = live[i];
            if (what == 9 && l.n > 1) {
                size_t keep = 1 + rnd(uint32_t(l.n - 1));
                ASSERT_EQ(gc_realloc(base + l.start * 16, keep * 16, false), base + l.start * 16);
                model.release(l.start + keep, l.n - keep);
                live[i].n = keep;
                live_blocks -= l.n - keep;
            } else {
                gc_free(base + l.start * 16);
                model.release(l.start, l.n);
                live[i] = live.back();
                live.pop_back();
                live_blocks -= l.n;
            }
        }
    }
    EXPECT_GT(checked, 5000u);
    gc_set_auto_collect(true);
}

// A free next to a smaller free gap makes a fit that starts before the freed block: the
// next request of that size must find it there, for small and for large sizes.
TEST(Gc, AFreeThatJoinsAGapOpensTheEarlierFit) {
    for (size_t n : {size_t(8), size_t(20), size_t(100)}) {
        HeapFixture f(65536);
        gc_set_auto_collect(false);
        auto *a0 = static_cast<uint8_t *>(gc_alloc(16, 0));
        auto *b = static_cast<uint8_t *>(gc_alloc(n * 16, 0));
        auto *c = static_cast<uint8_t *>(gc_alloc(16, 0));
        auto *d = static_cast<uint8_t *>(gc_alloc(n * 16, 0));
        ASSERT_EQ(b, a0 + 16);
        ASSERT_EQ(c, b + n * 16);
        ASSERT_EQ(d, c + 16);
        gc_free(a0); // a one-block gap: no room for n blocks
        auto *x = static_cast<uint8_t *>(gc_alloc(n * 16, 0));
        EXPECT_EQ(x, d + n * 16) << n;
        gc_free(b); // joins the gap: n + 1 free blocks from a0
        EXPECT_EQ(gc_alloc(n * 16, 0), a0) << n;
        gc_set_auto_collect(true);
    }
}

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>

namespace {

bool poisoned(const void *p, size_t n) {
    return __asan_region_is_poisoned(const_cast<void *>(p), n) != nullptr;
}

VL_NOINLINE uintptr_t allocate_hidden(size_t bytes) {
    return hide(gc_alloc(bytes, 0));
}

} // namespace

// Under AddressSanitizer a use of a block after it was freed (by gc_free, a shrink or a
// collection) is reported: free blocks are poisoned, allocated ones are not, and the whole
// heap is clean again when it goes back to its owner.
TEST(Gc, UnderAddressSanitizerFreeBlocksArePoisoned) {
    HeapFixture f(8192);
    uint8_t *a = static_cast<uint8_t *>(gc_alloc(40, 0)); // three blocks
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(poisoned(a, 48));
    ASSERT_EQ(gc_realloc(a, 16, false), a);
    EXPECT_FALSE(poisoned(a, 16));
    EXPECT_TRUE(poisoned(a + 16, 1)) << "the blocks a shrink gave up";
    EXPECT_TRUE(poisoned(a + 47, 1));
    ASSERT_EQ(gc_realloc(a, 48, false), a);
    EXPECT_FALSE(poisoned(a, 48)) << "grown in place again";
    gc_free(a);
    EXPECT_TRUE(poisoned(a, 1));
    EXPECT_TRUE(poisoned(a + 47, 1));

    // Garbage made in a deep frame; those of its blocks the collection frees (a stale word
    // may keep one) are poisoned.
    std::vector<uintptr_t> garbage;
    bool fresh_poisoned = false;
    run_deep([&] {
        for (int i = 0; i < 20; i++) {
            garbage.push_back(allocate_hidden(100));
            fresh_poisoned = fresh_poisoned || poisoned(unhide(garbage.back()), 100);
        }
        return 0;
    });
    EXPECT_FALSE(fresh_poisoned);
    scrub_stack();
    gc_collect();
    size_t swept = 0;
    for (uintptr_t g : garbage) {
        if (!is_head(g)) {
            swept++;
            EXPECT_TRUE(poisoned(unhide(g), 1)) << "swept garbage";
        }
    }
    EXPECT_GT(swept, 10u);

    gc_deinit();
    EXPECT_FALSE(poisoned(f.heap, 8192)) << "the memory goes back unpoisoned";
    gc_init(f.heap, static_cast<char *>(f.heap) + 8192);
}
#endif
// Random heaps of allocations of 1 to 290 blocks (scanned ones pointing at others, data
// blocks, blocks with a finaliser flag) collected from chosen roots only, round after
// round: exactly the reachable allocations survive with their lengths, the sweep leaves
// the same free map as freeing the rest one by one would, and the next allocations are
// the first fits of that map.
TEST(Gc, ASweepFreesExactlyTheUnreachableAllocations) {
    HeapFixture f(65536);
    gc_set_auto_collect(false);
    gc_info_t info;
    gc_info(&info);
    const size_t blocks = info.total / 16;
    uint8_t *base = static_cast<uint8_t *>(gc_alloc(16, 0));
    ASSERT_NE(base, nullptr);
    gc_free(base);
    struct Alloc {
        size_t start;
        size_t n;
        bool scanned;
        std::vector<size_t> refs; // indexes of the allocations it points at
    };
    uint32_t seed = 777;
    auto rnd = [&seed](uint32_t m) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % m;
    };
    std::vector<Alloc> allocs;
    FirstFitModel model(blocks);
    for (int round = 0; round < 100; round++) {
        // Fill until about three quarters of the heap is in use.
        size_t in_use = 0;
        for (const Alloc &a : allocs) {
            in_use += a.n;
        }
        while (in_use < blocks * 3 / 4) {
            static const size_t big[] = {17, 33, 64, 100, 290};
            const uint32_t r = rnd(10);
            const size_t n = r == 0 ? big[rnd(5)] : r <= 2 ? 1 + rnd(40) : 1 + rnd(2);
            const size_t s = model.alloc(n);
            if (s == SIZE_MAX) {
                break;
            }
            const uint32_t kind = rnd(4);
            unsigned flags = kind == 0 ? unsigned(GC_ALLOC_FLAG_DO_NOT_SCAN) : kind == 1 ? unsigned(GC_ALLOC_FLAG_HAS_FINALISER) : 0u;
            uint8_t *p = static_cast<uint8_t *>(gc_alloc(n * 16, flags));
            ASSERT_EQ(p, base + s * 16) << "round " << round << ", " << n << " blocks";
            allocs.push_back({s, n, kind != 0, {}});
            in_use += n;
        }
        // Pointers between allocations (only scanned blocks' words count), some to the
        // inside of a block, which keeps nothing alive.
        for (Alloc &a : allocs) {
            if (!a.scanned) {
                continue;
            }
            a.refs.clear();
            void **words = reinterpret_cast<void **>(base + a.start * 16);
            const size_t n_words = a.n * 16 / sizeof(void *);
            memset(words, 0, a.n * 16);
            for (size_t k = 0; k < 2 && k < n_words; k++) {
                const size_t t = rnd(uint32_t(allocs.size()));
                const size_t slot = rnd(uint32_t(n_words));
                if (words[slot] != nullptr) {
                    continue;
                }
                if (allocs[t].n > 1 && rnd(4) == 0) {
                    words[slot] = base + (allocs[t].start + 1) * 16;
                } else {
                    words[slot] = base + allocs[t].start * 16;
                    a.refs.push_back(t);
                }
            }
        }
        std::vector<void *> roots;
        std::vector<bool> live(allocs.size(), false);
        std::vector<size_t> todo;
        // Every tenth round nothing is kept: the sweep must reach every block in use.
        const bool keep_none = round % 10 == 9;
        for (size_t i = 0; i < allocs.size() && !keep_none; i++) {
            if (rnd(5) == 0) {
                roots.push_back(base + allocs[i].start * 16);
                todo.push_back(i);
            }
        }
        // The collection also starts from the interpreter's own roots (words another
        // test in this process may have left pointing into this heap's memory).
        {
            std::vector<void *> words(vl_state_root_start(), vl_state_root_start() + vl_state_root_word_count());
            words.push_back(reinterpret_cast<void *>(VL_STATE_VM(qstr_last_chunk)));
            for (void **p = reinterpret_cast<void **>(VL_STATE_THREAD(pystack_start));
                 p < reinterpret_cast<void **>(VL_STATE_THREAD(pystack_cur)); p++) {
                words.push_back(*p);
            }
            for (void *w : words) {
                for (size_t i = 0; i < allocs.size(); i++) {
                    if (w == base + allocs[i].start * 16) {
                        todo.push_back(i);
                    }
                }
            }
        }
        while (!todo.empty()) {
            const size_t i = todo.back();
            todo.pop_back();
            if (live[i]) {
                continue;
            }
            live[i] = true;
            for (size_t t : allocs[i].refs) {
                todo.push_back(t);
            }
        }
        // A collection from these roots alone (no stack scan).
        gc_collect_start();
        gc_collect_root(roots.data(), roots.size());
        gc_collect_end();
        std::vector<Alloc> kept;
        std::vector<size_t> renumber(allocs.size(), SIZE_MAX);
        for (size_t i = 0; i < allocs.size(); i++) {
            const Alloc &a = allocs[i];
            ASSERT_EQ(gc_nbytes(base + a.start * 16), live[i] ? a.n * 16 : 0u)
                << "round " << round << ", allocation of " << a.n << " blocks at " << a.start;
            if (live[i]) {
                renumber[i] = kept.size();
                kept.push_back(a);
            } else {
                model.release(a.start, a.n);
            }
        }
        for (Alloc &a : kept) {
            std::vector<size_t> refs;
            for (size_t t : a.refs) {
                refs.push_back(renumber[t]);
            }
            a.refs = refs;
        }
        allocs = kept;
        model.hint_byte = 0; // a collection starts every search from the beginning again
        size_t kept_blocks = 0;
        for (const Alloc &a : allocs) {
            kept_blocks += a.n;
        }
        gc_info(&info);
        ASSERT_EQ(info.used, kept_blocks * 16) << "round " << round;
    }
    gc_set_auto_collect(true);
}

namespace {

// The first-fit rule over a list of areas: the search starts in the area of the last
// one-block fit (any free in another area sends it back to the first), and in each area
// at its one-block hint.
struct AreaListModel {
    std::vector<FirstFitModel> areas;
    size_t last_area = 0;

    // (area, first block) of the fit, or area SIZE_MAX.
    std::pair<size_t, size_t> alloc(size_t n) {
        for (size_t k = last_area; k < areas.size(); k++) {
            const size_t s = areas[k].alloc(n);
            if (s != SIZE_MAX) {
                if (n == 1) {
                    last_area = k;
                }
                return {k, s};
            }
        }
        return {SIZE_MAX, 0};
    }
    void release(size_t k, size_t s, size_t n) {
        if (last_area != k) {
            last_area = 0;
        }
        areas[k].release(s, n);
    }
};

} // namespace

// The same random mixes over five areas of different sizes: the search hints of each area
// (and the unhinted search of areas past the hinted ones) never change where a block goes.
TEST(Gc, FirstFitHoldsAcrossSeveralAreas) {
    HeapFixture f(16384);
    gc_set_auto_collect(false);
    std::vector<void *> added;
    for (size_t bytes : {size_t(12288), size_t(4096), size_t(20000), size_t(9000)}) {
        void *p = port_malloc(bytes, false);
        ASSERT_NE(p, nullptr);
        gc_add(p, static_cast<uint8_t *>(p) + bytes);
        added.push_back(p);
    }
    ASSERT_EQ(gc_area_count(), 5u);
    std::vector<const vl_state_mem_area_t *> area;
    AreaListModel model;
    for (const vl_state_mem_area_t *a = &VL_STATE_MEM(area); a != nullptr; a = a->next) {
        area.push_back(a);
        model.areas.emplace_back(a->gc_alloc_table_byte_len * 4);
    }
    size_t total_blocks = 0;
    for (const FirstFitModel &m : model.areas) {
        total_blocks += m.used.size();
    }
    struct Live {
        size_t area;
        size_t start;
        size_t n;
    };
    std::vector<Live> live;
    size_t live_blocks = 0;
    uint32_t seed = 4242;
    auto rnd = [&seed](uint32_t m) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % m;
    };
    auto addr = [&](size_t k, size_t s) { return area[k]->gc_pool_start + s * 16; };
    size_t checked = 0;
    for (int step = 0; step < 30000; step++) {
        const uint32_t what = rnd(10);
        if (what < 6 && live_blocks < total_blocks * 3 / 4) {
            static const size_t big[] = {17, 20, 33, 100, 150, 290};
            const uint32_t r = rnd(12);
            const size_t n = r <= 1 ? big[rnd(6)] : r <= 4 ? 1 + rnd(70) : 1 + rnd(3);
            const auto [k, s] = model.alloc(n);
            if (k == SIZE_MAX) {
                continue;
            }
            uint8_t *p = static_cast<uint8_t *>(gc_alloc(n * 16, 0));
            ASSERT_EQ(p, addr(k, s)) << "step " << step << ", " << n << " blocks";
            live.push_back({k, s, n});
            live_blocks += n;
            checked++;
        } else if (!live.empty()) {
            const size_t i = rnd(uint32_t(live.size()));
            const Live l = live[i];
            if (what == 9 && l.n > 1) {
                const size_t keep = 1 + rnd(uint32_t(l.n - 1));
                ASSERT_EQ(gc_realloc(addr(l.area, l.start), keep * 16, false), addr(l.area, l.start));
                model.release(l.area, l.start + keep, l.n - keep);
                live[i].n = keep;
                live_blocks -= l.n - keep;
            } else {
                gc_free(addr(l.area, l.start));
                model.release(l.area, l.start, l.n);
                live[i] = live.back();
                live.pop_back();
                live_blocks -= l.n;
            }
        }
    }
    EXPECT_GT(checked, 4000u);
    EXPECT_EQ(gc_area_count(), 5u) << "nothing grew the heap";
    for (const Live &l : live) {
        gc_free(addr(l.area, l.start));
    }
    gc_set_auto_collect(true);
    // The empty added areas go back to the outer heap at the next collection.
    gc_collect();
    EXPECT_EQ(gc_area_count(), 1u);
}
