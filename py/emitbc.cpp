// The bytecode emitter.
#include <cassert>
#include <cstring>

#include "py/bcformat.h"
#include "py/emit.h"
#include "py/misc.h"
#include "py/objexcept.h"
#include "py/vlstate.h"

// A label number that is never assigned.
inline constexpr size_t LABEL_UNSET = size_t(-1);

// State of one emitter, which replays the compiler's calls over several passes. The stack-size
// pass measures with long jumps and finds the deepest stack, the code-size pass picks jump forms
// and allocates the buffer, and the emit pass writes it, repeating until no size or label moves.
// Offsets of labels and jump ends survive from one pass to the next, because a forward jump can
// only be sized from the previous layout.
struct emit_t {
    uint8_t dummy_data[5]; // written to when only counting
    // The passes compare in order: scope, stack size, code size, emit.
    pass_kind_t pass;
    bool suppress; // dead code after an unconditional transfer: nothing written until a label
    int stack_size;
    vl_emit_common_t *emit_common;
    scope_t *scope;
    // Bytecode offset and source line at the last line entry. The next entry stores the
    // differences from these two.
    size_t last_source_line_offset;
    size_t last_source_line;
    size_t max_num_labels;
    // During a pass, a label not yet reached still holds its offset from the previous pass, which
    // forward jumps rely on.
    size_t *label_offsets;
    size_t code_info_offset;
    // Size measured by the previous pass. It also fixes where the bytecode starts inside
    // code_base, so it must stay constant while an emit pass writes.
    size_t code_info_size;
    size_t bytecode_offset;
    size_t bytecode_size;
    // One buffer holding the code info first and the bytecode right after it. It is null until the
    // code-size pass ends, and again once the glue code has been given the buffer.
    uint8_t *code_base;
    bool overflow; // a jump did not fit the two-byte operand
    // Lengths found by the previous pass. The prelude stores them ahead of the sections they
    // describe, so the current pass cannot know them yet.
    size_t n_info;
    size_t n_cell;

    // Further bookkeeping.
    size_t code_alloc;       // bytes allocated at code_base
    size_t source_info_start; // code_info_offset where the source-info section starts
    size_t max_stack_size;    // deepest stack seen (the scope's field is 16 bits)
    bool labels_changed;      // an emit pass moved a label: jump operands may be stale
    bool out_of_room;         // an emit pass needed more room than allocated
    bool last_emit_was_return_value;
    // First error of the scope. It is kept until a scope or stack-size pass starts.
    vl_emit_error_t error;
    uint8_t emit_passes;      // emit passes run for this scope
    // Where each jump ended in the previous pass, by its order in the code.
    uint32_t *jump_ends;
    // jump_alloc is the capacity of jump_ends, n_jumps the count fixed by the stack-size pass, and
    // jump_ord the number of the next live jump in the current pass.
    size_t jump_alloc;
    size_t n_jumps;
    size_t jump_ord;
};

// ---- Module tables ------------------------------------------------------------------------

namespace {

// Multiplicative hash, reduced by a mask. The mask works only because alloc is a power of two (32,
// then doubled) and not zero.
size_t qstr_map_hash(qstr q, size_t alloc) {
    return (size_t(q) * 2654435761u) & (alloc - 1);
}

// Doubles the table and reinserts the entries, since a slot position depends on the table size. A
// slot packs the id in its upper 16 bits and index + 1 in the lower 16, so zero can mean empty: id
// 300 at index 4 is stored as (300 << 16) | 5.
void qstr_map_grow(vl_emit_qstr_map_t *map) {
    size_t old_alloc = map->alloc;
    uint32_t *old = map->slots;
    map->alloc = old_alloc == 0 ? 32 : vl_size_mul(old_alloc, 2);
    map->slots = m_new_data(uint32_t, map->alloc);
    memset(map->slots, 0, vl_size_mul(sizeof(uint32_t), map->alloc));
    for (size_t i = 0; i < old_alloc; i++) {
        uint32_t e = old[i];
        if (e != 0) {
            size_t h = qstr_map_hash(qstr(e >> 16), map->alloc);
            // Linear probing. The new table is larger than the number of old entries, so an empty
            // slot is found.
            while (map->slots[h] != 0) {
                h = (h + 1) & (map->alloc - 1);
            }
            map->slots[h] = e;
        }
    }
    if (old != nullptr) {
        m_free(old);
    }
}

} // namespace

// Zeroing leaves the tables unallocated, and they are created on first use. The source file must
// be added before any other name to get index 0.
void vl_emit_common_init(vl_emit_common_t *common, qstr source_file) {
    memset(common, 0, sizeof(*common));
    // Entry 0 of the string table is the source file.
    vl_emit_common_use_qstr(common, source_file);
}

// Returns the index of a name in the module's string table, adding the name if it is new. Entries
// are only appended, so an index already written into bytecode stays valid and later passes get
// the same one.
size_t vl_emit_common_use_qstr(vl_emit_common_t *common, qstr qst) {
    vl_emit_qstr_map_t *map = &common->qstr_map;
    // An empty map has no slots, and masking with alloc - 1 would give a meaningless position.
    if (map->alloc != 0) {
        size_t h = qstr_map_hash(qst, map->alloc);
        for (;;) {
            uint32_t e = map->slots[h];
            // An empty slot proves the name absent, because entries are not removed. The load
            // limit further down keeps empty slots available, so the loop ends.
            if (e == 0) {
                break;
            }
            if ((e >> 16) == qst) {
                // Undo the + 1 that keeps index 0 distinct from an empty slot.
                return (e & 0xffff) - 1;
            }
            h = (h + 1) & (map->alloc - 1);
        }
    }
    // New: next index. There are at most 65535 distinct ids, so the index fits.
    size_t idx = common->qstr_list_len;
    if (common->qstr_list_len >= common->qstr_list_alloc) {
        size_t new_alloc = common->qstr_list_alloc == 0 ? 16 : vl_size_mul(common->qstr_list_alloc, 2);
        common->qstr_list = m_renew(qstr, common->qstr_list, common->qstr_list_alloc, new_alloc);
        common->qstr_list_alloc = new_alloc;
    }
    common->qstr_list[common->qstr_list_len++] = qst;
    // Keep the map at most three quarters full. With 32 slots, 24 entries fit and the 25th
    // triggers growth (25 * 4 = 100 > 96). A map of size zero also grows here, before its first
    // insert.
    if ((map->used + 1) * 4 > map->alloc * 3) {
        qstr_map_grow(map);
    }
    // The position is computed afresh, since growing may have changed the mask.
    size_t h = qstr_map_hash(qst, map->alloc);
    while (map->slots[h] != 0) {
        h = (h + 1) & (map->alloc - 1);
    }
    map->slots[h] = (uint32_t(qst) << 16) | uint32_t(idx + 1);
    map->used++;
    return idx;
}

