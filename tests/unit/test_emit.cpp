// The bytecode format and the emitter: operand encodings, the signature and prelude, the
// line table, jump forms at their boundaries, one-byte forms and the module tables.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "heap_fixture.h"
#include "py/bcformat.h"
#include "py/emit.h"
#include "py/emitglue.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/runtime.h"
#include "py/scope.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- uint / sint ---------------------------------------------------------------------------

TEST(BytecodeFormat, UintEncodingIsSevenBitGroupsMostSignificantFirst) {
    // Each byte carries seven value bits, and the top bit says that another byte follows. 300 is 2
    // * 128 + 44, so it becomes 0x82 then 0x2c. The cases sit on both sides of the points where a
    // further group is needed: 127 and 128, 16383 and 16384.
    struct Case {
        size_t value;
        Bytes bytes;
    } cases[] = {
        {0, {0x00}},
        {1, {0x01}},
        {127, {0x7f}},
        {128, {0x81, 0x00}},
        {300, {0x82, 0x2c}},
        {16383, {0xff, 0x7f}},
        {16384, {0x81, 0x80, 0x00}},
        {0xffffffffu, {0x8f, 0xff, 0xff, 0xff, 0x7f}},
    };
    for (const Case &c : cases) {
        uint8_t buf[VL_ENCODE_UINT_MAX_BYTES];
        size_t n = vl_encode_uint_to_buf(buf, c.value);
        EXPECT_EQ(Bytes(buf, buf + n), c.bytes) << c.value;
        // The length function must agree with what the encoder wrote, since it predicts the size
        // without writing anything.
        EXPECT_EQ(vl_encode_uint_len(c.value), c.bytes.size()) << c.value;
        // Decoding starts from the expected bytes and not from buf, so a mistake shared by encoder
        // and decoder can't cancel itself out.
        const uint8_t *p = c.bytes.data();
        EXPECT_EQ(vl_decode_uint(&p), c.value);
        // vl_decode_uint advances the caller's pointer, and it must stop just past the last group.
        // Operands that follow one another are read this way.
        EXPECT_EQ(p, c.bytes.data() + c.bytes.size());
        EXPECT_EQ(vl_decode_uint_value(c.bytes.data()), c.value);
        // Skipping has to find the same end as decoding does, without giving the value.
        EXPECT_EQ(vl_decode_uint_skip(c.bytes.data()), c.bytes.data() + c.bytes.size());
    }
}

TEST(BytecodeFormat, SintEncodingCarriesTheSignInBitSixOfTheFirstGroup) {
    // Bit six of the first byte is the sign, so a value whose top group would show the wrong sign
    // gets one more group. 64 alone would be 0x40, which reads as -64, so it is written as 0x80
    // 0x40. Likewise -65 is 0xff 0x3f: -128 + 63.
    struct Case {
        vl_int_t value;
        Bytes bytes;
    } cases[] = {
        {0, {0x00}},
        {-1, {0x7f}},
        {63, {0x3f}},
        {64, {0x80, 0x40}},
        {-64, {0x40}},
        {-65, {0xff, 0x3f}},
        {8191, {0xbf, 0x7f}},
        {8192, {0x80, 0xc0, 0x00}},
        {-8192, {0xc0, 0x00}},
        {-8193, {0xff, 0xbf, 0x7f}},
    };
    for (const Case &c : cases) {
        uint8_t buf[VL_ENCODE_UINT_MAX_BYTES + 1];
        size_t n = vl_encode_sint_to_buf(buf, c.value);
        EXPECT_EQ(Bytes(buf, buf + n), c.bytes) << c.value;
        const uint8_t *p = c.bytes.data();
        EXPECT_EQ(vl_decode_sint(&p), c.value);
        EXPECT_EQ(p, c.bytes.data() + c.bytes.size());
    }
    // Every small integer survives, at the extremes too.
    for (vl_int_t v : {VL_SMALL_INT_MIN, VL_SMALL_INT_MIN + 1, VL_SMALL_INT_MAX, VL_SMALL_INT_MAX - 1, vl_int_t(-1) << 20,
                       (vl_int_t(1) << 20) - 1}) {
        // The values -(1 << 20) and (1 << 20) - 1 are the ends of what 21 signed bits hold, that
        // is three groups of seven, so they test the sign at a group boundary.
        uint8_t buf[VL_ENCODE_UINT_MAX_BYTES + 1];
        size_t n = vl_encode_sint_to_buf(buf, v);
        EXPECT_LE(n, 5u) << v;
        const uint8_t *p = buf;
        EXPECT_EQ(vl_decode_sint(&p), v);
        // The decoder must consume exactly the bytes the encoder produced, or the next instruction
        // would be read from the wrong place.
        EXPECT_EQ(size_t(p - buf), n);
    }
}

TEST(BytecodeFormat, PreludeSizeDecodesLongRunsOfCellBits) {
    // Each byte holds a continuation flag in bit 7, six info bits in bits 1 to 6 and one cell bit
    // in bit 0, least significant part first. 0x7f is therefore 63 info bytes and 1 cell. In 0x80
    // 0x02 the second byte's info value 1 is shifted up by six, which gives 64.
    struct Case {
        Bytes bytes;
        size_t n_info;
        size_t n_cell;
    } cases[] = {
        {{0x02}, 1, 0},
        {{0x7f}, 63, 1},
        {{0x80, 0x02}, 64, 0},
        // 255 cells: eight bytes of one cell bit each (the info bits run out first).
        {{0x83, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01}, 1, 255},
        {{0xff, 0xff, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01}, 4095, 255},
    };
    for (const Case &c : cases) {
        size_t n_info, n_cell;
        // The return value points past the size field. Both counts share that field, so its length
        // depends on whichever count needs more bytes.
        const uint8_t *end = vl_bc_decode_prelude_size(c.bytes.data(), &n_info, &n_cell);
        EXPECT_EQ(n_info, c.n_info);
        EXPECT_EQ(n_cell, c.n_cell);
        EXPECT_EQ(end, c.bytes.data() + c.bytes.size());
    }
}

