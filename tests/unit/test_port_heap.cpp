// The outer heap as the port layer offers it: board-sized, bounded, with a small fallback
// arena, and its accounting.
#include <gtest/gtest.h>

#include <vector>

#include "ports/zephyr-br/supervisor/port_config.h"
#include "supervisor/port.h"

namespace {

TEST(PortHeap, BoardSizedHeapAccountsBlocksAndFallsBackToTheSmallArena) {
    port_heap_init();
    EXPECT_EQ(port_heap_used(), 0u);
    size_t largest = port_heap_get_largest_free_size();
    // The board leaves 127,920 bytes; the allocator's own records take a little.
    EXPECT_GT(largest, 100000u);
    EXPECT_LT(largest, brindle_board_free_ram);

    void *a = port_malloc(1000, false);
    ASSERT_NE(a, nullptr);
    EXPECT_GE(port_heap_used(), 1000u);
    void *b = port_realloc(a, 5000, false);
    ASSERT_NE(b, nullptr);
    EXPECT_GE(port_heap_used(), 5000u);
    EXPECT_LT(port_heap_used(), 5100u);
    port_free(b);
    EXPECT_EQ(port_heap_used(), 0u);

    // Fill the outer heap; further requests come from the small arena, which is bounded
    // too: out-of-memory comes as it would on the board.
    std::vector<void *> held;
    void *big = port_malloc(port_heap_get_largest_free_size(), false);
    ASSERT_NE(big, nullptr);
    held.push_back(big);
    size_t fallback = 0;
    while (void *p = port_malloc(1024, false)) {
        held.push_back(p);
        fallback += 1024;
        ASSERT_LT(fallback, 1024u * 1024) << "the fallback must be bounded";
    }
    EXPECT_GT(fallback, 4096u);
    size_t used = port_heap_used();
    for (void *p : held) {
        port_free(p);
    }
    EXPECT_EQ(port_heap_used(), 0u) << "blocks from either arena go back to their own";
    EXPECT_GT(used, 100000u);
    port_free(nullptr);
    void *again = port_malloc(port_heap_get_largest_free_size(), false);
    EXPECT_NE(again, nullptr) << "everything was returned";
    port_free(again);
}

} // namespace