// Equality for sharing constants, stricter than the language's ==. There 1, 1.0 and True compare
// equal, but merging them would change the type a program sees, so types must match too, at each
// level of a tuple.
bool vl_emit_const_obj_strict_equal(vl_obj_t a, vl_obj_t b) {
    if (vl_obj_is_float(a) || vl_obj_is_float(b)) {
        // Same 30-bit value, sign included; NaN is never equal.
        return a == b && a != VL_FLOAT_NAN_HANDLE;
    }
    // The same handle means the same object or the same immediate value, so no contents need
    // comparing.
    if (a == b) {
        return true;
    }
    if (!vl_obj_is_obj(a) || !vl_obj_is_obj(b) || a == VL_OBJ_NULL || b == VL_OBJ_NULL) {
        // Different immediates (small ints, interned strings, None/True/False).
        return false;
    }
    const vl_obj_type_t *ta = vl_obj_get_type(a);
    // This keeps apart values such as a str and a bytes object with the same contents.
    if (ta != vl_obj_get_type(b)) {
        return false;
    }
    if (ta == &vl_type_tuple) {
        const vl_obj_tuple_t *x = vl_obj_to_ptr<vl_obj_tuple_t>(a);
        const vl_obj_tuple_t *y = vl_obj_to_ptr<vl_obj_tuple_t>(b);
        if (x->len != y->len) {
            return false;
        }
        // Elements go through the strict test as well, so (1, 0.0) and (1, -0.0) stay separate
        // entries. Two empty tuples match.
        for (size_t i = 0; i < x->len; i++) {
            if (!vl_emit_const_obj_strict_equal(x->items[i], y->items[i])) {
                return false;
            }
        }
        return true;
    }
    if (ta == &vl_type_str || ta == &vl_type_bytes) {
        size_t la, lb;
        const char *da = vl_obj_str_get_data(a, &la);
        const char *db = vl_obj_str_get_data(b, &lb);
        // Lengths are compared first, so memcmp stays inside both buffers, and embedded zero bytes
        // count as data.
        return la == lb && memcmp(da, db, la) == 0;
    }
    if (ta == &vl_type_float) {
        // Boxed floats (not used on this board, where floats are immediates).
        vl_float_t fa = vl_obj_get_float(a);
        vl_float_t fb = vl_obj_get_float(b);
        // 0.0 == -0.0 holds for floats, so the sign bit is compared separately.
        return fa == fb && __builtin_signbit(fa) == __builtin_signbit(fb);
    }
    // The types are known to be equal here, so ordinary value equality cannot merge across types.
    return vl_obj_equal(a, b);
}

// Linear search for a strictly equal constant, else append. The returned index is the operand
// written into bytecode, so existing entries must not be reordered.
size_t vl_emit_common_use_const_obj(vl_emit_common_t *common, vl_obj_t obj) {
    for (size_t i = 0; i < common->const_obj_len; i++) {
        if (vl_emit_const_obj_strict_equal(common->const_obj_list[i], obj)) {
            return i;
        }
    }
    if (common->const_obj_len >= common->const_obj_alloc) {
        size_t new_alloc = common->const_obj_alloc == 0 ? 8 : vl_size_mul(common->const_obj_alloc, 2);
        common->const_obj_list = m_renew(vl_obj_t, common->const_obj_list, common->const_obj_alloc, new_alloc);
        common->const_obj_alloc = new_alloc;
    }
    common->const_obj_list[common->const_obj_len] = obj;
    return common->const_obj_len++;
}

// ---- Emitter life cycle -------------------------------------------------------------------

emit_t *emit_bc_new(vl_emit_common_t *emit_common) {
    // Zeroed memory matters: emit_bc_free tests jump_ends and label_offsets for null, and either
    // may never be allocated.
    emit_t *emit = m_new0(emit_t, 1);
    emit->emit_common = emit_common;
    return emit;
}

// Must run before the stack-size pass, which fills the array with LABEL_UNSET. Labels are valid
// from 0 to max_num_labels - 1. A count of zero still allocates one element.
void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels) {
    emit->max_num_labels = max_num_labels;
    emit->label_offsets = m_new_data(size_t, max_num_labels == 0 ? 1 : max_num_labels);
}

void emit_bc_free(emit_t *emit) {
    if (emit->jump_ends != nullptr) {
        m_free(emit->jump_ends);
    }
    if (emit->label_offsets != nullptr) {
        m_free(emit->label_offsets);
    }
    m_del_obj(emit_t, emit);
}

// ---- Writing ---------------------------------------------------------------------------