TEST(BytecodeFormat, OpcodeRangesAndOperandKinds) {
    // Defined codes, and only those.
    const uint8_t undefined[] = {0x00, 0x0f, 0x1d, 0x1f, 0x38, 0x3f, 0x41, 0x4c, 0x4f, 0x60, 0x61, 0x6a, 0x6f, 0xd4, 0xd6, 0xfa, 0xff};
    // Most of these lie at the edge of a range or in a gap inside one, so widening a range by one
    // code shows up here.
    for (uint8_t op : undefined) {
        EXPECT_FALSE(vl_bc_is_defined(op)) << int(op);
    }
    const uint8_t defined[] = {0x10, 0x1c, 0x20, 0x37, 0x40, 0x42, 0x4b, 0x50, 0x5f, 0x62, 0x69, 0x70, 0xaf, 0xb0, 0xcf, 0xd0, 0xd3, 0xd7, 0xf9};
    for (uint8_t op : defined) {
        EXPECT_TRUE(vl_bc_is_defined(op)) << int(op);
    }
    // Counting over all 256 codes catches a code wrongly added or dropped that neither sample list
    // names. The addition needs vl_bc_is_defined to give exactly 0 or 1.
    int n_defined = 0;
    for (int op = 0; op < 256; op++) {
        n_defined += vl_bc_is_defined(uint8_t(op));
    }
    // 13 qstr, 24 uint, 11 label (0x41 unused), 16 + 8 plain, 64 + 16 + 16 + 4 + 35 multi.
    EXPECT_EQ(n_defined, 13 + 24 + 11 + 16 + 8 + 64 + 16 + 16 + 4 + 35);
    EXPECT_EQ(vl_bc_format(VL_BC_LOAD_NAME), VL_BC_FORMAT_QSTR);
    EXPECT_EQ(vl_bc_format(VL_BC_CALL_METHOD_VAR_KW), VL_BC_FORMAT_VAR_UINT);
    EXPECT_EQ(vl_bc_format(VL_BC_FOR_ITER), VL_BC_FORMAT_OFFSET);
    EXPECT_EQ(vl_bc_format(VL_BC_IMPORT_STAR), VL_BC_FORMAT_BYTE);
    EXPECT_TRUE(vl_bc_is_signed_jump(VL_BC_POP_JUMP_IF_FALSE));
    EXPECT_FALSE(vl_bc_is_signed_jump(VL_BC_JUMP_IF_TRUE_OR_POP));
    // The value is the opcode less 0x70, less 16: 0x70 gives -16 and 0xaf gives 63 - 16 = 47.
    // These are the two ends of the 64 one-byte integer codes.
    EXPECT_EQ(vl_bc_small_int_multi_value(0x70), -16);
    EXPECT_EQ(vl_bc_small_int_multi_value(0xaf), 47);
}

// ---- A small emitter harness -----------------------------------------------------------------

// Runs the emitter over one scope (a module scope with the given fields) through all
// passes with `body` emitting the instructions; returns the function data.
struct EmitResult {
    Bytes code;
    // After run_emitter its pointers refer to the buffer of code in the same result. Moving the
    // result keeps that buffer, but a copied result would still point into the one it was copied
    // from.
    vl_bytecode_prelude_t prelude;
    // Kept as an offset and not a pointer, so it holds for any copy of the bytes.
    size_t opcodes_offset;
    // Written only on failure. Success leaves the zero from value initialisation, which the tests
    // compare with VL_EMIT_OK.
    vl_emit_error_t error;
};

// body runs once in every pass, so it must issue the same calls each time and must not depend on
// state that an earlier pass changed. On an error the result comes back with empty code and an
// empty prelude, so a test has to check error before it reads either.
EmitResult run_emitter(const std::function<void(emit_t *)> &body, size_t n_labels,
                       const std::function<void(scope_t *)> &setup = nullptr) {
    EmitResult r{};
    vl_emit_common_t common;
    vl_emit_common_init(&common, VL_QSTR__lt_stdin_gt_);
    scope_t *scope = scope_new(SCOPE_MODULE, VL_PARSE_NODE_NULL, 0);
    // The scope is filled in before the first pass, because the passes take the local count, flags
    // and names from it.
    if (setup) {
        setup(scope);
    }
    emit_t *emit = emit_bc_new(&common);
    emit_bc_set_max_num_labels(emit, n_labels);
    vl_emit_error_t err = VL_EMIT_OK;
    // These two passes run once each and come before any emitting pass. An error in either ends
    // the run.
    for (pass_kind_t pass : {VL_PASS_STACK_SIZE, VL_PASS_CODE_SIZE}) {
        vl_emit_bc_start_pass(emit, pass, scope);
        body(emit);
        vl_emit_bc_end_pass(emit, &err);
        if (err != VL_EMIT_OK) {
            r.error = err;
            return r;
        }
    }
    // The emitting pass repeats until the emitter reports that it is done, since a jump's size
    // depends on distances that other jumps' sizes change. The limit of 100 keeps a layout that
    // never settles from hanging the test.
    for (int i = 0; i < 100; i++) {
        vl_emit_bc_start_pass(emit, VL_PASS_EMIT, scope);
        body(emit);
        bool done = vl_emit_bc_end_pass(emit, &err);
        if (err != VL_EMIT_OK) {
            r.error = err;
            return r;
        }
        if (done) {
            break;
        }
    }
    const vl_raw_code_t *rc = scope->raw_code;
    EXPECT_EQ(rc->kind, VL_CODE_BYTECODE);
    r.code.assign(rc->fun_data, rc->fun_data + rc->fun_data_len);
    // This first decode serves only to find where the opcodes start within the block.
    vl_bytecode_prelude_decode(rc->fun_data, &r.prelude);
    r.opcodes_offset = size_t(r.prelude.opcodes - rc->fun_data);
    r.prelude = {}; // pointers into the heap block are not kept
    // Decoding again from the copied bytes makes the prelude's pointers refer to r.code, so tests
    // can use them after the emitter has been freed.
    vl_bytecode_prelude_decode(r.code.data(), &r.prelude);
    emit_bc_free(emit);
    return r;
}

