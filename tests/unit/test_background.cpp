/*
 * Tests the queue of deferred callbacks: a record is added with a function and a data pointer, and
 * a later run calls it. Most checks compare g_log, where the callbacks write the number carried in
 * their data pointer, with the expected order. The log and the records are shared by the tests, so
 * a test clears the log before comparing it. The last two tests add a GC heap, to check which
 * records a reset drops and that queued data survives a collection.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "supervisor/shared/background_callback.h"

namespace {

std::vector<int> g_log;
background_callback_t g_a, g_b, g_self;

void log_fun(void *data) {
    g_log.push_back(int(reinterpret_cast<intptr_t>(data)));
}

void requeue_self(void *data) {
    g_log.push_back(int(reinterpret_cast<intptr_t>(data)));
    // The record must already be off the queue when its function runs, or this add would be
    // ignored as a duplicate.
    background_callback_add(&g_self, requeue_self, data);
}

void nested_run(void *) {
    g_log.push_back(99);
    background_callback_run_all(); // returns at once: a run is in progress
}

TEST(Background, QueueOrderDuplicatesSelfRequeueAndNesting) {
    g_log.clear();
    background_callback_add(&g_a, log_fun, reinterpret_cast<void *>(1));
    background_callback_add(&g_b, log_fun, reinterpret_cast<void *>(2));
    background_callback_add(&g_a, log_fun, reinterpret_cast<void *>(1)); // already queued
    EXPECT_TRUE(background_callback_pending());
    background_callback_run_all();
    EXPECT_EQ(g_log, (std::vector<int>{1, 2}));
    EXPECT_FALSE(background_callback_pending());

    g_log.clear();
    background_callback_add(&g_self, requeue_self, reinterpret_cast<void *>(7));
    background_callback_run_all();
    EXPECT_EQ(g_log, (std::vector<int>{7})) << "a record queued during a run waits for the next";
    background_callback_run_all();
    EXPECT_EQ(g_log, (std::vector<int>{7, 7}));
    g_self.fun = nullptr; // stop it: it runs once more and queues a null function
    background_callback_run_all();
    background_callback_run_all();

    // A missing or repeated 3 would show that the inner run had disturbed the outer one.
    g_log.clear();
    background_callback_add(&g_a, nested_run, nullptr);
    background_callback_add(&g_b, log_fun, reinterpret_cast<void *>(3));
    background_callback_run_all();
    EXPECT_EQ(g_log, (std::vector<int>{99, 3}));
}

TEST(Background, QueuingFromOtherThreadsLosesNothing) {
    // Static storage lets the lambda below use ran without a capture, which it needs to convert to
    // a plain function pointer.
    static background_callback_t records[64];
    static int ran[64];
    for (int i = 0; i < 64; i++) {
        ran[i] = 0;
    }
    auto fun = [](void *data) { ran[reinterpret_cast<intptr_t>(data)]++; };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([t, fun] {
            // Each thread owns 16 records, for example 32 to 47 for t = 2, so no record is added
            // twice.
            for (int i = t * 16; i < (t + 1) * 16; i++) {
                background_callback_add(&records[i], fun, reinterpret_cast<void *>(intptr_t(i)));
            }
        });
    }
    // These runs overlap the adding threads on purpose; whatever arrives later is picked up by the
    // run after the joins.
    for (int k = 0; k < 100; k++) {
        background_callback_run_all();
    }
    for (auto &th : threads) {
        th.join();
    }
    background_callback_run_all();
    for (int i = 0; i < 64; i++) {
        EXPECT_EQ(ran[i], 1) << i;
    }
}

} // namespace

#include "heap_fixture.h"

namespace {

TEST(Background, ResetDropsRecordsOnTheHeapAndKeepsTheRest) {
    HeapFixture f;
    g_log.clear();
    auto *on_heap = static_cast<background_callback_t *>(gc_alloc(sizeof(background_callback_t), 0));
    void *heap_data = gc_alloc(16, 0);
    heap_roots[0] = on_heap;
    heap_roots[1] = heap_data;
    background_callback_add(&g_a, log_fun, reinterpret_cast<void *>(1));
    background_callback_add(on_heap, log_fun, reinterpret_cast<void *>(2));
    background_callback_add(&g_b, log_fun, heap_data); // static record, heap data
    background_callback_add(&g_self, log_fun, reinterpret_cast<void *>(4));
    background_callback_reset();
    background_callback_run_all();
    EXPECT_EQ(g_log, (std::vector<int>{1, 4})) << "only records wholly outside the heap stay, in order";
    g_log.clear();
    // This works only if the reset also cleared the record's queued state; otherwise the add would
    // count as a duplicate.
    background_callback_add(on_heap, log_fun, reinterpret_cast<void *>(5));
    background_callback_run_all();
    EXPECT_EQ(g_log, (std::vector<int>{5})) << "a dropped record can be queued again";
}

// Allocating in a separate function keeps the pointer out of the test's own frame, where the stack
// scan could find it.
void drop_data_reference(background_callback_t *cb) {
    void *data = gc_alloc(32, 0);
    background_callback_add(cb, log_fun, data);
}

TEST(Background, QueuedDataIsKeptAliveByTheCollector) {
    HeapFixture f;
    // Replaces the fixture's hook, so heap_roots is not scanned here and cannot keep the block
    // alive.
    gc_set_board_roots_hook(background_callback_gc_collect);
    drop_data_reference(&g_a);
    gc_collect();
    EXPECT_NE(gc_nbytes(g_a.data), 0u) << "the data of a queued record is a root";
    // Empties the queue while the heap still exists, since g_a outlives the fixture.
    background_callback_run_all();
    gc_set_board_roots_hook(nullptr);
}

} // namespace