namespace {

// The first error wins, because later ones are often consequences of it. Emission carries on, and
// vl_emit_bc_end_pass reports the error.
void emit_set_error(emit_t *emit, vl_emit_error_t err) {
    if (emit->error == VL_EMIT_OK) {
        emit->error = err;
    }
}

// Room for n bytes of code info.
uint8_t *emit_get_cur_to_write_code_info(emit_t *emit, size_t n) {
    // Callers write up to n bytes through the returned pointer, and in a counting pass that
    // pointer is the small dummy buffer.
    assert(n <= sizeof(emit->dummy_data));
    if (emit->pass < VL_PASS_EMIT) {
        emit->code_info_offset += n;
        return emit->dummy_data;
    }
    size_t off = emit->code_info_offset;
    // The offset advances even when the bytes do not fit, so the end of the pass knows the full
    // size needed.
    emit->code_info_offset += n;
    if (off + n > emit->code_info_size) {
        // Larger than in the previous pass: count only; the pass runs again.
        emit->out_of_room = true;
        return emit->dummy_data;
    }
    return emit->code_base + off;
}

// Adapter giving the code-info writer the callback signature that vl_encode_uint expects, with the
// emitter passed as env.
uint8_t *emit_code_info_alloc(void *env, size_t n) {
    return emit_get_cur_to_write_code_info(static_cast<emit_t *>(env), n);
}

void emit_write_code_info_byte(emit_t *emit, uint8_t val) {
    *emit_get_cur_to_write_code_info(emit, 1) = val;
}

void emit_write_code_info_uint(emit_t *emit, size_t val) {
    vl_encode_uint(emit, emit_code_info_alloc, val);
}

// What is written is the index into the module's string table, not the id itself.
void emit_write_code_info_qstr(emit_t *emit, qstr qst) {
    emit_write_code_info_uint(emit, vl_emit_common_use_qstr(emit->emit_common, qst));
}

// Appends line-table entries that advance by the given bytes and lines, splitting them when one
// entry cannot hold both. 3 bytes and 2 lines give the single byte 0x43. 40 bytes and 1 line give
// 0x1f (31 bytes, no lines) and then 0x29 (9 bytes, 1 line). Zero for both writes nothing.
void emit_write_code_info_bytes_lines(emit_t *emit, size_t bytes_to_skip, size_t lines_to_skip) {
    while (bytes_to_skip > 0 || lines_to_skip > 0) {
        size_t b, l;
        // Two short entries cover up to 6 lines in the same two bytes as a long entry, so the long
        // form pays off only above that. It also has just 4 bits for bytes, so larger byte skips
        // start with short entries.
        if (lines_to_skip <= 6 || bytes_to_skip > 0xf) {
            // 0LLBBBBB; bytes before lines.
            b = bytes_to_skip < 0x1f ? bytes_to_skip : 0x1f;
            // While bytes remain, no lines are consumed. The line must change at the final offset,
            // not part of the way there.
            if (b < bytes_to_skip) {
                l = 0;
            } else {
                l = lines_to_skip < 0x3 ? lines_to_skip : 0x3;
            }
            *emit_get_cur_to_write_code_info(emit, 1) = uint8_t(b | (l << 5));
        } else {
            // 1LLLBBBB LLLLLLLL
            b = bytes_to_skip < 0xf ? bytes_to_skip : 0xf;
            l = lines_to_skip < 0x7ff ? lines_to_skip : 0x7ff;
            uint8_t *c = emit_get_cur_to_write_code_info(emit, 2);
            // Bits 8 to 10 of the line count move to bits 4 to 6 of the first byte. For 5 bytes
            // and 300 lines (0x12c) the entry is 0x95 0x2c.
            c[0] = uint8_t(0x80 | b | ((l >> 4) & 0x70));
            c[1] = uint8_t(l);
        }
        bytes_to_skip -= b;
        lines_to_skip -= l;
    }
}

// Room for n bytes of bytecode.
uint8_t *emit_get_cur_to_write_bytecode(emit_t *emit, size_t n) {
    assert(n <= sizeof(emit->dummy_data));
    // Dead code neither writes nor advances the offset, so it takes no space in any pass.
    if (emit->suppress) {
        return emit->dummy_data;
    }
    if (emit->pass < VL_PASS_EMIT) {
        emit->bytecode_offset += n;
        return emit->dummy_data;
    }
    size_t off = emit->bytecode_offset;
    emit->bytecode_offset += n;
    // The code info sits in front of the bytecode, so its size counts towards the limit. The
    // offset has already advanced, which lets the end of the pass compute the size to allocate.
    if (emit->code_info_size + off + n > emit->code_alloc) {
        emit->out_of_room = true;
        return emit->dummy_data;
    }
    return emit->code_base + emit->code_info_size + off;
}

void emit_write_bytecode_raw_byte(emit_t *emit, uint8_t b1) {
    *emit_get_cur_to_write_bytecode(emit, 1) = b1;
}

// The stack effect is applied even when the byte itself is suppressed, so the depth stays right
// for code that becomes live at a later label.
void emit_write_bytecode_byte(emit_t *emit, int stack_adj, uint8_t b1) {
    vl_emit_bc_adjust_stack_size(emit, stack_adj);
    *emit_get_cur_to_write_bytecode(emit, 1) = b1;
}

// Opcode, then a uint operand (at most 5 bytes for the operands the compiler writes).
void emit_write_bytecode_byte_uint(emit_t *emit, int stack_adj, uint8_t b, size_t val) {
    emit_write_bytecode_byte(emit, stack_adj, b);
    uint8_t buf[VL_ENCODE_UINT_MAX_BYTES];
    size_t n = vl_encode_uint_to_buf(buf, val);
    if (n > sizeof(emit->dummy_data)) {
        // Operands are indices and counts below 2^35; anything larger is a fault.
        emit_set_error(emit, VL_EMIT_ERR_INTERNAL);
        return;
    }
    // Opcode and operand are requested separately, so each request stays within the dummy buffer.
    memcpy(emit_get_cur_to_write_bytecode(emit, n), buf, n);
}

void emit_write_bytecode_byte_sint(emit_t *emit, int stack_adj, uint8_t b, vl_int_t num) {
    emit_write_bytecode_byte(emit, stack_adj, b);
    uint8_t buf[VL_ENCODE_UINT_MAX_BYTES + 1];
    size_t n = vl_encode_sint_to_buf(buf, num);
    // A 32-bit value takes at most 5 groups.
    memcpy(emit_get_cur_to_write_bytecode(emit, n), buf, n);
}

// The name is looked up before the suppression test, so a name used only in dead code still gets a
// table entry.
void emit_write_bytecode_byte_qstr(emit_t *emit, int stack_adj, uint8_t b, qstr qst) {
    emit_write_bytecode_byte_uint(emit, stack_adj, b, vl_emit_common_use_qstr(emit->emit_common, qst));
}

void emit_write_bytecode_byte_obj(emit_t *emit, int stack_adj, uint8_t b, vl_obj_t obj) {
    emit_write_bytecode_byte_uint(emit, stack_adj, b, vl_emit_common_use_const_obj(emit->emit_common, obj));
}

// Writes an opcode whose operand is a child's index. Indices are handed out in order of appearance
// and restart with each pass, so a child keeps its index as long as the passes visit the children
// in the same order.
void emit_write_bytecode_byte_child(emit_t *emit, int stack_adj, uint8_t b, vl_raw_code_t *rc) {
    vl_emit_common_t *common = emit->emit_common;
    if (common->ct_cur_child == 0xffff) {
        emit_set_error(emit, VL_EMIT_ERR_TOO_MANY_CHILDREN);
        return;
    }
    // The index is taken even in dead code, so the count does not depend on suppression.
    size_t idx = common->ct_cur_child++;
    emit_write_bytecode_byte_uint(emit, stack_adj, b, idx);
    // The children array is allocated at the end of the code-size pass from the count reached
    // there. Earlier passes only count.
    if (emit->pass == VL_PASS_EMIT && common->children != nullptr) {
        common->children[idx] = rc;
    }
}

// An opcode with a jump operand. `extra_bytes` raw bytes follow the operand (written by
// the caller); the offset is relative to the end of the whole instruction.
void emit_write_bytecode_byte_label(emit_t *emit, int stack_adj, uint8_t b1, unsigned label, size_t extra_bytes,
                                    uint8_t extra) {
    // This comes before the early return, so dead jumps still keep the stack depth balanced.
    vl_emit_bc_adjust_stack_size(emit, stack_adj);
    // Dead jumps take no number, so jump_ord counts live ones and lines up with the entries the
    // previous pass left in jump_ends.
    if (emit->suppress || emit->pass == VL_PASS_SCOPE) {
        return;
    }
    bool is_signed = vl_bc_is_signed_jump(b1);
    // The stack-size pass leaves this at 2 for each jump. That gives an upper bound on the layout,
    // from which later passes can only shorten jumps.
    size_t enc_size = 2;
    ptrdiff_t jump_offset = 0;
    size_t ord = emit->jump_ord++;
    size_t start = emit->bytecode_offset;
    if (emit->pass >= VL_PASS_CODE_SIZE) {
        ptrdiff_t target = ptrdiff_t(emit->label_offsets[label]);
        ptrdiff_t end_long = ptrdiff_t(start + 1 + 2 + extra_bytes);
        if (size_t(target) <= start) {
            // Backwards: the label is already placed in this pass, the distance is exact.
            ptrdiff_t off1 = target - (end_long - 1);
            // Seven bits with a bias of 64 hold -64 to 63. Unsigned jumps have no encoding for a
            // backward distance, so they do not take the short form here.
            if (is_signed && off1 >= -64) {
                enc_size = 1;
                jump_offset = off1;
            } else {
                jump_offset = target - end_long;
            }
        } else {
            // Forwards: the distance from this jump's end to the label in the previous pass
            // bounds this pass's (code only shrinks), so a short form chosen on it fits.
            if (ord >= emit->n_jumps) {
                // More live jumps than the stack-size pass counted means the passes were not given
                // the same code.
                emit_set_error(emit, VL_EMIT_ERR_INTERNAL);
            } else {
                // Both numbers come from the previous pass, so they describe one consistent
                // layout. Mixing in this pass's start would not give a valid bound.
                ptrdiff_t prev = target - ptrdiff_t(emit->jump_ends[ord]);
                // A label that was never assigned reads as -1, which makes the distance negative
                // and keeps the long form.
                if (prev >= 0 && prev <= (is_signed ? 63 : 127)) {
                    enc_size = 1;
                }
            }
            // The target is still the old offset. Say the label was at 60 and a long jump at 17
            // ended at 20: the short form ends at 19 and gets offset 41. The label then moves to
            // 59, the pass repeats, and the offset becomes 40.
            jump_offset = target - ptrdiff_t(start + 1 + enc_size + extra_bytes);
        }
    }
    // The array grows only in the stack-size pass, where the number of jumps is being discovered.
    if (emit->pass == VL_PASS_STACK_SIZE && ord >= emit->jump_alloc) {
        size_t new_alloc = emit->jump_alloc == 0 ? 16 : vl_size_mul(emit->jump_alloc, 2);
        emit->jump_ends = m_renew(uint32_t, emit->jump_ends, emit->jump_alloc, new_alloc);
        emit->jump_alloc = new_alloc;
    }
    if (ord < emit->jump_alloc && (emit->pass == VL_PASS_STACK_SIZE || ord < emit->n_jumps)) {
        // Overwrite the old end only now, after the choice above has read it. The next pass will
        // use this value.
        emit->jump_ends[ord] = uint32_t(start + 1 + enc_size + extra_bytes);
    }
    // The instruction is reserved in one piece so that its bytes are contiguous. The largest case
    // is 4 bytes: opcode, two operand bytes and one extra byte.
    uint8_t *c = emit_get_cur_to_write_bytecode(emit, 1 + enc_size + extra_bytes);
    c[0] = b1;
    if (enc_size == 1) {
        // Exact in the final pass; in an earlier one it may be stale (the pass repeats).
        c[1] = uint8_t((is_signed ? jump_offset + 0x40 : jump_offset) & 0x7f);
    } else {
        // The signed form adds 0x4000, so a negative distance becomes a non-negative 15-bit
        // number: -100 gives 0x3f9c, written as 0x9c 0x7f. The top bit of the first byte marks the
        // two-byte form. An unsigned 200 is written as 0xc8 0x01.
        ptrdiff_t v = is_signed ? jump_offset + 0x4000 : jump_offset;
        // Earlier passes work with unset or outdated offsets, so a range test there would prove
        // nothing.
        if (emit->pass == VL_PASS_EMIT && (v < 0 || v > ptrdiff_t(VL_BC_LABEL_MAX))) {
            emit->overflow = true;
        }
        c[1] = uint8_t(0x80 | (v & 0x7f));
        c[2] = uint8_t((v >> 7) & 0xff);
    }
    if (extra_bytes != 0) {
        c[1 + enc_size] = extra;
    }
}

} // namespace