// Drops the signature and prelude in front, so that index 0 is the first instruction. Needs a
// result from a run without error.
Bytes opcodes_of(const EmitResult &r) {
    return Bytes(r.code.begin() + long(r.opcodes_offset), r.code.end());
}

// GoogleTest builds a new fixture object for each TEST_F, so each test starts with its own heap
// and none sees objects left by another.
class EmitTest : public ::testing::Test {
protected:
    HeapFixture heap{64 * 1024, 4096};
};

// n bytes of code with no net stack effect (n >= 2).
void filler(emit_t *emit, size_t n) {
    // Each of these instructions is one byte, so n is also the distance in bytes: one push, n - 2
    // rotations, one pop. The code is emitted but not run, so it doesn't matter that ROT_TWO has a
    // single item to work on.
    vl_emit_bc_load_null(emit);
    // Written as i + 2 < n because n - 2 would wrap round for an unsigned n below 2.
    for (size_t i = 0; i + 2 < n; i++) {
        vl_emit_bc_rot_two(emit);
    }
    vl_emit_bc_pop_top(emit);
}

TEST_F(EmitTest, SmallIntegersMinus16To47TakeOneByte) {
    // Inside the range the opcode holds the value: 47 is 0x70 + 16 + 47 = 0xaf. Outside it, 0x22
    // is followed by the signed encoding, so -17 becomes 0x22 0x6f and 64 needs two operand bytes.
    struct Case {
        vl_int_t value;
        Bytes bytes;
    } cases[] = {
        {-17, {0x22, 0x6f}}, {-16, {0x70}}, {-1, {0x7f}}, {0, {0x80}}, {47, {0xaf}},
        {48, {0x22, 0x30}},  {63, {0x22, 0x3f}}, {64, {0x22, 0x80, 0x40}}, {-65, {0x22, 0xff, 0x3f}},
    };
    for (const Case &c : cases) {
        EmitResult r = run_emitter(
            [&](emit_t *e) {
                vl_emit_bc_load_const_small_int(e, c.value);
                vl_emit_bc_return_value(e);
            },
            0);
        Bytes expect = c.bytes;
        expect.push_back(VL_BC_RETURN_VALUE);
        EXPECT_EQ(opcodes_of(r), expect) << c.value;
    }
}

TEST_F(EmitTest, FastSlots0To15TakeOneByteLoadAndStore) {
    // The one-byte forms add the slot to 0xb0 for a load and 0xc0 for a store. From slot 16 the
    // slot is a uint operand: 200 is 1 * 128 + 72, so 0x81 0x48.
    struct Case {
        size_t slot;
        Bytes load;
        Bytes store;
    } cases[] = {
        {0, {0xb0}, {0xc0}},
        {15, {0xbf}, {0xcf}},
        {16, {0x24, 0x10}, {0x26, 0x10}},
        {200, {0x24, 0x81, 0x48}, {0x26, 0x81, 0x48}},
    };
    for (const Case &c : cases) {
        // The setup callback sets the number of locals to slot + 1, so the slot under test is the
        // last one the scope has.
        EmitResult r = run_emitter(
            [&](emit_t *e) {
                vl_emit_bc_load_local(e, VL_QSTR_x, c.slot, VL_EMIT_IDOP_LOCAL_FAST);
                vl_emit_bc_store_local(e, VL_QSTR_x, c.slot, VL_EMIT_IDOP_LOCAL_FAST);
            },
            0, [&](scope_t *s) { s->num_locals = uint16_t(c.slot + 1); });
        Bytes expect = c.load;
        expect.insert(expect.end(), c.store.begin(), c.store.end());
        EXPECT_EQ(opcodes_of(r), expect) << c.slot;
    }
    // Cells always use the uint form.
    EmitResult r = run_emitter(
        [&](emit_t *e) {
            // As a fast local, slot 3 would fit the one-byte form. As a cell it takes opcodes 0x25
            // and 0x27 with a separate operand.
            vl_emit_bc_load_local(e, VL_QSTR_x, 3, VL_EMIT_IDOP_LOCAL_DEREF);
            vl_emit_bc_store_local(e, VL_QSTR_x, 3, VL_EMIT_IDOP_LOCAL_DEREF);
        },
        0, [](scope_t *s) { s->num_locals = 4; });
    EXPECT_EQ(opcodes_of(r), (Bytes{0x25, 0x03, 0x27, 0x03}));
}

