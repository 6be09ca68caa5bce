/*
 * Runs the allocator inside arenas of plain memory and checks what callers rely on: blocks that do
 * not overlap, limits set by the arena, merging of freed neighbours, realloc that keeps contents,
 * and added pools. Each test builds its own Arena and places a heap in it, so control data and
 * blocks share that memory and the Arena must outlive the heap. tlsf::check is called after
 * batches of changes, since a damaged heap can still hand out plausible pointers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "lib/tlsf/tlsf.h"

namespace {

struct Arena {
    // The words are uint64_t so that the start is aligned for the heap. One spare word is
    // allocated and size() leaves it out: 64 KiB gives 8193 words and a reported 65536 bytes.
    explicit Arena(size_t bytes) : mem(bytes / sizeof(uint64_t) + 1) {}
    void *data() { return mem.data(); }
    size_t size() const { return (mem.size() - 1) * sizeof(uint64_t); }
    bool contains(const void *p, size_t n) const {
        auto *b = reinterpret_cast<const char *>(mem.data());
        auto *c = static_cast<const char *>(p);
        return c >= b && c + n <= b + size();
    }
    std::vector<uint64_t> mem;
};

TEST(Tlsf, AllocationsAreDisjointAlignedAndInsideTheArena) {
    Arena arena(64 * 1024);
    tlsf::Heap *h = tlsf::create_with_pool(arena.data(), arena.size(), arena.size());
    ASSERT_NE(h, nullptr);
    std::vector<std::pair<char *, size_t>> blocks;
    for (size_t size : {1u, 3u, 8u, 16u, 17u, 100u, 255u, 256u, 257u, 1000u, 4096u}) {
        char *p = static_cast<char *>(tlsf::malloc(h, size));
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ(uintptr_t(p) % sizeof(size_t), 0u);
        EXPECT_GE(tlsf::block_size(p), size);
        EXPECT_TRUE(arena.contains(p, size));
        // Writing every requested byte would damage a header lying inside the block, which the
        // later tlsf::check could then report.
        memset(p, 0xA5, size);
        blocks.push_back({p, size});
    }
    for (size_t i = 0; i < blocks.size(); i++) {
        for (size_t j = i + 1; j < blocks.size(); j++) {
            bool disjoint = blocks[i].first + blocks[i].second <= blocks[j].first ||
                            blocks[j].first + blocks[j].second <= blocks[i].first;
            EXPECT_TRUE(disjoint) << i << " " << j;
        }
    }
    EXPECT_TRUE(tlsf::check(h));
    for (auto &b : blocks) {
        tlsf::free(h, b.first);
    }
    EXPECT_TRUE(tlsf::check(h));
    tlsf::Stats s = tlsf::stats(h);
    EXPECT_EQ(s.used_blocks, 0u);
    EXPECT_EQ(s.free_blocks, 1u) << "freed neighbours merge back into one block";
}

TEST(Tlsf, TheArenaBoundsWhatCanBeHandedOut) {
    Arena arena(16 * 1024);
    tlsf::Heap *h = tlsf::create_with_pool(arena.data(), arena.size(), arena.size());
    ASSERT_NE(h, nullptr);
    // The heap's own control data takes part of the arena, so a request for all of it must fail.
    EXPECT_EQ(tlsf::malloc(h, arena.size()), nullptr);
    size_t total = 0;
    std::vector<void *> v;
    while (void *p = tlsf::malloc(h, 64)) {
        v.push_back(p);
        total += 64;
    }
    EXPECT_GT(total, arena.size() / 2);
    EXPECT_LE(total, arena.size());
    // A larger leftover would have served another 64-byte request, so the loop can only end with a
    // small remainder; the four overheads are slack.
    EXPECT_EQ(tlsf::largest_free_block(h) < 64 + tlsf::alloc_overhead() * 4, true);
    for (void *p : v) {
        tlsf::free(h, p);
    }
    // 8 KiB fits only if the freed 64-byte blocks were merged again.
    EXPECT_NE(tlsf::malloc(h, 8 * 1024), nullptr);
}

TEST(Tlsf, LargestFreeSizeIsAlwaysSatisfiableUnderFragmentation) {
    Arena arena(128 * 1024);
    tlsf::Heap *h = tlsf::create_with_pool(arena.data(), arena.size(), arena.size());
    ASSERT_NE(h, nullptr);
    std::mt19937 rng(1234);
    std::vector<void *> live;
    for (int round = 0; round < 4000; round++) {
        if (live.empty() || rng() % 3 != 0) {
            // One size range in eight reaches 6000 bytes and the others stop at 200, so small
            // blocks split the space between large ones.
            size_t size = 1 + rng() % (rng() % 8 == 0 ? 6000 : 200);
            void *p = tlsf::malloc(h, size);
            if (p != nullptr) {
                live.push_back(p);
            }
        } else {
            size_t i = rng() % live.size();
            tlsf::free(h, live[i]);
            // The last pointer fills the gap, so removal is cheap and no freed pointer stays in
            // the list.
            live[i] = live.back();
            live.pop_back();
        }
        if (round % 97 == 0) {
            ASSERT_TRUE(tlsf::check(h)) << round;
            // The search rounds a request up to a size class, so asking for a block's own size may
            // not find that block; the helper gives the largest request that does. Zero means
            // there is no usable free block.
            size_t largest = tlsf::largest_request_for_block(tlsf::largest_free_block(h));
            if (largest > 0) {
                void *p = tlsf::malloc(h, largest);
                ASSERT_NE(p, nullptr) << "largest free request " << largest << " failed at round " << round;
                tlsf::free(h, p);
            }
            // A request just above the largest free block's class cannot be met.
            size_t block = tlsf::largest_free_block(h);
            EXPECT_EQ(tlsf::malloc(h, block + 1), nullptr);
        }
    }
    for (void *p : live) {
        tlsf::free(h, p);
    }
    EXPECT_TRUE(tlsf::check(h));
    EXPECT_EQ(tlsf::stats(h).free_blocks, 1u);
}

TEST(Tlsf, ReallocGrowsInPlaceShrinksAndMovesKeepingContents) {
    Arena arena(32 * 1024);
    tlsf::Heap *h = tlsf::create_with_pool(arena.data(), arena.size(), arena.size());
    ASSERT_NE(h, nullptr);
    char *a = static_cast<char *>(tlsf::malloc(h, 100));
    for (int i = 0; i < 100; i++) {
        a[i] = char(i);
    }
    // The block after `a` is free: growth stays in place.
    char *b = static_cast<char *>(tlsf::realloc(h, a, 1000));
    EXPECT_EQ(a, b);
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(b[i], char(i));
    }
    // A neighbour blocks in-place growth: the block moves and keeps its contents.
    void *wall = tlsf::malloc(h, 16);
    // wall comes from the free space right behind b, so b can no longer grow where it is.
    char *c = static_cast<char *>(tlsf::realloc(h, b, 4000));
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c, b);
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(c[i], char(i));
    }
    // Shrinking keeps the address and frees the tail.
    size_t before = tlsf::stats(h).free_bytes;
    char *d = static_cast<char *>(tlsf::realloc(h, c, 200));
    EXPECT_EQ(d, c);
    EXPECT_GT(tlsf::stats(h).free_bytes, before);
    EXPECT_EQ(tlsf::realloc(h, d, 1 << 20), nullptr) << "too large: fails and keeps the block";
    EXPECT_EQ(d[99], char(99));
    EXPECT_EQ(tlsf::realloc(h, nullptr, 10) != nullptr, true);
    tlsf::free(h, wall);
    EXPECT_TRUE(tlsf::check(h));
}

TEST(Tlsf, TooSmallArenasAndBadPoolsAreRefused) {
    Arena arena(64);
    EXPECT_EQ(tlsf::create_with_pool(arena.data(), 16, 16), nullptr);
    Arena big(32 * 1024);
    char *base = static_cast<char *>(big.data());
    // The first pool gets what is left after the control data, about 5000 bytes: room for one
    // 4000-byte block, not two.
    const size_t first = tlsf::control_size() + 5000;
    tlsf::Heap *h = tlsf::create_with_pool(base, first, 16384);
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(tlsf::add_pool(h, base + first + 1, 1024)) << "misaligned";
    EXPECT_EQ(tlsf::malloc(h, 16385), nullptr) << "above the heap's upper bound";
    void *p = tlsf::malloc(h, 4000);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(tlsf::malloc(h, 4000), nullptr) << "the first pool holds one such block";
    // 8192 bytes hold the two 4000-byte blocks below with 192 left for their overhead.
    EXPECT_TRUE(tlsf::add_pool(h, base + first, 8192));
    void *q = tlsf::malloc(h, 4000);
    void *r = tlsf::malloc(h, 4000);
    EXPECT_NE(q, nullptr) << "the second pool serves what the first cannot";
    EXPECT_NE(r, nullptr);
    EXPECT_GE(static_cast<char *>(q), base + first);
    EXPECT_TRUE(tlsf::check(h));
}

} // namespace