// ---- Passes -------------------------------------------------------------------------------

namespace {

// The signature of the scope, written with the code-info allocator.
void emit_write_signature(emit_t *emit, scope_t *scope) {
    // The frame needs the locals plus the deepest stack. max_stack_size is still zero when the
    // stack-size pass starts, so the signature gets its real value from the code-size pass on.
    size_t n_state = size_t(scope->num_locals) + emit->max_stack_size;
    // The encoding stores n_state - 1, so zero must be raised to one.
    if (n_state == 0) {
        n_state = 1;
    }
    if (n_state > 0xffff) {
        // Carry on with a valid small value so the encoding loop below stays bounded. The recorded
        // error ends the compilation of this scope.
        emit_set_error(emit, VL_EMIT_ERR_TOO_DEEP);
        n_state = 1;
    }
    size_t S = n_state - 1;
    size_t E = scope->exc_stack_size;
    size_t F = scope->scope_flags & VL_SCOPE_FLAG_ALL_SIG;
    size_t A = scope->num_pos_args;
    size_t K = scope->num_kwonly_args;
    size_t D = scope->num_def_pos_args;
    // The first byte carries 4 bits of S, 1 of E and 2 of A, enough for small functions. With 5
    // state slots and 2 positional arguments, S is 4 and the whole signature is 0x22.
    uint8_t z = uint8_t(((S & 0xf) << 3) | ((E & 1) << 2) | (A & 3));
    S >>= 4;
    E >>= 1;
    A >>= 2;
    // Each further byte takes 2 more bits of S and 1 of each other field, and bit 7 on the
    // preceding byte says that more follows. Adding one keyword-only argument to the example above
    // gives 0xa2 0x08.
    while (S | E | F | A | K | D) {
        emit_write_code_info_byte(emit, uint8_t(0x80 | z));
        z = uint8_t(((F & 1) << 6) | ((S & 3) << 4) | ((K & 1) << 3) | ((A & 1) << 2) | ((E & 1) << 1) | (D & 1));
        S >>= 2;
        E >>= 1;
        F >>= 1;
        A >>= 1;
        K >>= 1;
        D >>= 1;
    }
    emit_write_code_info_byte(emit, z);
}

// Interleaves two numbers, 6 bits of n_info and 1 bit of n_cell per byte, with bit 7 as the
// continuation mark. n_info 70 and n_cell 1 give 0x8d 0x02. At least one byte is written, even
// when both are zero.
void emit_write_prelude_size(emit_t *emit, size_t n_info, size_t n_cell) {
    for (;;) {
        uint8_t z = uint8_t(((n_info & 0x3f) << 1) | (n_cell & 1));
        n_info >>= 6;
        n_cell >>= 1;
        if (n_info | n_cell) {
            emit_write_code_info_byte(emit, uint8_t(0x80 | z));
        } else {
            emit_write_code_info_byte(emit, z);
            break;
        }
    }
}

} // namespace

// Begins a pass by resetting the per-pass counters and writing the head of the code info:
// signature, section sizes, then the scope's name and argument names. Sizes, label offsets and
// jump ends from the previous pass are kept unless this is a scope or stack-size pass, which
// starts afresh.
void vl_emit_bc_start_pass(emit_t *emit, pass_kind_t pass, scope_t *scope) {
    emit->pass = pass;
    emit->stack_size = 0;
    emit->suppress = false;
    emit->scope = scope;
    emit->last_source_line_offset = 0;
    emit->last_source_line = 1;
    emit->bytecode_offset = 0;
    emit->code_info_offset = 0;
    emit->overflow = false;
    emit->labels_changed = false;
    emit->out_of_room = false;
    emit->last_emit_was_return_value = false;
    emit->emit_common->ct_cur_child = 0;
    emit->jump_ord = 0;
    // Jump ends describe one scope's code, so a new scope must not size its jumps from them.
    if (pass <= VL_PASS_STACK_SIZE) {
        if (emit->jump_ends != nullptr) {
            m_free(emit->jump_ends);
        }
        emit->jump_ends = nullptr;
        emit->jump_alloc = 0;
        emit->n_jumps = 0;
    }
    if (pass == VL_PASS_SCOPE) {
        emit->error = VL_EMIT_OK;
        emit->max_stack_size = 0;
        emit->n_info = 0;
        emit->n_cell = 0;
        emit->emit_passes = 0;
        emit->code_base = nullptr;
        emit->code_alloc = 0;
        return;
    }
    if (pass == VL_PASS_STACK_SIZE) {
        emit->error = VL_EMIT_OK;
        emit->max_stack_size = 0;
        emit->n_info = 0;
        emit->n_cell = 0;
        emit->emit_passes = 0;
        emit->code_base = nullptr;
        emit->code_alloc = 0;
        emit->code_info_size = 0;
        emit->bytecode_size = 0;
        emit->emit_common->children = nullptr;
        // Offsets left from an earlier scope would look like real positions, so mark the labels as
        // unplaced.
        for (size_t i = 0; i < emit->max_num_labels; i++) {
            emit->label_offsets[i] = LABEL_UNSET;
        }
    }
    emit_write_signature(emit, scope);
    // These are the previous pass's numbers. vl_emit_bc_end_pass compares them with what was
    // really written, and a difference in an emit pass forces another one.
    emit_write_prelude_size(emit, emit->n_info, emit->n_cell);
    // n_info is measured from here, after the signature and the size fields, so it does not
    // include its own encoding.
    emit->source_info_start = emit->code_info_offset;
    emit_write_code_info_qstr(emit, scope->simple_name);
    for (size_t i = 0; i < size_t(scope->num_pos_args) + scope->num_kwonly_args; i++) {
        // Name used for an argument slot that no parameter entry claims.
        qstr qst = VL_QSTR__star_;
        for (size_t j = 0; j < scope->id_info_len; j++) {
            const id_info_t *id = &scope->id_info[j];
            // Parameters occupy the first local slots, positional before keyword-only, so the slot
            // number identifies the argument.
            if ((id->flags & ID_FLAG_IS_PARAM) && id->local_num == i) {
                qst = id->qst;
                break;
            }
        }
        emit_write_code_info_qstr(emit, qst);
    }
}