// Signed jump forward over n filler bytes: POP_JUMP_IF_TRUE's operand.
TEST_F(EmitTest, SignedJumpsUseOneByteForMinus64To63) {
    // Offsets count from the end of the jump instruction, so a backward offset includes the jump's
    // own size. With 61 filler bytes it is -(61 + 1 + 2) = -64, which fits one byte. With 62 the
    // short form would need -65, so the jump grows to three bytes and the offset becomes -(62 + 1
    // + 3) = -66.
    struct Case {
        bool backward;
        size_t fill;
        ptrdiff_t offset;
        size_t operand_bytes;
    } cases[] = {
        {false, 63, 63, 1},
        {false, 64, 64, 2},
        {false, 2, 2, 1},
        // Backward: offset = -(fill + 1 (LOAD_CONST_TRUE) + jump size).
        {true, 61, -64, 1},
        {true, 62, -66, 2},
        {true, 2, -5, 1},
    };
    for (const Case &c : cases) {
        EmitResult r = run_emitter(
            [&](emit_t *e) {
                if (c.backward) {
                    vl_emit_bc_label_assign(e, 0);
                    filler(e, c.fill);
                    vl_emit_bc_load_const_tok(e, VL_TOKEN_KW_TRUE);
                    vl_emit_bc_pop_jump_if(e, true, 0);
                } else {
                    vl_emit_bc_load_const_tok(e, VL_TOKEN_KW_TRUE);
                    vl_emit_bc_pop_jump_if(e, true, 0);
                    filler(e, c.fill);
                    vl_emit_bc_label_assign(e, 0);
                }
                // Gives the forward label a real instruction to land on and lets both shapes end
                // in the same return.
                vl_emit_bc_load_const_tok(e, VL_TOKEN_KW_NONE);
                vl_emit_bc_return_value(e);
            },
            1);
        ASSERT_EQ(r.error, VL_EMIT_OK);
        Bytes code = opcodes_of(r);
        // LOAD_CONST_TRUE takes one byte, so the jump is at index 1, or one byte past the filler
        // when the label comes first.
        size_t jump_at = c.backward ? c.fill + 1 : 1;
        ASSERT_EQ(code[jump_at], VL_BC_POP_JUMP_IF_TRUE);
        vl_bc_insn_t insn;
        vl_bc_decode_insn(&code[jump_at], &insn);
        EXPECT_EQ(insn.size, 1 + c.operand_bytes) << c.fill << " backward " << c.backward;
        EXPECT_EQ(insn.offset, c.offset) << c.fill << " backward " << c.backward;
        size_t label_at = c.backward ? 0 : jump_at + insn.size + c.fill;
        EXPECT_EQ(insn.target, &code[label_at]);
        if (c.operand_bytes == 1) {
            // The short form stores the offset with a bias of 0x40, which keeps the top bit clear:
            // -64 becomes 0x00 and 63 becomes 0x7f.
            EXPECT_EQ(code[jump_at + 1], uint8_t(c.offset + 0x40));
        } else {
            // The long form uses a bias of 0x4000 and stores the low seven bits first, with the
            // top bit set to mark the second byte. Offset 64 gives 0x4040, stored as 0xc0 0x80.
            uint16_t v = uint16_t(c.offset + 0x4000);
            EXPECT_EQ(code[jump_at + 1], uint8_t(0x80 | (v & 0x7f)));
            EXPECT_EQ(code[jump_at + 2], uint8_t(v >> 7));
        }
    }
}

TEST_F(EmitTest, UnsignedJumpsUseOneByteFor0To127) {
    for (size_t fill : {2u, 127u, 128u, 200u}) {
        EmitResult r = run_emitter(
            [&](emit_t *e) {
                vl_emit_bc_load_const_tok(e, VL_TOKEN_KW_TRUE);
                // The taken jump keeps the tested value, while falling through pops it. The None
                // loaded after the filler means that both paths reach the label with one value for
                // the return.
                vl_emit_bc_jump_if_or_pop(e, true, 0);
                filler(e, fill);
                vl_emit_bc_load_const_tok(e, VL_TOKEN_KW_NONE);
                vl_emit_bc_label_assign(e, 0);
                vl_emit_bc_return_value(e);
            },
            1);
        ASSERT_EQ(r.error, VL_EMIT_OK);
        Bytes code = opcodes_of(r);
        vl_bc_insn_t insn;
        vl_bc_decode_insn(&code[1], &insn);
        ASSERT_EQ(insn.opcode, VL_BC_JUMP_IF_TRUE_OR_POP);
        // The jump passes over the filler and the one-byte LOAD_CONST_NONE. A filler of 2 gives
        // offset 3 in one byte, while 127 gives 128, the first offset that needs two.
        size_t expect_offset = fill + 1;
        EXPECT_EQ(size_t(insn.offset), expect_offset) << fill;
        EXPECT_EQ(insn.size, expect_offset <= 127 ? 2u : 3u) << fill;
        EXPECT_EQ(insn.target, &code[code.size() - 1]); // the RETURN_VALUE
    }
}

TEST_F(EmitTest, UnwindJumpOffsetCountsFromAfterItsCountByte) {
    EmitResult r = run_emitter(
        [&](emit_t *e) {
            vl_emit_bc_label_assign(e, 0);
            filler(e, 4);
            // The label argument also carries the flag for leaving a for loop. The last argument
            // is the number of exception blocks to unwind.
            vl_emit_bc_unwind_jump(e, 0 | VL_EMIT_BREAK_FROM_FOR, 2);
            vl_emit_bc_label_assign(e, 1);
            vl_emit_bc_load_const_tok(e, VL_TOKEN_KW_NONE);
            vl_emit_bc_return_value(e);
        },
        2);
    Bytes code = opcodes_of(r);
    vl_bc_insn_t insn;
    vl_bc_decode_insn(&code[4], &insn);
    ASSERT_EQ(insn.opcode, VL_BC_UNWIND_JUMP);
    EXPECT_EQ(insn.size, 3u);
    // The flag is the top bit of the count byte and the block count is below it: 0x80 | 2.
    EXPECT_EQ(insn.extra, 0x82);
    // The instruction starts at 4 and is three bytes long, so its end is 7 and the way back to
    // label 0 is -7.
    EXPECT_EQ(insn.offset, -7);
    EXPECT_EQ(insn.target, &code[0]);
    // With no exception blocks to leave it is a plain jump after four pops.
    r = run_emitter(
        [&](emit_t *e) {
            for (int i = 0; i < 4; i++) {
                vl_emit_bc_load_null(e);
            }
            vl_emit_bc_unwind_jump(e, 0 | VL_EMIT_BREAK_FROM_FOR, 0);
            // Lowers the tracked depth by the four nulls without emitting anything: the expected
            // bytes hold just the four 0x59 pops before the jump 0x42 0x40, whose biased operand
            // means offset 0.
            vl_emit_bc_adjust_stack_size(e, -4);
            vl_emit_bc_label_assign(e, 0);
            vl_emit_bc_load_const_tok(e, VL_TOKEN_KW_NONE);
            vl_emit_bc_return_value(e);
        },
        1);
    EXPECT_EQ(opcodes_of(r), (Bytes{0x53, 0x53, 0x53, 0x53, 0x59, 0x59, 0x59, 0x59, 0x42, 0x40, 0x51, 0x63}));
}

