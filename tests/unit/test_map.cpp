// Hash maps, ordered maps, fixed tables and set tables: sizes, probing, tombstones,
// growth, key classes, and lookups whose hash/equality code changes the map or raises.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "heap_fixture.h"
#include "py/map.h"
#include "py/misc.h"
#include "py/objdict.h"
#include "py/runtime.h"
#include "test_obj_util.h"

namespace {

// ---- A key type whose hash and equality are test code ----------------------------------

struct probe_key_t {
    vl_obj_base_t base;
    // The value the hash slot returns. Tests choose it to steer where a key's probe starts: equal
    // hashes start at the same slot and collide.
    vl_int_t hash;
    // The only thing equality compares. Two separate objects with the same id and hash act as the
    // same key.
    vl_int_t id;
};

// What the equality code does to ctl.map while a lookup is still walking that map's table.
enum Mutation { MUTATE_NONE, MUTATE_GROW, MUTATE_REMOVE_COMPARED, MUTATE_CLEAR, MUTATE_ADD_REMOVE };

// Settings and counters shared by the tests and the two type slots below. The slots have fixed
// signatures, so a test can only reach them through this global state. MapTest resets it around
// each test.
struct ProbeControl {
    int hash_calls = 0;
    int eq_calls = 0;
    // One-shot: the hash code clears it just before raising, so lookups made after the caught
    // exception hash normally.
    bool raise_on_hash = false;
    int raise_after_hashes = 0; // raise once this many more hashes were computed
    vl_map_t *map = nullptr;    // the map the equality code changes (kept alive elsewhere)
    Mutation mutation = MUTATE_NONE;
    // Counted down only while a mutation is set. With 2, the first comparison lowers it to 1 and
    // the second to 0, which fires the change. Later comparisons make it negative, so the change
    // doesn't repeat.
    int mutate_countdown = 0;   // mutate at this equality call (1 = the next)
    int grow_by = 0;
    // Source of keys for the added entries. It starts far above the integers the mutation tests
    // look up and increases with each use, so every added key is new to the map.
    vl_int_t next_int_key = 100000;
};
ProbeControl ctl;

// Answers only the hash operation; a null result means that this type does not support the
// operator. The call is counted before a possible raise, so hash_calls includes failed attempts.
vl_obj_t probe_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    probe_key_t *self = vl_obj_to_ptr<probe_key_t>(self_in);
    if (op != VL_UNARY_OP_HASH) {
        return VL_OBJ_NULL;
    }
    ctl.hash_calls++;
    if (ctl.raise_on_hash) {
        // The test uses the value before the decrement. With 0 the very next hash raises. With 5
        // the calls see 5, 4, 3, 2 and 1 and pass, and the sixth sees 0 and raises.
        if (ctl.raise_after_hashes-- <= 0) {
            // Must come before the raise, because control does not come back here afterwards.
            ctl.raise_on_hash = false;
            vl_raise_msg(&vl_type_ValueError, nullptr);
        }
    }
    return vl_obj_new_small_int(self->hash);
}