// Finishes a pass. False means the caller must run the emit pass again. True means this pass needs
// no repeat, but it may have failed, so the caller must look at *error as well.
bool vl_emit_bc_end_pass(emit_t *emit, vl_emit_error_t *error) {
    *error = VL_EMIT_OK;
    if (emit->pass == VL_PASS_SCOPE) {
        return true;
    }
    // Balanced code leaves the value stack as it found it, so a remainder means a wrong stack
    // adjustment somewhere.
    if (emit->stack_size != 0) {
        emit_set_error(emit, VL_EMIT_ERR_INTERNAL);
    }
    // Taken before the cell slots are appended, since those are counted separately in n_cell.
    size_t n_info = emit->code_info_offset - emit->source_info_start;
    size_t n_cell = 0;
    for (size_t i = 0; i < emit->scope->id_info_len; i++) {
        const id_info_t *id = &emit->scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL) {
            // A cell slot is stored as a single byte, so local numbers above 255 cannot be
            // expressed.
            if (id->local_num > 255) {
                emit_set_error(emit, VL_EMIT_ERR_CELL_SLOT);
            }
            emit_write_code_info_byte(emit, uint8_t(id->local_num));
            n_cell++;
        }
    }
    if (emit->error != VL_EMIT_OK) {
        *error = emit->error;
        return true;
    }
    bool info_changed = n_info != emit->n_info || n_cell != emit->n_cell;
    emit->n_info = n_info;
    emit->n_cell = n_cell;

    vl_emit_common_t *common = emit->emit_common;
    if (emit->pass == VL_PASS_STACK_SIZE) {
        // From here on the number of jumps is fixed, and later passes only look up and update
        // entries.
        emit->n_jumps = emit->jump_ord;
        return true;
    }
    // The code-size pass has now measured the scope, so the buffer and the child table can be
    // allocated for the emit pass.
    if (emit->pass == VL_PASS_CODE_SIZE) {
        emit->code_info_size = emit->code_info_offset;
        emit->bytecode_size = emit->bytecode_offset;
        emit->code_alloc = vl_size_add(emit->code_info_size, emit->bytecode_size);
        emit->code_base = m_new_data(uint8_t, emit->code_alloc);
        common->children = m_new0(vl_raw_code_t *, common->ct_cur_child == 0 ? 1 : common->ct_cur_child);
        return true;
    }
    if (emit->pass == VL_PASS_EMIT) {
        emit->emit_passes++;
        // A pass is final only if it reproduced the previous layout exactly. Forward jumps were
        // computed from the old label offsets, so they are right only when no label moved.
        if (info_changed || emit->labels_changed || emit->out_of_room ||
            emit->code_info_offset != emit->code_info_size || emit->bytecode_offset != emit->bytecode_size) {
            // Jumps became shorter (or the code info changed): run again with these sizes.
            emit->code_info_size = emit->code_info_offset;
            emit->bytecode_size = emit->bytecode_offset;
            size_t total = vl_size_add(emit->code_info_size, emit->bytecode_size);
            // Grow if needed but do not shrink here, as a further pass may still change the sizes.
            if (total > emit->code_alloc) {
                emit->code_base = m_renew(uint8_t, emit->code_base, emit->code_alloc, total);
                emit->code_alloc = total;
            }
            if (emit->emit_passes >= 64) {
                // Sizes that do not settle: refuse rather than loop.
                *error = VL_EMIT_ERR_BYTECODE_OVERFLOW;
                return true;
            }
            return false;
        }
        // Tested only once the layout has settled. In a pass that repeats, the flag may come from
        // an outdated offset, and the next start clears it.
        if (emit->overflow) {
            *error = VL_EMIT_ERR_BYTECODE_OVERFLOW;
            return true;
        }
        size_t total = emit->code_info_size + emit->bytecode_size;
        if (total < emit->code_alloc) {
            // Give back the bytes the shorter jumps saved (in place, never moves).
            if (m_realloc_maybe(emit->code_base, total, false) != nullptr) {
                // If shrinking in place fails, the larger block is kept. Only the first total
                // bytes hold code either way.
                emit->code_alloc = total;
            }
        }
        vl_emit_glue_assign_bytecode(emit->scope->raw_code, emit->code_base, total, common->children,
                                     common->ct_cur_child, emit->scope->scope_flags);
        // The raw code refers to the buffer now, so the emitter lets go of it and cannot write to
        // it again.
        emit->code_base = nullptr;
        emit->code_alloc = 0;
    }
    return true;
}

// Tracks the depth of the value stack and its maximum, which sizes the frame. Emitting an
// instruction goes through here, and so do corrections that write no bytes.
void vl_emit_bc_adjust_stack_size(emit_t *emit, int delta) {
    if (emit->pass == VL_PASS_SCOPE) {
        return;
    }
    emit->stack_size += delta;
    if (emit->stack_size < 0) {
        emit_set_error(emit, VL_EMIT_ERR_INTERNAL);
        // Clamp to zero so that the conversion to size_t below cannot turn a negative depth into a
        // huge maximum.
        emit->stack_size = 0;
    }
    if (size_t(emit->stack_size) > emit->max_stack_size) {
        emit->max_stack_size = size_t(emit->stack_size);
        if (emit->max_stack_size > 0xffff) {
            emit_set_error(emit, VL_EMIT_ERR_TOO_DEEP);
        } else {
            emit->scope->stack_size = uint16_t(emit->max_stack_size);
        }
    }
    // Cleared for each new instruction. vl_emit_bc_return_value sets it again after its own write.
    emit->last_emit_was_return_value = false;
}

int vl_emit_bc_get_stack_size(emit_t *emit) {
    return emit->stack_size;
}

bool vl_emit_bc_last_emit_was_return_value(emit_t *emit) {
    return emit->last_emit_was_return_value;
}

void vl_emit_bc_set_source_line(emit_t *emit, size_t source_line) {
    if (emit->pass == VL_PASS_SCOPE || VL_STATE_VM(vl_optimise_value) >= 3) {
        return;
    }
    if (source_line > emit->last_source_line) {
        size_t bytes_to_skip = emit->bytecode_offset - emit->last_source_line_offset;
        size_t lines_to_skip = source_line - emit->last_source_line;
        emit_write_code_info_bytes_lines(emit, bytes_to_skip, lines_to_skip);
        emit->last_source_line_offset = emit->bytecode_offset;
        emit->last_source_line = source_line;
    }
}

// ---- Identifiers ----------------------------------------------------------------------------

void vl_emit_common_get_id_for_load(scope_t *scope, qstr qst) {
    // A name loaded before any binding is global until the scope says otherwise.
    id_info_t *id = scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_IMPLICIT);
    (void)id;
}

// Binding a name inside a function makes it local, even if an earlier load had entered it as an
// implicit global. In other scopes it stays global but is marked as assigned. A name with another
// kind, such as an explicit global, is left alone.
void vl_emit_common_get_id_for_modification(scope_t *scope, qstr qst) {
    id_info_t *id = scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_IMPLICIT);
    if (id != nullptr && id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
        if (scope_kind_is_function_like(scope->kind)) {
            id->kind = ID_INFO_KIND_LOCAL;
        } else {
            id->kind = ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED;
        }
    }
}

// Picks the instruction for a name from its kind in the scope, while the table decides between
// load, store and delete. False means the name is not in the scope or has a kind not handled here,
// and nothing was emitted.
bool vl_emit_common_id_op(emit_t *emit, const vl_emit_method_table_id_ops_t *table, scope_t *scope, qstr qst) {
    const id_info_t *id = scope_find(scope, qst);
    if (id == nullptr) {
        return false;
    }
    switch (id->kind) {
        case ID_INFO_KIND_GLOBAL_IMPLICIT:
        case ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED:
            table->global(emit, qst, VL_EMIT_IDOP_GLOBAL_NAME);
            return true;
        case ID_INFO_KIND_GLOBAL_EXPLICIT:
            table->global(emit, qst, VL_EMIT_IDOP_GLOBAL_GLOBAL);
            return true;
        case ID_INFO_KIND_LOCAL:
            table->local(emit, qst, id->local_num, VL_EMIT_IDOP_LOCAL_FAST);
            return true;
        // The slot holds a cell whether the variable belongs to this scope or comes from an
        // enclosing one, so both need the extra indirection.
        case ID_INFO_KIND_CELL:
        case ID_INFO_KIND_FREE:
            table->local(emit, qst, id->local_num, VL_EMIT_IDOP_LOCAL_DEREF);
            return true;
        default:
            return false;
    }
}

const vl_emit_method_table_id_ops_t vl_emit_bc_method_table_load_id_ops = {
    vl_emit_bc_load_local,
    vl_emit_bc_load_global,
};
const vl_emit_method_table_id_ops_t vl_emit_bc_method_table_store_id_ops = {
    vl_emit_bc_store_local,
    vl_emit_bc_store_global,
};
const vl_emit_method_table_id_ops_t vl_emit_bc_method_table_delete_id_ops = {
    vl_emit_bc_delete_local,
    vl_emit_bc_delete_global,
};

// ---- Instructions ---------------------------------------------------------------------------