// Jumps over jumps near the boundaries: every operand must land on its label, whatever
// order the encodings settle in.
TEST_F(EmitTest, NestedJumpsNearBoundariesSettleOnExactTargets) {
    // The count must stay at or below 48, because each marker has to fit the one-byte integer form
    // that the check below reads.
    const size_t n = 24;
    EmitResult r = run_emitter(
        [&](emit_t *e) {
            // Forward jumps i -> label i, each over the following jumps plus a filler.
            for (size_t i = 0; i < n; i++) {
                // Labels are placed in reverse order, so jump 23 is the innermost and jump 0 spans
                // all the others. Jump 23 covers its 4 filler bytes. Jump 22 covers 3 + 1 + 2 + 4
                // + 2 = 12: its filler, the next load and jump, that jump's filler and marker 23.
                // When an inner jump grows, every jump around it gets longer too, which can push
                // one of those past 63.
                vl_emit_bc_load_const_tok(e, VL_TOKEN_KW_TRUE);
                vl_emit_bc_pop_jump_if(e, true, unsigned(i));
                filler(e, 2 + (i % 3));
            }
            for (size_t i = n; i-- > 0;) {
                vl_emit_bc_label_assign(e, unsigned(i));
                // A marker: the label's number as a small int.
                vl_emit_bc_load_const_small_int(e, vl_int_t(i));
                vl_emit_bc_pop_top(e);
            }
            vl_emit_bc_load_const_tok(e, VL_TOKEN_KW_NONE);
            vl_emit_bc_return_value(e);
        },
        n);
    ASSERT_EQ(r.error, VL_EMIT_OK);
    Bytes code = opcodes_of(r);
    size_t found = 0;
    bool saw_short = false;
    bool saw_long = false;
    // Walks the code by decoded size, so one wrong size would throw off everything after it. The
    // jumps are met in the order they were emitted, which makes found the label number as well.
    for (size_t off = 0; off < code.size();) {
        vl_bc_insn_t insn;
        vl_bc_decode_insn(&code[off], &insn);
        if (insn.opcode == VL_BC_POP_JUMP_IF_TRUE) {
            // The target is the marker of this jump's label.
            const uint8_t *t = insn.target;
            // The target has to lie inside the code before the marker there can be read.
            ASSERT_GE(t, code.data());
            ASSERT_LT(t, code.data() + code.size());
            // Marker i is the one-byte load of the integer i, and 16 is added because that range
            // of opcodes starts at -16.
            EXPECT_EQ(*t, uint8_t(VL_BC_LOAD_CONST_SMALL_INT_MULTI + 16 + found)) << found;
            (insn.size == 2 ? saw_short : saw_long) = true;
            found++;
        }
        off += insn.size;
    }
    EXPECT_EQ(found, n);
    // Seeing both sizes shows that the layout really crossed the boundary and that the target
    // checks covered both forms.
    EXPECT_TRUE(saw_short);
    EXPECT_TRUE(saw_long);
}

TEST_F(EmitTest, JumpBeyondFifteenBitsIsBytecodeOverflow) {
    EmitResult r = run_emitter(
        [&](emit_t *e) {
            vl_emit_bc_load_const_tok(e, VL_TOKEN_KW_TRUE);
            vl_emit_bc_pop_jump_if(e, true, 0);
            filler(e, 0x4000); // beyond +0x3fff, the signed two-byte form's reach
            vl_emit_bc_label_assign(e, 0);
            vl_emit_bc_load_const_tok(e, VL_TOKEN_KW_NONE);
            vl_emit_bc_return_value(e);
        },
        1);
    EXPECT_EQ(r.error, VL_EMIT_ERR_BYTECODE_OVERFLOW);
    r = run_emitter(
        [&](emit_t *e) {
            vl_emit_bc_load_const_tok(e, VL_TOKEN_KW_TRUE);
            vl_emit_bc_pop_jump_if(e, true, 0);
            // One byte less is the largest offset that fits: 0x3fff + 0x4000 = 0x7fff uses all
            // fifteen bits.
            filler(e, 0x3fff);
            vl_emit_bc_label_assign(e, 0);
            vl_emit_bc_load_const_tok(e, VL_TOKEN_KW_NONE);
            vl_emit_bc_return_value(e);
        },
        1);
    EXPECT_EQ(r.error, VL_EMIT_OK);
}

// ---- Signature and prelude -------------------------------------------------------------------

