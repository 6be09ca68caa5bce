// Interned strings: the built-in pools, interning at run time, pool growth and reset.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "heap_fixture.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/qstr.h"
#include "py/runtime.h"

namespace {

// Checks that a text and its id map to each other one to one, for the built-in pools and for names
// added at run time. qstr_find_strn looks a text up without adding it, while qstr_from_str and
// qstr_from_strn add it if it is new. Run-time ids start at VL_QSTR_FIRST_RUNTIME_ID and rise by
// one in order of interning, across pool boundaries. Building a HeapFixture starts them again, so
// each test that interns names creates its own.
TEST(Qstr, HashIsTheEightBitDjbXorHashNeverZero) {
    struct Case {
        const char *text;
        // Expected low byte before the zero rule. The low byte of 5381 is 5; for "a", 5 * 33 is
        // 165, and XOR with 97 gives 196. For "ab", 196 * 33 has the low byte 68, and XOR with 98
        // gives 38.
        unsigned hash;
    } cases[] = {
        {"", 5381 & 0xff},
        {"a", ((5381u * 33) ^ 'a') & 0xff},
        {"ab", ((((5381u * 33) ^ 'a') * 33) ^ 'b') & 0xff},
    };
    for (const Case &c : cases) {
        const unsigned expect = c.hash == 0 ? 1 : c.hash;
        EXPECT_EQ(qstr_compute_hash(reinterpret_cast<const uint8_t *>(c.text), strlen(c.text)), expect) << c.text;
    }
    // Find a text whose raw hash is 0: it must be stored as 1.
    for (unsigned i = 0; i < 100000; i++) {
        std::string t = "x" + std::to_string(i);
        uint32_t h = 5381;
        for (char ch : t) {
            h = (h * 33) ^ uint8_t(ch);
        }
        // The raw hash is recomputed here in full width, so the search does not depend on the
        // function under test. The first text whose low byte is 0 settles the test.
        if ((h & 0xff) == 0) {
            EXPECT_EQ(qstr_compute_hash(reinterpret_cast<const uint8_t *>(t.data()), t.size()), 1) << t;
            return;
        }
    }
    FAIL() << "no zero hash found";
}

TEST(Qstr, EveryBuiltInEntryHasItsFixedIdAndTheSecondPoolIsSorted) {
    HeapFixture f;
    EXPECT_EQ(qstr_find_strn("", 0), VL_QSTR_);
    EXPECT_EQ(size_t(VL_QSTR_), 1u);
    EXPECT_EQ(qstr_find_strn("__dir__", 7), VL_QSTR___dir__);
    EXPECT_EQ(size_t(VL_QSTR___dir__), 2u);
    EXPECT_STREQ(qstr_str(VL_QSTR__0x0a_), "\n");
    EXPECT_STREQ(qstr_str(VL_QSTR__lt_module_gt_), "<module>");
    // Operator method names have one-byte ids.
    for (qstr q : {VL_QSTR___add__, VL_QSTR___rpow__, VL_QSTR___contains__, VL_QSTR___lt__, VL_QSTR___iadd__}) {
        EXPECT_LT(size_t(q), 256u) << qstr_str(q);
    }
    for (size_t id = 1; id < VL_QSTR_FIRST_RUNTIME_ID; id++) {
        size_t len;
        const uint8_t *data = qstr_data(qstr(id), &len);
        ASSERT_EQ(len, strlen(reinterpret_cast<const char *>(data))) << id;
        ASSERT_EQ(qstr_len(qstr(id)), len);
        ASSERT_EQ(qstr_hash(qstr(id)), qstr_compute_hash(data, len));
        // Looking the text up again must give the same id, so a text present twice in the pools
        // would fail here.
        ASSERT_EQ(qstr_find_strn(reinterpret_cast<const char *>(data), len), qstr(id)) << qstr_str(qstr(id));
        if (id > VL_QSTR_STATIC_POOL_LEN) {
            // The comparison is strict, so equal neighbours fail too. The condition leaves the
            // order of the first pool unchecked.
            ASSERT_LT(strcmp(qstr_str(qstr(id - 1)), qstr_str(qstr(id))), 0) << "sorted at " << id;
        }
    }
    // Prefixes and extensions of built-in names are not found.
    EXPECT_EQ(qstr_find_strn("__di", 4), VL_QSTRnull);
    EXPECT_EQ(qstr_find_strn("__dir__x", 8), VL_QSTRnull);
    EXPECT_EQ(qstr_find_strn("zzzzzzzz_not_a_name", 19), VL_QSTRnull);
}

TEST(Qstr, InterningAddsOnceAndPoolsDouble) {
    HeapFixture f(16 * 1024);
    const qstr first = qstr_from_str("brand_new_name");
    EXPECT_EQ(size_t(first), VL_QSTR_FIRST_RUNTIME_ID);
    EXPECT_EQ(qstr_from_str("brand_new_name"), first) << "the same text gives the same id";
    EXPECT_EQ(qstr_from_str("print"), VL_QSTR_print) << "a built-in name is not added again";
    EXPECT_STREQ(qstr_str(first), "brand_new_name");
    size_t n_pool, n_qstr, n_data, n_total;
    qstr_pool_info(&n_pool, &n_qstr, &n_data, &n_total);
    EXPECT_EQ(n_pool, 1u);
    EXPECT_EQ(n_qstr, 1u);

    // The first run-time pool holds 20 entries; the 21st makes a pool of 40, the 61st one
    // of 80.
    for (int i = 1; i < 20; i++) {
        qstr_from_str(("name_" + std::to_string(i)).c_str());
    }
    qstr_pool_info(&n_pool, &n_qstr, &n_data, &n_total);
    EXPECT_EQ(n_pool, 1u);
    EXPECT_EQ(n_qstr, 20u);
    qstr_from_str("name_20");
    qstr_pool_info(&n_pool, &n_qstr, &n_data, &n_total);
    EXPECT_EQ(n_pool, 2u);
    // These are 40 more names: 39 of them fill up the second pool, which name_20 opened, and
    // name_60, the 61st text, starts the third.
    for (int i = 21; i < 61; i++) {
        qstr_from_str(("name_" + std::to_string(i)).c_str());
    }
    qstr_pool_info(&n_pool, &n_qstr, &n_data, &n_total);
    EXPECT_EQ(n_pool, 3u);
    EXPECT_EQ(n_qstr, 61u);
    // Every id still resolves after collections moved nothing.
    gc_collect();
    for (int i = 1; i < 61; i++) {
        std::string t = "name_" + std::to_string(i);
        qstr q = qstr_find_strn(t.data(), t.size());
        // brand_new_name took the first run-time id, so name_i lies exactly i above it.
        ASSERT_EQ(size_t(q), VL_QSTR_FIRST_RUNTIME_ID + size_t(i)) << t;
        ASSERT_STREQ(qstr_str(q), t.c_str());
    }
}

TEST(Qstr, ResetForgetsRunTimeEntriesAndIdsStartAgain) {
    {
        // The inner block destroys this fixture before the next one is built.
        HeapFixture f;
        EXPECT_EQ(size_t(qstr_from_str("first_run_name")), VL_QSTR_FIRST_RUNTIME_ID);
    }
    HeapFixture g;
    EXPECT_EQ(qstr_find_strn("first_run_name", 14), VL_QSTRnull);
    // The new name receives the id that first_run_name had. An id kept across a reset would
    // therefore resolve to a different text.
    EXPECT_EQ(size_t(qstr_from_str("second_run_name")), VL_QSTR_FIRST_RUNTIME_ID);
}

TEST(Qstr, NamesUpTo255BytesInternLongerOnesRaise) {
    HeapFixture f;
    std::string ok(255, 'n');
    const qstr q = qstr_from_strn(ok.data(), ok.size());
    EXPECT_EQ(qstr_len(q), 255u);
    // The text begins with the 255-byte name already interned, so cutting it short would find that
    // name instead of raising.
    std::string too_long(256, 'n');
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qstr_from_strn(too_long.data(), too_long.size());
        nlr_pop();
        FAIL() << "a 256-byte name was interned";
    } else {
        vl_obj_t exc = vl_obj_t(uintptr_t(nlr.ret_val));
        EXPECT_TRUE(vl_obj_exception_match(exc, &vl_type_RuntimeError));
    }
}

TEST(Qstr, TextsSurviveCollectionsWhileTheirPoolIsAlive) {
    // The heap is small and is collected after each name, so a text that the collector could not
    // reach through its pool would soon be reused. Forty names also pass the 20-entry limit of the
    // first pool, so a pool change happens between collections.
    HeapFixture f(4096);
    std::string names[40];
    for (int i = 0; i < 40; i++) {
        names[i] = "survivor_with_a_longer_name_" + std::to_string(i);
        qstr_from_str(names[i].c_str());
        gc_collect();
    }
    for (int i = 0; i < 40; i++) {
        // Looking up by text reads the stored bytes again, and the expected copies in names lie
        // outside the collected heap.
        qstr q = qstr_find_strn(names[i].data(), names[i].size());
        ASSERT_NE(q, VL_QSTRnull) << i;
        ASSERT_STREQ(qstr_str(q), names[i].c_str());
    }
}

} // namespace