// Changes the map from inside a comparison that one of its own lookups is making. The lookups here
// can compare probe keys again, but the countdown has already reached 0 and only goes below it, so
// they do not re-enter this function.
void mutate_map() {
    vl_map_t *map = ctl.map;
    switch (ctl.mutation) {
        case MUTATE_GROW:
            for (int i = 0; i < ctl.grow_by; i++) {
                // The value is written straight through the returned element. The pointer is used
                // at once, because the next add may replace the table.
                vl_map_lookup(map, vl_obj_new_small_int(ctl.next_int_key++), VL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
                    vl_const_none;
            }
            break;
        case MUTATE_CLEAR:
            vl_map_clear(map);
            break;
        case MUTATE_ADD_REMOVE:
            vl_map_lookup(map, vl_obj_new_small_int(ctl.next_int_key++), VL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
                vl_const_none;
            // The counter was already advanced by the add, so minus one names the key just
            // inserted. The number of entries ends up unchanged, although the table may have been
            // replaced on the way.
            vl_map_lookup(map, vl_obj_new_small_int(ctl.next_int_key - 1), VL_MAP_LOOKUP_REMOVE_IF_FOUND);
            break;
        // Removing the compared entry is handled by probe_binary_op, since it needs the operand.
        default:
            break;
    }
}

// Equality by id. The change to the map happens first and the result is worked out afterwards, so
// the caller can be told "equal" about an entry that has just left the table. The lookup has to
// notice that by itself.
vl_obj_t probe_binary_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    if (op != VL_BINARY_OP_EQUAL) {
        return VL_OBJ_NULL;
    }
    ctl.eq_calls++;
    if (ctl.mutation != MUTATE_NONE && --ctl.mutate_countdown == 0) {
        if (ctl.mutation == MUTATE_REMOVE_COMPARED) {
            // Remove the stored entry being compared (either operand may be it).
            vl_map_lookup(ctl.map, lhs, VL_MAP_LOOKUP_REMOVE_IF_FOUND);
        } else {
            mutate_map();
        }
    }
    // Entries added by a mutation are small integers and can land in the same probe chain. They
    // must be turned away before the casts below, which need both operands to be probe keys.
    if (!vl_obj_is_type(rhs, vl_obj_get_type(lhs))) {
        return vl_const_false;
    }
    return vl_obj_new_bool(vl_obj_to_ptr<probe_key_t>(lhs)->id == vl_obj_to_ptr<probe_key_t>(rhs)->id);
}

VL_DEFINE_CONST_OBJ_TYPE(probe_key_type, VL_QSTR_object, VL_TYPE_FLAG_NONE,
    unary_op, probe_unary_op,
    binary_op, probe_binary_op);

// Each call makes a new object. A test can therefore look up a stored key through a different but
// equal object, which needs the equality code where the same object could match by identity.
vl_obj_t probe(vl_int_t hash, vl_int_t id) {
    probe_key_t *k = vl_obj_malloc(probe_key_t, &probe_key_type);
    k->hash = hash;
    k->id = id;
    return vl_obj_from_ptr(k);
}

// Small integers are held in the handle itself, so two calls with the same number give handles
// that compare equal without running any object code.
vl_obj_t si(vl_int_t v) {
    return vl_obj_new_small_int(v);
}

// Adds the key or overwrites the value of an existing one. If the lookup raises, the assignment is
// skipped.
void store(vl_map_t *map, vl_obj_t key, vl_obj_t value) {
    vl_map_elem_t *e = vl_map_lookup(map, key, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    // A fatal assertion inside a helper leaves only the helper. The calling test goes on with the
    // failure recorded.
    ASSERT_NE(e, nullptr);
    e->value = value;
}

// Returns null for an absent key. An entry whose value was never set gives null too, so tests that
// must tell the two apart look at the element itself.
vl_obj_t find(vl_map_t *map, vl_obj_t key) {
    vl_map_elem_t *e = vl_map_lookup(map, key, VL_MAP_LOOKUP);
    return e == nullptr ? VL_OBJ_NULL : e->value;
}

// Every live key appears once and `used` counts them.
void expect_consistent(const vl_map_t *map) {
    // Reads the table directly instead of calling vl_map_lookup, and compares keys by handle. No
    // probe hash or equality code runs, so an armed fault or mutation cannot fire here.
    size_t live = 0;
    for (size_t i = 0; i < map->alloc; i++) {
        vl_obj_t k = map->table[i].key;
        if (k == VL_OBJ_NULL || k == VL_OBJ_SENTINEL) {
            continue;
        }
        live++;
        for (size_t j = i + 1; j < map->alloc; j++) {
            EXPECT_FALSE(map->table[j].key == k) << "key stored twice";
        }
    }
    EXPECT_EQ(live, size_t(map->used));
}

// Gives each test its own object heap and a reset ctl. The reset on the way out matters as well:
// ctl.map points at a map in the test's stack frame and would otherwise outlive it.
class MapTest : public ::testing::Test {
  protected:
    MapTest() : heap(96 * 1024) {
        ctl = ProbeControl();
    }
    ~MapTest() override {
        ctl = ProbeControl();
    }
    ObjHeap heap;
};

// ---- Sizes and growth ------------------------------------------------------------------

TEST(MapSizes, AllocationList) {
    struct Case {
        size_t x, size;
    };
    // Zero asks for no table. A size that is in the list is returned unchanged, as with 2 and
    // 54907; others go up to the next one, 13 to 17. Past the last entry the expected sizes are
    // one and a half times the request, made odd: 54908 gives 82362, then 82363.
    const Case cases[] = {{0, 0},       {1, 2},       {2, 2},     {3, 4},         {11, 12},
                          {13, 17},     {18, 23},     {224, 293}, {54906, 54907}, {54907, 54907},
                          {54908, 82363}, {100000, 150001}};
    for (const Case &c : cases) {
        EXPECT_EQ(vl_map_get_hash_alloc_greater_or_equal_to(c.x), c.size) << c.x;
    }
}

TEST_F(MapTest, NewMapHasNoTableAndGrowsAlongTheListWhenFull) {
    vl_map_t map;
    vl_map_init(&map, 0);
    EXPECT_EQ(map.alloc, 0u);
    EXPECT_EQ(map.table, nullptr);
    // An empty map counts as holding only interned names. The first key of another kind clears the
    // flag.
    EXPECT_TRUE(map.all_keys_are_qstrs);
    std::vector<size_t> sizes_after;
    const qstr keys[] = {VL_QSTR_a, VL_QSTR_b, VL_QSTR_x, VL_QSTR_dict, VL_QSTR_get, VL_QSTR_pop,
                         VL_QSTR_keys, VL_QSTR_items, VL_QSTR_values, VL_QSTR_copy, VL_QSTR_clear,
                         VL_QSTR_update, VL_QSTR_popitem, VL_QSTR_setdefault, VL_QSTR_fromkeys,
                         VL_QSTR_gc, VL_QSTR_collect, VL_QSTR_enable};
    for (qstr q : keys) {
        store(&map, vl_obj_new_qstr(q), vl_obj_new_small_int(q));
        sizes_after.push_back(map.alloc);
    }
    // Entry i is the table size after i + 1 adds. The third key finds both slots of the first
    // table taken and moves the map to 4. The thirteenth finds 12 full slots and gets 17, and the
    // eighteenth finds those 17 full and gets 23.
    const std::vector<size_t> expect = {2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 17, 17, 17, 17, 17, 23};
    EXPECT_EQ(sizes_after, expect) << "a table fills completely before it grows";
    EXPECT_EQ(map.used, 18u);
    EXPECT_TRUE(map.all_keys_are_qstrs);
    // By now the entries have been rehashed through several tables, so this shows that each growth
    // carried all of them over.
    for (qstr q : keys) {
        EXPECT_EQ(find(&map, vl_obj_new_qstr(q)), vl_obj_new_small_int(q));
    }
    expect_consistent(&map);
}

TEST_F(MapTest, TombstoneOnlyWhenTheNextSlotIsUsed) {
    vl_map_t map;
    // With 10 slots, the starting slot of a small positive integer is its last digit, which makes
    // the layout below easy to predict.
    vl_map_init(&map, 10);
    // Small integers hash to their value: 3, 13 and 23 all start at slot 3.
    store(&map, si(3), si(30));
    // 13 starts at slot 3, finds 3 there and moves on to slot 4.
    store(&map, si(13), si(130));
    ASSERT_EQ(map.table[3].key, si(3));
    ASSERT_EQ(map.table[4].key, si(13));
    EXPECT_FALSE(map.all_keys_are_qstrs) << "a non-qstr key clears the flag";

    vl_map_elem_t *removed = vl_map_lookup(&map, si(3), VL_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->value, si(30)) << "the removed value is still readable";
    EXPECT_EQ(map.table[3].key, VL_OBJ_SENTINEL) << "slot 4 is used: tombstone";
    EXPECT_EQ(map.used, 1u);
    EXPECT_EQ(find(&map, si(13)), si(130)) << "the probe passes the tombstone";
    EXPECT_EQ(find(&map, si(3)), VL_OBJ_NULL);

    // 23 starts at the tombstone in slot 3, but an equal key could still sit further along. The
    // probe has to pass 13 in slot 4 and reach the empty slot 5 before it can go back and fill
    // slot 3.
    store(&map, si(23), si(230));
    EXPECT_EQ(map.table[3].key, si(23)) << "an add reuses the first tombstone passed";

    // Nothing can have been pushed past slot 4 while slot 5 is empty, so no probe needs a marker
    // here and the slot can be made empty again.
    removed = vl_map_lookup(&map, si(13), VL_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(map.table[4].key, VL_OBJ_NULL) << "slot 5 is empty: the slot becomes empty";
    EXPECT_EQ(vl_map_lookup(&map, si(13), VL_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    EXPECT_EQ(map.alloc, 10u) << "removal never shrinks";
    expect_consistent(&map);
}

TEST_F(MapTest, WrapAroundProbeAndFullTableReusesTombstone) {
    vl_map_t map;
    vl_map_init(&map, 4);
    // Keys 3, 7, 11, 15 all start at slot 3 and wrap to 0, 1, 2.
    for (vl_int_t k : {3, 7, 11, 15}) {
        // 3 takes slot 3. 7 finds it taken and wraps to 0, 11 goes on to 1 and 15 to 2.
        store(&map, si(k), si(k * 10));
    }
    EXPECT_EQ(map.alloc, 4u) << "completely full, not grown";
    EXPECT_EQ(map.table[0].key, si(7));
    EXPECT_EQ(find(&map, si(15)), si(150));
    // No empty slot is left to end the probe, so the lookup has to stop when it is back at its
    // starting slot.
    EXPECT_EQ(find(&map, si(19)), VL_OBJ_NULL) << "a full circle without an empty slot";
    ASSERT_NE(vl_map_lookup(&map, si(7), VL_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    EXPECT_EQ(map.table[0].key, VL_OBJ_SENTINEL);
    // 19 passes slot 3, notes the tombstone in slot 0, passes 1 and 2 and returns to the start.
    // Only then is it known to be absent, and it takes slot 0.
    store(&map, si(19), si(190));
    EXPECT_EQ(map.alloc, 4u) << "the tombstone takes the new key";
    EXPECT_EQ(map.table[0].key, si(19));
    store(&map, si(23), si(230));
    EXPECT_EQ(map.alloc, 6u) << "no empty slot and no tombstone: grow";
    for (vl_int_t k : {3, 11, 15, 19, 23}) {
        EXPECT_EQ(find(&map, si(k)), si(k * 10)) << k;
    }
    expect_consistent(&map);
}

TEST_F(MapTest, NegativeHashesAndAddKindsCombined) {
    vl_map_t map;
    vl_map_init(&map, 0);
    // Negative integers give negative hashes, which still have to be reduced to a slot inside the
    // table.
    for (vl_int_t k = -20; k < 20; k++) {
        store(&map, si(k), si(k));
    }
    for (vl_int_t k = -20; k < 20; k++) {
        EXPECT_EQ(find(&map, si(k)), si(k));
    }
    // Kind 3 removes when present, adds when absent.
    vl_map_elem_t *e = vl_map_lookup(&map, si(5), VL_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(find(&map, si(5)), VL_OBJ_NULL);
    e = vl_map_lookup(&map, si(5), VL_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, VL_OBJ_NULL) << "a new entry's value is null";
    // 40 keys went in, 5 was taken out once and added once, so the count is back at 40.
    EXPECT_EQ(map.used, 40u);
    expect_consistent(&map);
}

// ---- Key classes -----------------------------------------------------------------------

TEST_F(MapTest, AllQstrMapAnswersOtherKeysWithoutCallingThem) {
    vl_map_t map;
    vl_map_init(&map, 0);
    store(&map, vl_obj_new_qstr(VL_QSTR_a), si(1));
    vl_obj_t p = probe(1, 1);
    // A map that holds only interned names cannot contain this key, so the answer comes without
    // hashing or comparing it. The two call counters below prove that.
    EXPECT_EQ(vl_map_lookup(&map, p, VL_MAP_LOOKUP), nullptr);
    EXPECT_EQ(vl_map_lookup(&map, si(1), VL_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    EXPECT_EQ(ctl.hash_calls, 0);
    EXPECT_EQ(ctl.eq_calls, 0);
    EXPECT_TRUE(map.all_keys_are_qstrs);
    // An add cannot take the shortcut. The key goes in, the flag is cleared, and lookups of both
    // kinds of key must work from here on.
    store(&map, p, si(2));
    EXPECT_FALSE(map.all_keys_are_qstrs);
    EXPECT_EQ(find(&map, p), si(2));
    EXPECT_EQ(find(&map, vl_obj_new_qstr(VL_QSTR_a)), si(1));
}

TEST_F(MapTest, StrObjectFindsTheInternedEntry) {
    vl_map_t map;
    vl_map_init(&map, 0);
    store(&map, vl_obj_new_qstr(VL_QSTR_dict), si(7));
    store(&map, vl_obj_new_qstr(VL_QSTR_items), si(8));
    vl_obj_t s = vl_obj_new_str_copy(&vl_type_str, reinterpret_cast<const uint8_t *>("dict"), 4);
    // Equal hashes are what make both forms of the string start at the same slot. If they
    // differed, the lookup below could miss the entry.
    EXPECT_EQ(vl_obj_hash(s), qstr_hash(VL_QSTR_dict)) << "same hash as the interned string";
    EXPECT_EQ(find(&map, s), si(7));
    EXPECT_TRUE(map.all_keys_are_qstrs);
    // And the other way round, in a map that has str objects.
    vl_map_t m2;
    vl_map_init(&m2, 0);
    store(&m2, s, si(9));
    EXPECT_EQ(find(&m2, vl_obj_new_qstr(VL_QSTR_dict)), si(9));
}

// ---- Ordered and fixed maps ------------------------------------------------------------

TEST_F(MapTest, OrderedMapKeepsInsertionOrderAndParksRemovedValue) {
    vl_map_t map;
    vl_map_init(&map, 0);
    // Set before the first add, because it decides how the table is laid out: entries are appended
    // in order instead of being placed by hash.
    map.is_ordered = 1;
    const vl_int_t keys[] = {50, 3, 27, 8, 14, 99};
    for (vl_int_t k : keys) {
        store(&map, si(k), si(k + 1));
    }
    EXPECT_EQ(map.alloc, 8u) << "grows by 4 slots";
    for (size_t i = 0; i < 6; i++) {
        EXPECT_EQ(map.table[i].key, si(keys[i]));
    }
    // 27 is at index 2. The three entries after it move down by one to close the gap, which frees
    // index 5. The removed value is left there with a null key, so the caller can still read it.
    vl_map_elem_t *e = vl_map_lookup(&map, si(27), VL_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e, &map.table[5]) << "parked just past the new end";
    EXPECT_EQ(e->key, VL_OBJ_NULL);
    EXPECT_EQ(e->value, si(28));
    EXPECT_EQ(map.used, 5u);
    const vl_int_t after[] = {50, 3, 8, 14, 99};
    // The cursor belongs to the caller. It starts at 0 and vl_map_iter_next advances it past each
    // entry returned.
    size_t cur = 0;
    for (vl_int_t k : after) {
        vl_map_elem_t *it = vl_map_iter_next(&map, &cur);
        ASSERT_NE(it, nullptr);
        EXPECT_EQ(it->key, si(k));
    }
    EXPECT_EQ(vl_map_iter_next(&map, &cur), nullptr);
    store(&map, si(27), si(0));
    EXPECT_EQ(map.table[5].key, si(27)) << "re-added at the end";
}

const vl_rom_map_elem_t fixed_table[] = {
    {VL_ROM_QSTR(VL_QSTR_a), VL_ROM_INT(1)},
    {VL_ROM_QSTR(VL_QSTR_b), VL_ROM_PTR(&vl_type_dict)},
    {VL_ROM_QSTR(VL_QSTR_x), VL_ROM_NONE},
};

TEST_F(MapTest, FixedTableIsReadOnly) {
    vl_map_t map;
    vl_map_init_fixed_table(&map, 3, fixed_table);
    EXPECT_TRUE(map.is_fixed && map.is_ordered && map.all_keys_are_qstrs);
    EXPECT_EQ(find(&map, vl_obj_new_qstr(VL_QSTR_b)), vl_obj_from_ptr(&vl_type_dict));
    EXPECT_EQ(find(&map, vl_obj_new_qstr(VL_QSTR_x)), vl_const_none);
    EXPECT_EQ(find(&map, vl_obj_new_qstr(VL_QSTR_dict)), VL_OBJ_NULL);
    // Adding to a fixed table reports null instead of raising, so code that adds to a map that may
    // be fixed must check the result before writing a value.
    EXPECT_EQ(vl_map_lookup(&map, vl_obj_new_qstr(VL_QSTR_dict), VL_MAP_LOOKUP_ADD_IF_NOT_FOUND), nullptr);
    EXPECT_EQ(vl_map_lookup(&map, vl_obj_new_qstr(VL_QSTR_a), VL_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    EXPECT_EQ(map.used, 3u);
    // After clearing, the map is an ordinary one again, while the constant table it pointed to
    // keeps its contents.
    vl_map_clear(&map);
    EXPECT_FALSE(map.is_fixed);
    EXPECT_EQ(fixed_table[0].value.obj(), si(1)) << "clearing drops the reference, not the table";
}

// ---- Python code changing the map during a lookup --------------------------------------

TEST_F(MapTest, EqualityThatGrowsTheMapRestartsTheProbe) {
    vl_map_t map;
    vl_map_init(&map, 0);
    ctl.map = &map;
    // Colliding keys (same hash), so a lookup compares several of them.
    std::vector<vl_obj_t> keys;
    for (vl_int_t i = 0; i < 6; i++) {
        keys.push_back(probe(7, i));
        heap_roots[i] = vl_obj_to_ptr(keys.back());
        store(&map, keys.back(), si(i));
    }
    size_t alloc_before = map.alloc;
    // Armed only after the six keys are stored. Those adds compare colliding keys too and would
    // have used up the countdown.
    ctl.mutation = MUTATE_GROW;
    ctl.grow_by = 20;
    ctl.mutate_countdown = 2; // at the second comparison
    vl_obj_t look = probe(7, 4);
    heap_roots[10] = vl_obj_to_ptr(look);
    EXPECT_EQ(find(&map, look), si(4));
    EXPECT_GT(map.alloc, alloc_before) << "the comparison grew the table";
    expect_consistent(&map);
    // The 6 probe keys and the 20 integers added in the middle of the lookup.
    EXPECT_EQ(map.used, 26u);
    for (vl_int_t i = 0; i < 6; i++) {
        EXPECT_EQ(find(&map, keys[i]), si(i));
    }
}

TEST_F(MapTest, EqualityThatRemovesTheComparedEntryIsNotReturned) {
    vl_map_t map;
    vl_map_init(&map, 0);
    ctl.map = &map;
    vl_obj_t k0 = probe(3, 0);
    vl_obj_t k1 = probe(3, 1);
    heap_roots[0] = vl_obj_to_ptr(k0);
    heap_roots[1] = vl_obj_to_ptr(k1);
    store(&map, k0, si(0));
    store(&map, k1, si(1));
    // Looking up an equal key: the first comparison removes the entry it compares with.
    ctl.mutation = MUTATE_REMOVE_COMPARED;
    // k0 is the first entry compared. It is removed, and the equality code still answers "equal",
    // so a lookup that trusted that answer would return a slot which no longer holds the key.
    ctl.mutate_countdown = 1;
    vl_obj_t look = probe(3, 0);
    heap_roots[2] = vl_obj_to_ptr(look);
    EXPECT_EQ(vl_map_lookup(&map, look, VL_MAP_LOOKUP), nullptr) << "the entry is gone: not found";
    EXPECT_EQ(map.used, 1u);
    EXPECT_EQ(find(&map, k1), si(1));
    expect_consistent(&map);
}

TEST_F(MapTest, AddWhileEqualityChangesTheMapLosesNothing) {
    const Mutation mutations[] = {MUTATE_GROW, MUTATE_CLEAR, MUTATE_ADD_REMOVE};
    for (Mutation m : mutations) {
        vl_map_t map;
        vl_map_init(&map, 0);
        // Each round uses a new map and needs a new countdown. The keys are added before the
        // mutation is set, so these adds run undisturbed.
        ctl = ProbeControl();
        ctl.map = &map;
        for (vl_int_t i = 0; i < 5; i++) {
            vl_obj_t k = probe(11, i);
            heap_roots[i] = vl_obj_to_ptr(k);
            store(&map, k, si(i));
        }
        ctl.mutation = m;
        ctl.grow_by = 9;
        ctl.mutate_countdown = 3;
        vl_obj_t fresh = probe(11, 50);
        heap_roots[9] = vl_obj_to_ptr(fresh);
        // The new key collides with all five stored keys. The map changes at the third comparison,
        // so any slot the probe had noted for the insertion may be stale by then.
        store(&map, fresh, si(50));
        ctl.mutation = MUTATE_NONE;
        expect_consistent(&map);
        EXPECT_EQ(find(&map, fresh), si(50)) << "mutation " << m;
        size_t survivors = 0;
        for (vl_int_t i = 0; i < 5; i++) {
            if (find(&map, vl_obj_from_ptr(heap_roots[i])) == si(i)) {
                survivors++;
            }
        }
        // Clearing discards the five older keys and leaves just the new one. The other two
        // mutations must not lose an entry.
        EXPECT_EQ(survivors, m == MUTATE_CLEAR ? 0u : 5u) << "mutation " << m;
        vl_map_deinit(&map);
    }
}

TEST_F(MapTest, OrderedLookupRestartsWhenEqualityChangesTheMap) {
    vl_map_t map;
    vl_map_init(&map, 0);
    map.is_ordered = 1;
    ctl.map = &map;
    for (vl_int_t i = 0; i < 4; i++) {
        vl_obj_t k = probe(1, i);
        heap_roots[i] = vl_obj_to_ptr(k);
        store(&map, k, si(i));
    }
    ctl.mutation = MUTATE_GROW;
    // The four entries fill the table, so adding six replaces it during the scan. The lookup must
    // start again on the new table to find the key at index 3.
    ctl.grow_by = 6;
    ctl.mutate_countdown = 2;
    vl_obj_t look = probe(1, 3);
    heap_roots[8] = vl_obj_to_ptr(look);
    EXPECT_EQ(find(&map, look), si(3));
    EXPECT_EQ(map.used, 10u);
    EXPECT_EQ(map.table[0].key, vl_obj_from_ptr(heap_roots[0])) << "insertion order kept";
}

TEST_F(MapTest, RehashWhoseHashRaisesLosesNoEntry) {
    vl_map_t map;
    vl_map_init(&map, 0);
    std::vector<vl_obj_t> keys;
    for (vl_int_t i = 0; i < 12; i++) {
        keys.push_back(probe(i * 5, i));
        heap_roots[i] = vl_obj_to_ptr(keys.back());
        store(&map, keys.back(), si(i));
    }
    ASSERT_EQ(map.alloc, 12u);
    ASSERT_EQ(map.used, 12u);
    const vl_map_elem_t *table_before = map.table;
    // The next add must grow; the rehash's fifth __hash__ raises.
    ctl.raise_on_hash = true;
    // The new key's own hash uses the first of the five calls let through. Four stored keys
    // follow, and the fifth stored key, the sixth call in all, raises.
    ctl.raise_after_hashes = 5;
    vl_obj_t fresh = probe(999, 99);
    heap_roots[20] = vl_obj_to_ptr(fresh);
    vl_obj_t exc = catch_raise([&] { store(&map, fresh, si(99)); });
    ASSERT_TRUE(vl_obj_is_type(exc, &vl_type_ValueError));
    // The old table may be given up only after every entry has been rehashed. If it were replaced
    // earlier, an exception part way through would lose the entries not yet moved.
    EXPECT_EQ(map.table, table_before) << "the old table stays installed";
    EXPECT_EQ(map.alloc, 12u);
    EXPECT_EQ(map.used, 12u);
    for (vl_int_t i = 0; i < 12; i++) {
        EXPECT_EQ(find(&map, keys[i]), si(i)) << i;
    }
    EXPECT_EQ(find(&map, fresh), VL_OBJ_NULL);
    // Without the fault the same add succeeds.
    store(&map, fresh, si(99));
    EXPECT_EQ(map.alloc, 17u);
    EXPECT_EQ(map.used, 13u);
    expect_consistent(&map);
}

TEST_F(MapTest, HashThatRaisesBeforeAnAddLeavesTheMapUnchanged) {
    vl_map_t map;
    vl_map_init(&map, 4);
    store(&map, si(1), si(1));
    // With the raise count left at 0, the very first hash raises. That is the new key's own,
    // before any slot has been chosen for it.
    ctl.raise_on_hash = true;
    vl_obj_t k = probe(2, 2);
    vl_obj_t exc = catch_raise([&] { store(&map, k, si(2)); });
    EXPECT_TRUE(vl_obj_is_type(exc, &vl_type_ValueError));
    EXPECT_EQ(map.used, 1u);
    expect_consistent(&map);
}

// ---- Sets ------------------------------------------------------------------------------

TEST_F(MapTest, SetTableAddRemoveFirstAndFaultyRehash) {
    vl_set_t set;
    vl_set_init(&set, 0);
    for (vl_int_t k : {3, 13, 23, 4}) {
        // Set lookups return the stored key itself, not an element, and null when there is none.
        EXPECT_EQ(vl_set_lookup(&set, si(k), VL_MAP_LOOKUP_ADD_IF_NOT_FOUND), si(k));
    }
    EXPECT_EQ(set.used, 4u);
    EXPECT_EQ(vl_set_lookup(&set, si(13), VL_MAP_LOOKUP), si(13));
    EXPECT_EQ(vl_set_lookup(&set, si(13), VL_MAP_LOOKUP_ADD_IF_NOT_FOUND), si(13)) << "present: the stored key";
    EXPECT_EQ(set.used, 4u);
    EXPECT_EQ(vl_set_lookup(&set, si(13), VL_MAP_LOOKUP_REMOVE_IF_FOUND), si(13));
    EXPECT_EQ(vl_set_lookup(&set, si(13), VL_MAP_LOOKUP), VL_OBJ_NULL);
    EXPECT_EQ(vl_set_lookup(&set, si(23), VL_MAP_LOOKUP), si(23)) << "probe passes the tombstone";
    // The lowest live slot comes out first.
    vl_obj_t first = VL_OBJ_NULL;
    // Works out the expected answer from the raw table. Null marks an empty slot and the sentinel
    // a removed one, so neither counts as live.
    for (size_t i = 0; i < set.alloc; i++) {
        if (set.table[i] != VL_OBJ_NULL && set.table[i] != VL_OBJ_SENTINEL) {
            first = set.table[i];
            break;
        }
    }
    EXPECT_EQ(vl_set_remove_first(&set), first);
    // Four keys went in. 13 was removed by name and one more by vl_set_remove_first.
    EXPECT_EQ(set.used, 2u);

    // A faulty __hash__ during growth leaves the set as it was.
    vl_set_t s2;
    vl_set_init(&s2, 2);
    vl_obj_t a = probe(1, 1);
    vl_obj_t b = probe(2, 2);
    heap_roots[0] = vl_obj_to_ptr(a);
    heap_roots[1] = vl_obj_to_ptr(b);
    vl_set_lookup(&s2, a, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    vl_set_lookup(&s2, b, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    ctl.raise_on_hash = true;
    ctl.raise_after_hashes = 1; // the first key's hash in the growth passes, the second raises
    // The set is full, so adding 5 must grow it. The integer is hashed without the probe code and
    // uses up none of the count, which leaves the one permitted hash for the first stored key.
    vl_obj_t exc = catch_raise([&] { vl_set_lookup(&s2, si(5), VL_MAP_LOOKUP_ADD_IF_NOT_FOUND); });
    EXPECT_TRUE(vl_obj_is_type(exc, &vl_type_ValueError));
    EXPECT_EQ(s2.alloc, 2u);
    EXPECT_EQ(s2.used, 2u);
    EXPECT_EQ(vl_set_lookup(&s2, a, VL_MAP_LOOKUP), a);
    EXPECT_EQ(vl_set_lookup(&s2, b, VL_MAP_LOOKUP), b);
    vl_set_clear(&s2);
    EXPECT_EQ(s2.alloc, 0u);
}

// ---- Throughput ------------------------------------------------------------------------

template <typename KeyFn>
void measure(const char *what, size_t n, KeyFn key_of) {
    vl_map_t map;
    vl_map_init(&map, 0);
    auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < n; i++) {
        vl_map_lookup(&map, key_of(i), VL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = si(vl_int_t(i));
    }
    auto t1 = std::chrono::steady_clock::now();
    size_t found = 0;
    const int rounds = 20;
    for (int r = 0; r < rounds; r++) {
        for (size_t i = 0; i < n; i++) {
            vl_map_elem_t *e = vl_map_lookup(&map, key_of(i), VL_MAP_LOOKUP);
            // Counting the correct answers checks the results and also keeps the lookups from
            // being work whose result is unused. For 1000 entries the total must be 20000.
            found += e != nullptr && e->value == si(vl_int_t(i));
        }
    }
    auto t2 = std::chrono::steady_clock::now();
    EXPECT_EQ(found, n * rounds);
    double ins = n / std::chrono::duration<double>(t1 - t0).count();
    double look = n * rounds / std::chrono::duration<double>(t2 - t1).count();
    printf("[ perf ] %s keys, %zu entries: %.2f M inserts/s (with growth), %.2f M lookups/s\n", what, n, ins / 1e6,
           look / 1e6);
}

TEST_F(MapTest, Throughput) {
    const size_t n = 1000;
    std::vector<qstr> names;
    char buf[16];
    for (size_t i = 0; i < n; i++) {
        snprintf(buf, sizeof(buf), "key%zu", i);
        // Names are interned up front, so the timed loops only wrap an existing qstr and do not
        // measure interning.
        names.push_back(qstr_from_str(buf));
    }
    // A module-sized table and a large one (interned strings have 8-bit hashes, so big
    // tables of them cluster).
    for (size_t size : {size_t(50), n}) {
        measure("qstr", size, [&](size_t i) { return vl_obj_new_qstr(names[i]); });
        // The multiplier spreads the integers out, so they do not fill neighbouring slots the way
        // a run of consecutive numbers would.
        measure("small-int", size, [&](size_t i) { return si(vl_int_t(i * 7919)); });
    }
    // str objects: equal texts not interned (the slower full comparison).
    vl_obj_list_t *holder = vl_obj_malloc(vl_obj_list_t, &vl_type_list);
    // Zeroed because the array is already part of a list of full length while it is being filled.
    // Each new string may allocate, and until its turn comes an item has to read as null, not as
    // leftover bytes.
    holder->items = m_new0(vl_obj_t, n / 2);
    holder->alloc = holder->len = n / 2;
    heap_roots[0] = holder;
    for (size_t i = 0; i < n / 2; i++) {
        snprintf(buf, sizeof(buf), "s%zu", i * 31);
        holder->items[i] = vl_obj_new_str_copy(&vl_type_str, reinterpret_cast<const uint8_t *>(buf), strlen(buf));
    }
    for (size_t size : {size_t(50), n / 2}) {
        measure("str-object", size, [&](size_t i) { return holder->items[i]; });
    }
}

} // namespace

// Large fixed tables are searched through an index: every key still finds the first slot
// that holds it, absent names find nothing, and a table with a repeated key answers with
// its first occurrence, as the scan does.
TEST_F(MapTest, LargeFixedTablesFindTheFirstSlotOfEachKey) {
    static const vl_rom_map_elem_t table[] = {
        {VL_ROM_QSTR(VL_QSTR_print), VL_ROM_INT(0)},   {VL_ROM_QSTR(VL_QSTR_len), VL_ROM_INT(1)},
        {VL_ROM_QSTR(VL_QSTR_abs), VL_ROM_INT(2)},     {VL_ROM_QSTR(VL_QSTR_all), VL_ROM_INT(3)},
        {VL_ROM_QSTR(VL_QSTR_any), VL_ROM_INT(4)},     {VL_ROM_QSTR(VL_QSTR_chr), VL_ROM_INT(5)},
        {VL_ROM_QSTR(VL_QSTR_dir), VL_ROM_INT(6)},     {VL_ROM_QSTR(VL_QSTR_divmod), VL_ROM_INT(7)},
        {VL_ROM_QSTR(VL_QSTR_eval), VL_ROM_INT(8)},    {VL_ROM_QSTR(VL_QSTR_exec), VL_ROM_INT(9)},
        {VL_ROM_QSTR(VL_QSTR_len), VL_ROM_INT(10)},    {VL_ROM_QSTR(VL_QSTR_append), VL_ROM_INT(11)},
        {VL_ROM_QSTR(VL_QSTR_args), VL_ROM_INT(12)},   {VL_ROM_QSTR(VL_QSTR_bool), VL_ROM_INT(13)},
        {VL_ROM_QSTR(VL_QSTR_bytes), VL_ROM_INT(14)},  {VL_ROM_QSTR(VL_QSTR_callable), VL_ROM_INT(15)},
        {VL_ROM_QSTR(VL_QSTR_clear), VL_ROM_INT(16)},  {VL_ROM_QSTR(VL_QSTR_close), VL_ROM_INT(17)},
        {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_INT(18)}, {VL_ROM_QSTR(VL_QSTR_copy), VL_ROM_INT(19)},
    };
    static VL_DEFINE_CONST_MAP(map, table);
    // vl_map_lookup takes a mutable pointer, but the map is declared const. Only plain lookups may
    // go through this pointer.
    vl_map_t *m = const_cast<vl_map_t *>(&map);
    const size_t n = sizeof(table) / sizeof(table[0]);
    for (size_t i = 0; i < n; i++) {
        vl_map_elem_t *e = vl_map_lookup(m, table[i].key.u, VL_MAP_LOOKUP);
        ASSERT_NE(e, nullptr) << i;
        // len is stored twice, at slots 1 and 10, and both must lead to slot 1. The other names
        // occur once, so each of them is expected at its own index.
        const size_t first = vl_obj_qstr_value(table[i].key.u) == VL_QSTR_len ? 1 : i;
        // Compares the address of the element and not just its value, so the answer must be the
        // slot in the table itself.
        EXPECT_EQ(e, &m->table[first]) << i;
    }
    EXPECT_EQ(vl_map_lookup(m, vl_obj_new_qstr(VL_QSTR_sorted), VL_MAP_LOOKUP), nullptr);
    EXPECT_EQ(vl_map_lookup(m, vl_obj_new_qstr(VL_QSTR_), VL_MAP_LOOKUP), nullptr);
    // A str object of a name in the table takes the scanning path and finds the same slot.
    vl_obj_t s = vl_obj_new_str_copy(&vl_type_str, reinterpret_cast<const uint8_t *>("divmod"), 6);
    // The check applies only if the copy really is a separate str object. If it came back
    // interned, it would take the same path as the names above.
    if (!vl_obj_is_qstr(s)) {
        EXPECT_EQ(vl_map_lookup(m, s, VL_MAP_LOOKUP), &m->table[7]);
    }
}