TEST_F(EmitTest, SignatureRoundTripsAndHasItsFixedBytes) {
    // The first byte holds four bits of S in bits 3 to 6, one bit of the exception depth in bit 2
    // and two bits of the positional count. Two locals and two arguments give 0x10 | 2 = 0x12.
    // Higher bits go into later bytes: with S = 5 and five arguments, the first byte is 0x80 |
    // 0x28 | 1 = 0xa9, and the argument count's remaining 1 is bit 2 of the second, 0x04.
    struct Case {
        uint16_t num_locals; // n_state = num_locals + 1 (the emitted None)
        uint16_t exc;
        uint16_t flags;
        uint16_t pos, kwonly, defaults;
        Bytes expect; // empty: only the round trip is checked
    } cases[] = {
        // S = n_state - 1 = num_locals.
        {0, 0, 0, 0, 0, 0, {0x00}},
        {2, 0, 0, 2, 0, 0, {0x12}},
        {15, 1, 0, 3, 0, 0, {0x7f}},
        {16, 0, 0, 0, 0, 0, {0x80, 0x10}},
        {5, 0, 0, 5, 0, 0, {0xa9, 0x04}},
        {3, 0, VL_SCOPE_FLAG_GENERATOR, 1, 0, 0, {0x99, 0x40}},
        {4, 0, VL_SCOPE_FLAG_VARARGS | VL_SCOPE_FLAG_VARKEYWORDS, 2, 1, 1, {0xa2, 0x89, 0xc0, 0x40}},
        {3, 2, 0, 1, 0, 0, {0x99, 0x02}},
        {300, 7, VL_SCOPE_FLAG_ALL_SIG, 40, 9, 33, {}},
        {60000, 300, VL_SCOPE_FLAG_ASYNC, 255, 255, 200, {}},
    };
    for (const Case &c : cases) {
        EmitResult r = run_emitter(
            [&](emit_t *e) {
                vl_emit_bc_load_const_tok(e, VL_TOKEN_KW_NONE);
                vl_emit_bc_return_value(e);
            },
            0,
            [&](scope_t *s) {
                s->num_locals = c.num_locals;
                s->exc_stack_size = c.exc;
                s->scope_flags = c.flags;
                s->num_pos_args = c.pos;
                s->num_kwonly_args = c.kwonly;
                s->num_def_pos_args = c.defaults;
            });
        ASSERT_EQ(r.error, VL_EMIT_OK);
        const vl_bytecode_sig_t &sig = r.prelude.sig;
        // The body pushes a single None, so the deepest stack is one slot above the locals.
        EXPECT_EQ(sig.n_state, size_t(c.num_locals) + 1);
        EXPECT_EQ(sig.n_exc_stack, c.exc);
        // Only the flags within VL_SCOPE_FLAG_ALL_SIG have a place in the signature, so the
        // expected value is masked in the same way.
        EXPECT_EQ(sig.scope_flags, c.flags & VL_SCOPE_FLAG_ALL_SIG);
        EXPECT_EQ(sig.n_pos_args, c.pos);
        EXPECT_EQ(sig.n_kwonly_args, c.kwonly);
        EXPECT_EQ(sig.n_def_pos_args, c.defaults);
        if (!c.expect.empty()) {
            EXPECT_EQ(Bytes(r.code.begin(), r.code.begin() + long(c.expect.size())), c.expect) << c.num_locals;
            // The prelude size follows directly.
            vl_bytecode_sig_t sig2;
            const uint8_t *after = vl_bc_decode_sig(r.code.data(), &sig2);
            // Decoding must stop right after the expected bytes. The prelude size is read from
            // there, so one byte too many or too few would shift everything behind it.
            EXPECT_EQ(size_t(after - r.code.data()), c.expect.size());
        }
    }
}

// The signature stores the state count less one, so a count of zero has no encoding, and the
// smallest function gets one slot, stored as S = 0.
TEST_F(EmitTest, AFunctionWithNothingOnTheStackStillHasOneStateSlot) {
    // No instructions at all: the deepest stack is 0 and there are no locals.
    EmitResult r = run_emitter([](emit_t *) {}, 0);
    ASSERT_EQ(r.error, VL_EMIT_OK);
    EXPECT_EQ(r.prelude.sig.n_state, 1u);
    EXPECT_EQ(r.code[0], 0x00);
}

TEST_F(EmitTest, PreludeHoldsNameParameterNamesAndCells) {
    EmitResult r = run_emitter(
        [](emit_t *e) {
            vl_emit_bc_load_const_tok(e, VL_TOKEN_KW_NONE);
            vl_emit_bc_return_value(e);
        },
        0,
        [](scope_t *s) {
            s->simple_name = VL_QSTR_f;
            // Two positional and one keyword-only argument make slots 0 to 2 the argument slots,
            // each with an entry in the name list, whether or not a parameter is recorded for it.
            s->num_pos_args = 2;
            s->num_kwonly_args = 1;
            s->num_locals = 4;
            // Slot 0: a (param), 1: unnamed (a free variable), 2: k (param), 3: c (cell).
            id_info_t *a = scope_find_or_add_id(s, VL_QSTR_a, ID_INFO_KIND_LOCAL);
            a->flags = ID_FLAG_IS_PARAM;
            a->local_num = 0;
            id_info_t *fv = scope_find_or_add_id(s, VL_QSTR_x, ID_INFO_KIND_FREE);
            fv->local_num = 1;
            // A parameter that is also a cell has to appear twice in the prelude: by name among
            // the arguments and by slot among the cells.
            id_info_t *k = scope_find_or_add_id(s, VL_QSTR_key, ID_INFO_KIND_CELL);
            k->flags = ID_FLAG_IS_PARAM;
            k->local_num = 2;
            id_info_t *c = scope_find_or_add_id(s, VL_QSTR_c, ID_INFO_KIND_CELL);
            c->local_num = 3;
        });
    ASSERT_EQ(r.error, VL_EMIT_OK);
    // The module table: 0 the file, then first uses.
    const uint8_t *an = r.prelude.arg_names;
    size_t idx_a = vl_decode_uint(&an);
    // Slot 1 belongs to a free variable and not to a parameter, so a placeholder name takes its
    // entry and keeps the later names lined up with their slots.
    size_t idx_star = vl_decode_uint(&an);
    size_t idx_k = vl_decode_uint(&an);
    EXPECT_EQ(r.prelude.block_name_idx, 1u); // f
    EXPECT_EQ(idx_a, 2u);
    EXPECT_EQ(idx_star, 3u);
    EXPECT_EQ(idx_k, 4u);
    // The name list has no terminator. Reading one entry for each argument must end exactly where
    // the line table begins.
    EXPECT_EQ(an, r.prelude.line_info);
    // The cells are listed by slot number: 2 for the cell parameter and 3 for the cell local. The
    // free variable in slot 1 is not among them.
    EXPECT_EQ(r.prelude.n_cell, 2u);
    EXPECT_EQ(r.prelude.cells[0], 2);
    EXPECT_EQ(r.prelude.cells[1], 3);
    EXPECT_EQ(r.prelude.opcodes[0], VL_BC_LOAD_CONST_NONE);
}