void vl_emit_bc_label_assign(emit_t *emit, unsigned l) {
    // Flow may merge here: code is live again.
    emit->suppress = false;
    // The scope pass has no offsets, and the label array may not exist yet.
    if (emit->pass == VL_PASS_SCOPE) {
        return;
    }
    if (l >= emit->max_num_labels) {
        emit_set_error(emit, VL_EMIT_ERR_INTERNAL);
        return;
    }
    size_t off = emit->bytecode_offset;
    size_t old = emit->label_offsets[l];
    // In the stack-size pass the old value is just the unset mark, so a difference there says
    // nothing.
    if (emit->pass > VL_PASS_STACK_SIZE && old != off) {
        // Labels only move towards the start in later passes.
        if (old != LABEL_UNSET && off > old) {
            emit_set_error(emit, VL_EMIT_ERR_INTERNAL);
        }
        emit->labels_changed = true;
    }
    emit->label_offsets[l] = off;
}

// IMPORT_NAME consumes the level and the name list and leaves the module, a net -1. IMPORT_FROM
// keeps the module below the fetched value so that more names can follow.
void vl_emit_bc_import(emit_t *emit, qstr qst, int kind) {
    if (kind == VL_EMIT_IMPORT_NAME) {
        emit_write_bytecode_byte_qstr(emit, -1, VL_BC_IMPORT_NAME, qst);
    } else if (kind == VL_EMIT_IMPORT_FROM) {
        emit_write_bytecode_byte_qstr(emit, 1, VL_BC_IMPORT_FROM, qst);
    } else {
        emit_write_bytecode_byte(emit, -1, VL_BC_IMPORT_STAR);
    }
}

void vl_emit_bc_load_const_tok(emit_t *emit, vl_token_kind_t tok) {
    switch (tok) {
        case VL_TOKEN_KW_FALSE:
            emit_write_bytecode_byte(emit, 1, VL_BC_LOAD_CONST_FALSE);
            break;
        case VL_TOKEN_KW_NONE:
            emit_write_bytecode_byte(emit, 1, VL_BC_LOAD_CONST_NONE);
            break;
        case VL_TOKEN_KW_TRUE:
            emit_write_bytecode_byte(emit, 1, VL_BC_LOAD_CONST_TRUE);
            break;
        default:
            // The ellipsis lives in the constant table.
            emit_write_bytecode_byte_obj(emit, 1, VL_BC_LOAD_CONST_OBJ, vl_const_ellipsis);
            break;
    }
}

// Small values are folded into the opcode and take one byte. The lowest value of the range maps to
// the base opcode, and 0 maps to the base plus the excess. Other values need a signed operand.
void vl_emit_bc_load_const_small_int(emit_t *emit, vl_int_t arg) {
    if (arg >= -VL_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS &&
        arg < VL_BC_LOAD_CONST_SMALL_INT_MULTI_NUM - VL_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS) {
        emit_write_bytecode_byte(emit, 1,
                                 uint8_t(VL_BC_LOAD_CONST_SMALL_INT_MULTI + VL_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS + arg));
    } else {
        emit_write_bytecode_byte_sint(emit, 1, VL_BC_LOAD_CONST_SMALL_INT, arg);
    }
}

void vl_emit_bc_load_const_str(emit_t *emit, qstr qst) {
    emit_write_bytecode_byte_qstr(emit, 1, VL_BC_LOAD_CONST_STRING, qst);
}

void vl_emit_bc_load_const_obj(emit_t *emit, vl_obj_t obj) {
    emit_write_bytecode_byte_obj(emit, 1, VL_BC_LOAD_CONST_OBJ, obj);
}

void vl_emit_bc_load_null(emit_t *emit) {
    emit_write_bytecode_byte(emit, 1, VL_BC_LOAD_NULL);
}

// The first few fast slots have the slot number built into the opcode, which saves the operand
// byte. Cell variables have no such short form.
void vl_emit_bc_load_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    (void)qst;
    if (kind == VL_EMIT_IDOP_LOCAL_FAST) {
        if (local_num < size_t(VL_BC_LOAD_FAST_MULTI_NUM)) {
            emit_write_bytecode_byte(emit, 1, uint8_t(VL_BC_LOAD_FAST_MULTI + local_num));
        } else {
            emit_write_bytecode_byte_uint(emit, 1, VL_BC_LOAD_FAST_N, local_num);
        }
    } else {
        emit_write_bytecode_byte_uint(emit, 1, VL_BC_LOAD_DEREF, local_num);
    }
}

void vl_emit_bc_load_global(emit_t *emit, qstr qst, int kind) {
    emit_write_bytecode_byte_qstr(emit, 1, kind == VL_EMIT_IDOP_GLOBAL_NAME ? VL_BC_LOAD_NAME : VL_BC_LOAD_GLOBAL, qst);
}

// Both forms end with two slots, which vl_emit_bc_call_method later consumes. The normal one turns
// the object into that pair (+1), while the super form starts from three values (-1).
void vl_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super) {
    if (is_super) {
        emit_write_bytecode_byte_qstr(emit, -1, VL_BC_LOAD_SUPER_METHOD, qst);
    } else {
        emit_write_bytecode_byte_qstr(emit, 1, VL_BC_LOAD_METHOD, qst);
    }
}

void vl_emit_bc_load_build_class(emit_t *emit) {
    emit_write_bytecode_byte(emit, 1, VL_BC_LOAD_BUILD_CLASS);
}

void vl_emit_bc_subscr(emit_t *emit, int kind) {
    if (kind == VL_EMIT_SUBSCR_LOAD) {
        emit_write_bytecode_byte(emit, -1, VL_BC_LOAD_SUBSCR);
    } else {
        // Deleting is storing a null. The stack base, index becomes base, index, null, and the
        // rotation turns it into null, base, index, the order STORE_SUBSCR expects.
        if (kind == VL_EMIT_SUBSCR_DELETE) {
            vl_emit_bc_load_null(emit);
            vl_emit_bc_rot_three(emit);
        }
        emit_write_bytecode_byte(emit, -3, VL_BC_STORE_SUBSCR);
    }
}

void vl_emit_bc_attr(emit_t *emit, qstr qst, int kind) {
    if (kind == VL_EMIT_ATTR_LOAD) {
        emit_write_bytecode_byte_qstr(emit, 0, VL_BC_LOAD_ATTR, qst);
    } else {
        // Same scheme as for subscripts, but only the object lies above the value, so swapping two
        // slots is enough.
        if (kind == VL_EMIT_ATTR_DELETE) {
            vl_emit_bc_load_null(emit);
            vl_emit_bc_rot_two(emit);
        }
        emit_write_bytecode_byte_qstr(emit, -2, VL_BC_STORE_ATTR, qst);
    }
}

void vl_emit_bc_store_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    (void)qst;
    if (kind == VL_EMIT_IDOP_LOCAL_FAST) {
        if (local_num < size_t(VL_BC_STORE_FAST_MULTI_NUM)) {
            emit_write_bytecode_byte(emit, -1, uint8_t(VL_BC_STORE_FAST_MULTI + local_num));
        } else {
            emit_write_bytecode_byte_uint(emit, -1, VL_BC_STORE_FAST_N, local_num);
        }
    } else {
        emit_write_bytecode_byte_uint(emit, -1, VL_BC_STORE_DEREF, local_num);
    }
}

void vl_emit_bc_store_global(emit_t *emit, qstr qst, int kind) {
    emit_write_bytecode_byte_qstr(emit, -1, kind == VL_EMIT_IDOP_GLOBAL_NAME ? VL_BC_STORE_NAME : VL_BC_STORE_GLOBAL,
                                  qst);
}

// Deleting touches the variable only, so the stack depth does not change.
void vl_emit_bc_delete_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    (void)qst;
    emit_write_bytecode_byte_uint(emit, 0, kind == VL_EMIT_IDOP_LOCAL_FAST ? VL_BC_DELETE_FAST : VL_BC_DELETE_DEREF,
                                  local_num);
}

void vl_emit_bc_delete_global(emit_t *emit, qstr qst, int kind) {
    emit_write_bytecode_byte_qstr(emit, 0, kind == VL_EMIT_IDOP_GLOBAL_NAME ? VL_BC_DELETE_NAME : VL_BC_DELETE_GLOBAL,
                                  qst);
}