// ---- Line table --------------------------------------------------------------------------------

TEST_F(EmitTest, LineTableFormsAndLookup) {
    // A one-byte entry holds up to 31 bytes in its low five bits and up to 3 lines above them: 5
    // bytes and 3 lines give 0x60 | 5 = 0x65. A two-byte entry has the top bit set, three high
    // line bits, four bits for the bytes and then the low eight line bits, so 2000 = 0x7d0 becomes
    // 0xf0 0xd0. Larger steps are split: 3000 is 2047 + 953, and 40 bytes are 31 + 9.
    struct Case {
        size_t bytes; // bytecode bytes before the new line (>= 2, or 0)
        size_t lines; // lines advanced
        Bytes table;
    } cases[] = {
        {5, 3, {0x65}},
        {3, 7, {0x83, 0x07}},
        {0, 2000, {0xf0, 0xd0}},
        {0, 3000, {0xf0, 0xff, 0xb0, 0xb9}},
        {40, 1, {0x1f, 0x29}},
        {16, 7, {0x70, 0x60, 0x20}},
        {0, 6, {0x60, 0x60}},
        {2, 0, {}}, // an earlier or equal line adds nothing
    };
    for (const Case &c : cases) {
        EmitResult r = run_emitter(
            [&](emit_t *e) {
                if (c.bytes > 0) {
                    filler(e, c.bytes);
                }
                // Line counting starts at 1, so advancing by c.lines means setting the line to 1 +
                // c.lines.
                vl_emit_bc_set_source_line(e, 1 + c.lines);
                vl_emit_bc_load_const_tok(e, VL_TOKEN_KW_NONE);
                vl_emit_bc_return_value(e);
            },
            0);
        ASSERT_EQ(r.error, VL_EMIT_OK);
        Bytes table(r.prelude.line_info, r.prelude.line_info_top);
        EXPECT_EQ(table, c.table) << c.bytes << "/" << c.lines;
        // The instructions before the step are on line 1, the rest on the new line.
        if (c.bytes > 0) {
            EXPECT_EQ(vl_bytecode_get_source_line(r.prelude.line_info, r.prelude.line_info_top, c.bytes - 1), 1u);
        }
        // The step takes effect at offset c.bytes itself, so the first instruction emitted after
        // the change already reports the new line.
        EXPECT_EQ(vl_bytecode_get_source_line(r.prelude.line_info, r.prelude.line_info_top, c.bytes), 1 + c.lines);
        EXPECT_EQ(vl_bytecode_get_source_line(r.prelude.line_info, r.prelude.line_info_top, c.bytes + 1), 1 + c.lines);
    }
}

TEST_F(EmitTest, LinesOnlyMoveForward) {
    EmitResult r = run_emitter(
        [&](emit_t *e) {
            vl_emit_bc_set_source_line(e, 5);
            filler(e, 2);
            vl_emit_bc_set_source_line(e, 3); // ignored
            filler(e, 2);
            vl_emit_bc_set_source_line(e, 9);
            vl_emit_bc_load_const_tok(e, VL_TOKEN_KW_NONE);
            vl_emit_bc_return_value(e);
        },
        0);
    const uint8_t *li = r.prelude.line_info;
    const uint8_t *top = r.prelude.line_info_top;
    EXPECT_EQ(vl_bytecode_get_source_line(li, top, 0), 5u);
    EXPECT_EQ(vl_bytecode_get_source_line(li, top, 3), 5u);
    EXPECT_EQ(vl_bytecode_get_source_line(li, top, 4), 9u);
}

// ---- Module tables ------------------------------------------------------------------------------

TEST_F(EmitTest, StringTableStartsWithTheFileAndKeepsFirstUseOrder) {
    vl_emit_common_t common;
    vl_emit_common_init(&common, VL_QSTR__lt_stdin_gt_);
    // Index 0 is taken by the file name when the table is set up, so the first new string gets 1.
    // Asking again for a known string returns its old index and adds nothing.
    EXPECT_EQ(vl_emit_common_use_qstr(&common, VL_QSTR_print), 1u);
    EXPECT_EQ(vl_emit_common_use_qstr(&common, VL_QSTR_x), 2u);
    EXPECT_EQ(vl_emit_common_use_qstr(&common, VL_QSTR_print), 1u);
    EXPECT_EQ(vl_emit_common_use_qstr(&common, VL_QSTR__lt_stdin_gt_), 0u);
    // Many names: the table grows and every index stays.
    for (qstr q = 300; q < 900; q++) {
        // Three entries exist already (the file, print and x), so string 300 gets index 3. This
        // holds only while those three lie outside the range 300 to 899.
        EXPECT_EQ(vl_emit_common_use_qstr(&common, q), size_t(q - 300 + 3));
    }
    for (qstr q = 300; q < 900; q++) {
        // The second round must find every name again without adding one. The list is read
        // directly as well, to show that growth kept its contents in order.
        ASSERT_EQ(vl_emit_common_use_qstr(&common, q), size_t(q - 300 + 3));
        ASSERT_EQ(common.qstr_list[q - 300 + 3], q);
    }
    EXPECT_EQ(common.qstr_list[0], VL_QSTR__lt_stdin_gt_);
}