void vl_emit_bc_dup_top(emit_t *emit) {
    emit_write_bytecode_byte(emit, 1, VL_BC_DUP_TOP);
}

void vl_emit_bc_dup_top_two(emit_t *emit) {
    emit_write_bytecode_byte(emit, 2, VL_BC_DUP_TOP_TWO);
}

void vl_emit_bc_pop_top(emit_t *emit) {
    emit_write_bytecode_byte(emit, -1, VL_BC_POP_TOP);
}

void vl_emit_bc_rot_two(emit_t *emit) {
    emit_write_bytecode_byte(emit, 0, VL_BC_ROT_TWO);
}

void vl_emit_bc_rot_three(emit_t *emit) {
    emit_write_bytecode_byte(emit, 0, VL_BC_ROT_THREE);
}

void vl_emit_bc_jump(emit_t *emit, unsigned label) {
    emit_write_bytecode_byte_label(emit, 0, VL_BC_JUMP, label, 0, 0);
    // Set after the jump is written, or the jump itself would be dropped. Code stays dead until a
    // label is assigned.
    emit->suppress = true;
}

void vl_emit_bc_pop_jump_if(emit_t *emit, bool cond, unsigned label) {
    emit_write_bytecode_byte_label(emit, -1, cond ? VL_BC_POP_JUMP_IF_TRUE : VL_BC_POP_JUMP_IF_FALSE, label, 0, 0);
}

// The -1 describes falling through, where the value is popped. A taken jump keeps it, so the code
// up to the label must push one value for both paths to agree there.
void vl_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, unsigned label) {
    emit_write_bytecode_byte_label(emit, -1, cond ? VL_BC_JUMP_IF_TRUE_OR_POP : VL_BC_JUMP_IF_FALSE_OR_POP, label, 0,
                                   0);
}

// Leaves a loop from inside except_depth exception blocks. The label carries a flag bit that says
// whether the loop is a for loop, and it must be removed before the label is used as an index.
void vl_emit_bc_unwind_jump(emit_t *emit, unsigned label, size_t except_depth) {
    bool from_for = (label & VL_EMIT_BREAK_FROM_FOR) != 0;
    label &= ~VL_EMIT_BREAK_FROM_FOR;
    // With no block to unwind, an ordinary jump will do.
    if (except_depth == 0) {
        if (from_for) {
            // Drop the for loop's 4 iterator slots.
            for (int i = 0; i < 4; i++) {
                vl_emit_bc_pop_top(emit);
            }
            // The pops belong to the jump; the loop's stack is accounted by for_iter_end.
            vl_emit_bc_adjust_stack_size(emit, 4);
        }
        vl_emit_bc_jump(emit, label);
    } else {
        if (except_depth > 0x7f) {
            // The count byte holds 7 bits.
            emit_set_error(emit, VL_EMIT_ERR_TOO_MANY_BLOCKS);
        }
        // The low 7 bits are the number of blocks to unwind, and the flag asks for the iterator to
        // be dropped too. The byte follows the jump operand, and the offset is measured from after
        // it.
        uint8_t count = uint8_t((except_depth & 0x7f) | (from_for ? VL_BC_UNWIND_JUMP_FOR_LOOP : 0));
        emit_write_bytecode_byte_label(emit, 0, VL_BC_UNWIND_JUMP, label, 1, count);
        emit->suppress = true;
    }
}

void vl_emit_bc_setup_block(emit_t *emit, unsigned label, int kind) {
    // The with form pushes the exit method (two slots) and the value of __enter__.
    int stack_adj = kind == VL_EMIT_SETUP_BLOCK_WITH ? 2 : 0;
    uint8_t op = kind == VL_EMIT_SETUP_BLOCK_WITH     ? VL_BC_SETUP_WITH
                 : kind == VL_EMIT_SETUP_BLOCK_EXCEPT ? VL_BC_SETUP_EXCEPT
                                                      : VL_BC_SETUP_FINALLY;
    // The label is the block's handler, reached by a forward jump distance like any other.
    emit_write_bytecode_byte_label(emit, stack_adj, op, label, 0, 0);
}

void vl_emit_bc_with_cleanup(emit_t *emit, unsigned label) {
    // None stands for "no exception" on the normal path. The label comes after this load because a
    // handler entered by an exception already has its value on the stack.
    vl_emit_bc_load_const_tok(emit, VL_TOKEN_KW_NONE);
    vl_emit_bc_label_assign(emit, label);
    // The handler may be entered with a pending unwind (two more slots).
    emit_write_bytecode_byte(emit, 2, VL_BC_WITH_CLEANUP);
    // Starting from the two exit slots, None makes 3, the reserve for an unwind makes 5, and this
    // leaves 1, the value that vl_emit_bc_end_finally takes.
    vl_emit_bc_adjust_stack_size(emit, -4);
}

void vl_emit_bc_async_with_setup_finally(emit_t *emit, unsigned label_aexit_no_exc, unsigned label_finally_block,
                                         unsigned label_ret_unwind_jump) {
    // A normal end: the value None is below the exit pair.
    vl_emit_bc_load_const_tok(emit, VL_TOKEN_KW_NONE);
    vl_emit_bc_rot_two(emit);
    vl_emit_bc_jump(emit, label_aexit_no_exc);
    // The finally handler: an exception or a pending return/unwind marker is on top.
    vl_emit_bc_label_assign(emit, label_finally_block);
    // The slot counted for None before the jump now stands for the handler's value. Test a copy of
    // it, since matching consumes its operands, so that the original is still there on both
    // branches.
    vl_emit_bc_dup_top(emit);
    // Loaded as an explicit global, so a name in a class or other local namespace is not
    // consulted.
    vl_emit_bc_load_global(emit, VL_QSTR_BaseException, VL_EMIT_IDOP_GLOBAL_GLOBAL);
    vl_emit_bc_binary_op(emit, VL_BINARY_OP_EXCEPTION_MATCH);
    vl_emit_bc_pop_jump_if(emit, false, label_ret_unwind_jump);
}

void vl_emit_bc_end_finally(emit_t *emit) {
    emit_write_bytecode_byte(emit, -1, VL_BC_END_FINALLY);
}

// With use_stack the iterator lives directly on the value stack, growing the iterable's one slot
// to four. Otherwise the iterator object replaces the iterable in its slot.
void vl_emit_bc_get_iter(emit_t *emit, bool use_stack) {
    if (use_stack) {
        emit_write_bytecode_byte(emit, 3, VL_BC_GET_ITER_STACK);
    } else {
        emit_write_bytecode_byte(emit, 0, VL_BC_GET_ITER);
    }
}

// The +1 is the next item, on the path into the loop body. The label is where control goes when
// the iterator is exhausted.
void vl_emit_bc_for_iter(emit_t *emit, unsigned label) {
    emit_write_bytecode_byte_label(emit, 1, VL_BC_FOR_ITER, label, 0, 0);
}

// Writes no instruction, as the iterator's four slots are already gone when the loop ends. The
// count runs 1 for the iterable, 4 after GET_ITER_STACK, 5 with an item, 4 after storing it, and 0
// here.
void vl_emit_bc_for_iter_end(emit_t *emit) {
    vl_emit_bc_adjust_stack_size(emit, -4);
}

void vl_emit_bc_pop_except_jump(emit_t *emit, unsigned label, bool within_exc_handler) {
    (void)within_exc_handler;
    emit_write_bytecode_byte_label(emit, 0, VL_BC_POP_EXCEPT_JUMP, label, 0, 0);
    emit->suppress = true;
}

void vl_emit_bc_unary_op(emit_t *emit, vl_unary_op_t op) {
    emit_write_bytecode_byte(emit, 0, uint8_t(int(VL_BC_UNARY_OP_MULTI) + int(op)));
}