TEST_F(EmitTest, ConstantsAreSharedOnlyWhenStrictlyEqual) {
    vl_emit_common_t common;
    vl_emit_common_init(&common, VL_QSTR__lt_stdin_gt_);
    nlr_buf_t nlr;
    // Creating objects may raise. nlr_push returns 0 when it sets up the buffer, and a raise comes
    // back here with another value and goes to the else branch. The checks inside are EXPECT and
    // not ASSERT, because a failing ASSERT returns from the test and would skip nlr_pop.
    if (nlr_push(&nlr) == 0) {
        vl_obj_t f15a = vl_obj_new_float(1.5f);
        vl_obj_t f15b = vl_obj_new_float(1.5f);
        size_t i15 = vl_emit_common_use_const_obj(&common, f15a);
        EXPECT_EQ(vl_emit_common_use_const_obj(&common, f15b), i15);
        size_t iz = vl_emit_common_use_const_obj(&common, vl_obj_new_float(0.0f));
        size_t inz = vl_emit_common_use_const_obj(&common, vl_obj_new_float(-0.0f));
        // The two zeros compare equal as numbers, but sharing one entry would lose the sign of
        // whichever came second.
        EXPECT_NE(iz, inz);
        EXPECT_EQ(vl_emit_common_use_const_obj(&common, vl_obj_new_float(-0.0f)), inz);
        // NaN is equal to nothing.
        size_t inan = vl_emit_common_use_const_obj(&common, vl_obj_new_float(__builtin_nanf("")));
        EXPECT_NE(vl_emit_common_use_const_obj(&common, vl_obj_new_float(__builtin_nanf(""))), inan);

        const char *text = "a string of more than ten bytes";
        // Two separate objects with the same text must share an entry, so the match is by content
        // and not by address. The bytes object has the same content but a different type, so it
        // needs an entry of its own.
        vl_obj_t s1 = vl_obj_new_str_copy(&vl_type_str, reinterpret_cast<const uint8_t *>(text), strlen(text));
        vl_obj_t s2 = vl_obj_new_str_copy(&vl_type_str, reinterpret_cast<const uint8_t *>(text), strlen(text));
        vl_obj_t b1 = vl_obj_new_str_copy(&vl_type_bytes, reinterpret_cast<const uint8_t *>(text), strlen(text));
        size_t is = vl_emit_common_use_const_obj(&common, s1);
        EXPECT_EQ(vl_emit_common_use_const_obj(&common, s2), is);
        EXPECT_NE(vl_emit_common_use_const_obj(&common, b1), is);

        // The strict comparison has to reach into tuples: equal items share an entry, while a zero
        // of the other sign in second place makes a new one.
        vl_obj_t t1_items[] = {vl_obj_new_small_int(1), vl_obj_new_float(0.0f)};
        vl_obj_t t2_items[] = {vl_obj_new_small_int(1), vl_obj_new_float(0.0f)};
        vl_obj_t t3_items[] = {vl_obj_new_small_int(1), vl_obj_new_float(-0.0f)};
        vl_obj_t t4_items[] = {vl_obj_new_small_int(1), vl_const_true};
        vl_obj_t t1 = vl_obj_new_tuple(2, t1_items);
        size_t it = vl_emit_common_use_const_obj(&common, t1);
        EXPECT_EQ(vl_emit_common_use_const_obj(&common, vl_obj_new_tuple(2, t2_items)), it);
        EXPECT_NE(vl_emit_common_use_const_obj(&common, vl_obj_new_tuple(2, t3_items)), it);
        // True == 1 but they are not the same constant.
        vl_obj_t t5_items[] = {vl_obj_new_small_int(1), vl_obj_new_small_int(1)};
        size_t i4 = vl_emit_common_use_const_obj(&common, vl_obj_new_tuple(2, t4_items));
        EXPECT_NE(vl_emit_common_use_const_obj(&common, vl_obj_new_tuple(2, t5_items)), i4);
        // Must run before the function ends, because nlr lives in this stack frame and a later
        // raise would otherwise jump back into a frame that is gone.
        nlr_pop();
    } else {
        FAIL() << "raised";
    }
}

TEST_F(EmitTest, DeleteAttributeIsLoadNullRotateTwoStoreAttribute) {
    EmitResult r = run_emitter(
        [&](emit_t *e) {
            // This null takes the place of the object whose attribute is deleted. The two further
            // down do the same for the container and the index.
            vl_emit_bc_load_null(e);
            vl_emit_bc_attr(e, VL_QSTR_x, VL_EMIT_ATTR_DELETE);
            vl_emit_bc_load_null(e);
            vl_emit_bc_load_null(e);
            vl_emit_bc_subscr(e, VL_EMIT_SUBSCR_DELETE);
        },
        0);
    // x is string index 2 (0 the file, 1 the scope's name).
    EXPECT_EQ(opcodes_of(r), (Bytes{0x53, 0x53, 0x5a, 0x18, 0x02, 0x53, 0x53, 0x53, 0x5b, 0x56}));
}

TEST_F(EmitTest, ClosureOver256CellsCannotBeEmitted) {
    scope_t *child = scope_new(SCOPE_MODULE, VL_PARSE_NODE_NULL, 0);
    // Both runs use child, so it is put in a heap root to stay reachable while they allocate.
    heap_roots[0] = child;
    EmitResult r = run_emitter(
        [&](emit_t *e) {
            // These nulls stand for the cells that the closure takes from the stack, one for each
            // cell in the count.
            for (int i = 0; i < 256; i++) {
                vl_emit_bc_load_null(e);
            }
            vl_emit_bc_make_closure(e, child, 256, 0, 0);
            vl_emit_bc_return_value(e);
        },
        0);
    EXPECT_EQ(r.error, VL_EMIT_ERR_CELL_SLOT);
    r = run_emitter(
        [&](emit_t *e) {
            for (int i = 0; i < 255; i++) {
                vl_emit_bc_load_null(e);
            }
            vl_emit_bc_make_closure(e, child, 255, 0, 0);
            vl_emit_bc_return_value(e);
        },
        0);
    EXPECT_EQ(r.error, VL_EMIT_OK);
    // The last byte is RETURN_VALUE, so the one before it is the count. As a single byte it can
    // hold at most 255, which is why 256 is refused above.
    EXPECT_EQ(r.code[r.code.size() - 2], 0xff); // the cell count byte
}

} // namespace