void vl_emit_bc_binary_op(emit_t *emit, vl_binary_op_t op) {
    // There are no separate opcodes for the negated tests. "a not in b" is emitted as IN followed
    // by NOT.
    bool invert = false;
    if (op == VL_BINARY_OP_NOT_IN) {
        invert = true;
        op = VL_BINARY_OP_IN;
    } else if (op == VL_BINARY_OP_IS_NOT) {
        invert = true;
        op = VL_BINARY_OP_IS;
    }
    emit_write_bytecode_byte(emit, -1, uint8_t(int(VL_BC_BINARY_OP_MULTI) + int(op)));
    if (invert) {
        vl_emit_bc_unary_op(emit, VL_UNARY_OP_NOT);
    }
}

void vl_emit_bc_build(emit_t *emit, size_t n_args, int kind) {
    // Indexed by kind, so the order must match the numbering of the build kinds.
    static constexpr uint8_t ops[] = {VL_BC_BUILD_TUPLE, VL_BC_BUILD_LIST, VL_BC_BUILD_MAP, VL_BC_BUILD_SET,
                                      VL_BC_BUILD_SLICE};
    // Three tuple items become one value, a change of -2, and an empty tuple adds one. For a map,
    // n_args takes nothing from the stack, as vl_emit_bc_store_map adds the pairs afterwards.
    int stack_adj = kind == VL_EMIT_BUILD_MAP ? 1 : 1 - int(n_args);
    emit_write_bytecode_byte_uint(emit, stack_adj, ops[kind], n_args);
}

void vl_emit_bc_store_map(emit_t *emit) {
    // The key and value are taken and the map stays below for the next pair.
    emit_write_bytecode_byte(emit, -2, VL_BC_STORE_MAP);
}

void vl_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, size_t collection_stack_index) {
    int t;
    int n;
    if (kind == SCOPE_LIST_COMP) {
        n = 0;
        t = VL_BC_STORE_COMP_LIST;
    } else if (kind == SCOPE_DICT_COMP) {
        // A dict entry has a key and a value on the stack, so the collection lies one slot deeper
        // and two values are consumed.
        n = 1;
        t = VL_BC_STORE_COMP_DICT;
    } else {
        n = 0;
        t = VL_BC_STORE_COMP_SET;
    }
    // The collection sits collection_stack_index slots below the item(s) on top.
    emit_write_bytecode_byte_uint(emit, -1 - n, VL_BC_STORE_COMP, ((collection_stack_index + n) << 2) | t);
}

void vl_emit_bc_unpack_sequence(emit_t *emit, size_t n_args) {
    // One sequence is replaced by n_args items: 3 gives +2, and 0 gives -1.
    emit_write_bytecode_byte_uint(emit, -1 + int(n_args), VL_BC_UNPACK_SEQUENCE, n_args);
}

void vl_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right) {
    // The extra 1 is the list for the starred target. For "a, *b, c" both counts are 1, so the
    // stack changes by +2 and the operand is 1 | (1 << 8) = 257.
    emit_write_bytecode_byte_uint(emit, -1 + int(n_left + n_right + 1), VL_BC_UNPACK_EX, n_left | (n_right << 8));
}

void vl_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults, size_t n_kw_defaults) {
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        emit_write_bytecode_byte_child(emit, 1, VL_BC_MAKE_FUNCTION, scope->raw_code);
    } else {
        // The form with defaults takes two slots, one for positional and one for keyword defaults,
        // and pushes the function. Both slots must be present even if only one kind is used.
        emit_write_bytecode_byte_child(emit, -1, VL_BC_MAKE_FUNCTION_DEFARGS, scope->raw_code);
    }
}

// Like vl_emit_bc_make_function, but it also takes the closed-over cells from the stack. Two cells
// and defaults consume 4 slots and push 1, which is -3.
void vl_emit_bc_make_closure(emit_t *emit, scope_t *scope, size_t n_closed_over, size_t n_pos_defaults,
                             size_t n_kw_defaults) {
    // The count is written as one byte, so more than 255 cells cannot be encoded.
    if (n_closed_over > 255) {
        emit_set_error(emit, VL_EMIT_ERR_CELL_SLOT);
        n_closed_over = 255;
    }
    int n = int(n_closed_over);
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        emit_write_bytecode_byte_child(emit, 1 - n, VL_BC_MAKE_CLOSURE, scope->raw_code);
    } else {
        emit_write_bytecode_byte_child(emit, -1 - n, VL_BC_MAKE_CLOSURE_DEFARGS, scope->raw_code);
    }
    // Written raw, because the stack effect was already applied with the opcode.
    emit_write_bytecode_raw_byte(emit, uint8_t(n_closed_over));
}

namespace {
// Shared by function and method calls. Each keyword argument takes two slots, name and value, and
// the result replaces the callee. Two positional and one keyword argument give operand 258 and a
// change of -4 for a function.
void emit_bc_call_function_method_helper(emit_t *emit, int stack_adj, uint8_t bytecode_base, size_t n_positional,
                                         size_t n_keyword, unsigned star_flags) {
    // The compiler keeps both counts within a byte.
    size_t arg = (n_positional & 0xff) | ((n_keyword & 0xff) << 8);
    if (star_flags != 0) {
        // The star bit set on top.
        stack_adj -= int(n_positional) + 2 * int(n_keyword) + 1;
        // The opcode for starred calls directly follows the plain one.
        emit_write_bytecode_byte_uint(emit, stack_adj, uint8_t(bytecode_base + 1), arg);
    } else {
        stack_adj -= int(n_positional) + 2 * int(n_keyword);
        emit_write_bytecode_byte_uint(emit, stack_adj, bytecode_base, arg);
    }
}
} // namespace

void vl_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword, unsigned star_flags) {
    emit_bc_call_function_method_helper(emit, 0, VL_BC_CALL_FUNCTION, n_positional, n_keyword, star_flags);
}

void vl_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword, unsigned star_flags) {
    // The extra -1 is there because a method call consumes the two slots left by
    // vl_emit_bc_load_method, not a single callee.
    emit_bc_call_function_method_helper(emit, -1, VL_BC_CALL_METHOD, n_positional, n_keyword, star_flags);
}

void vl_emit_bc_return_value(emit_t *emit) {
    emit_write_bytecode_byte(emit, -1, VL_BC_RETURN_VALUE);
    emit->suppress = true;
    // Set last, since writing the opcode clears the flag.
    emit->last_emit_was_return_value = true;
}

void vl_emit_bc_raise_varargs(emit_t *emit, size_t n_args) {
    static constexpr uint8_t ops[] = {VL_BC_RAISE_LAST, VL_BC_RAISE_OBJ, VL_BC_RAISE_FROM};
    // n_args selects the opcode as well as the number of values popped, so it must be 0, 1 or 2.
    emit_write_bytecode_byte(emit, -int(n_args), ops[n_args]);
    emit->suppress = true;
}

void vl_emit_bc_yield(emit_t *emit, int kind) {
    if (kind == VL_EMIT_YIELD_VALUE) {
        // The yielded value leaves and the value sent in takes its slot, so the depth stays the
        // same.
        emit_write_bytecode_byte(emit, 0, VL_BC_YIELD_VALUE);
    } else {
        emit_write_bytecode_byte(emit, -1, VL_BC_YIELD_FROM);
    }
    // The signature is written at the start of a pass from these flags, so a flag first set here
    // reaches it in the next pass.
    emit->scope->scope_flags |= VL_SCOPE_FLAG_GENERATOR;
}

void vl_emit_bc_start_except_handler(emit_t *emit) {
    // The exception, plus 3 for a pending unwind jump.
    vl_emit_bc_adjust_stack_size(emit, VL_EMIT_EXCEPT_HANDLER_STACK);
}

void vl_emit_bc_end_except_handler(emit_t *emit) {
    // Releases all but one of the slots reserved at the start of the handler. The last one is
    // taken by vl_emit_bc_end_finally.
    vl_emit_bc_adjust_stack_size(emit, -(VL_EMIT_EXCEPT_HANDLER_STACK - 1));
}
