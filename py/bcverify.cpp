// The bytecode verifier for code read from compiled module files: a damaged or crafted
// file must be refused, never run. Every read stays inside the function data.
//
// Checked: the signature and prelude decode inside the data and their counts are sane
// (arguments fit the frame, the frame and handler counts fit the frame record); the name
// indices of the prelude are in the string table; the line table is well formed; cell
// slots are frame slots; every instruction is defined and decodes inside the data, with
// no over-long operands; string, constant and child indices are in their tables; local
// slots are frame slots; small-integer constants fit a small integer; counts of values an
// instruction pops fit the frame; every jump lands on an instruction start of this
// function; and the last instruction cannot run past the end. The flow check below then
// follows every path through the code (see there).
#include <cstring>

#include "py/bcformat.h"
#include "py/builtinimport.h"
#include "py/misc.h"

namespace {

struct cursor_t {
    const uint8_t *p;
    const uint8_t *end;
    bool ok;
};

uint8_t next_byte(cursor_t *c) {
    if (c->p >= c->end) {
        c->ok = false;
        return 0;
    }
    return *c->p++;
}

// A uint of at most VL_ENCODE_UINT_MAX_BYTES bytes whose value fits a word.
size_t next_uint(cursor_t *c) {
    size_t v = 0;
    for (size_t n = 0; n < VL_ENCODE_UINT_MAX_BYTES; n++) {
        uint8_t b = next_byte(c);
        if (!c->ok || v > (SIZE_MAX >> 7)) {
            c->ok = false;
            return 0;
        }
        v = (v << 7) | (b & 0x7f);
        if ((b & 0x80) == 0) {
            return v;
        }
    }
    c->ok = false;
    return 0;
}

// A sint (LOAD_CONST_SMALL_INT) whose value is a small integer.
bool next_small_int(cursor_t *c) {
    const uint8_t *start = c->p;
    int64_t num = 0;
    bool first = true;
    for (size_t n = 0; n < VL_ENCODE_UINT_MAX_BYTES + 1; n++) {
        uint8_t b = next_byte(c);
        if (!c->ok) {
            return false;
        }
        if (first) {
            num = (b & 0x40) ? -1 : 0;
            first = false;
        }
        num = num * 128 + (b & 0x7f);
        if (num > VL_SMALL_INT_MAX + int64_t(1) || num < VL_SMALL_INT_MIN - int64_t(128)) {
            return false;
        }
        if ((b & 0x80) == 0) {
            break;
        }
        if (n == VL_ENCODE_UINT_MAX_BYTES) {
            return false;
        }
    }
    // The VM decodes with its own routine: it must agree.
    const uint8_t *q = start;
    vl_int_t v = vl_decode_sint(&q);
    return q == c->p && num == v && vl_small_int_fits(v);
}

// Runs of continuation bytes of the signature and the prelude size are short.
bool run_fits(const uint8_t *p, const uint8_t *end, size_t max_bytes) {
    for (size_t n = 0; n < max_bytes; n++) {
        if (p + n >= end) {
            return false;
        }
        if ((p[n] & 0x80) == 0) {
            return true;
        }
    }
    return false;
}

bool is_terminator(uint8_t op) {
    return op == VL_BC_RETURN_VALUE || op == VL_BC_JUMP || op == VL_BC_RAISE_LAST || op == VL_BC_RAISE_OBJ ||
           op == VL_BC_RAISE_FROM;
}

} // namespace

bool vl_bc_verify(const uint8_t *fun_data, size_t len, size_t n_qstr, size_t n_obj, size_t n_children) {
    const uint8_t *const end = fun_data + len;
    if (len == 0 || !run_fits(fun_data, end, 8)) {
        return false;
    }
    vl_bytecode_sig_t sig;
    const uint8_t *p = vl_bc_decode_sig(fun_data, &sig);
    if (!run_fits(p, end, 8)) {
        return false;
    }
    size_t n_info;
    size_t n_cell;
    p = vl_bc_decode_prelude_size(p, &n_info, &n_cell);

    // The frame: n_state slots (16-bit count), handler entries (16-bit index).
    const size_t n_state = sig.n_state;
    if (n_state > 0xffff || sig.n_exc_stack > 0xffff) {
        return false;
    }
    size_t n_arg_slots = sig.n_pos_args + sig.n_kwonly_args;
    if (sig.scope_flags & VL_SCOPE_FLAG_VARARGS) {
        n_arg_slots++;
    }
    if (sig.scope_flags & VL_SCOPE_FLAG_VARKEYWORDS) {
        n_arg_slots++;
    }
    if (n_arg_slots > n_state || sig.n_def_pos_args > sig.n_pos_args) {
        return false;
    }

    // Source info: the name, the parameter names, the line table.
    if (n_info > size_t(end - p) || n_cell > size_t(end - p) - n_info) {
        return false;
    }
    cursor_t info = {p, p + n_info, true};
    if (next_uint(&info) >= n_qstr || !info.ok) {
        return false;
    }
    for (size_t i = 0; i < sig.n_pos_args + sig.n_kwonly_args; i++) {
        if (next_uint(&info) >= n_qstr || !info.ok) {
            return false;
        }
    }
    while (info.p < info.end) {
        uint8_t c = *info.p++;
        if ((c & 0x80) != 0) {
            if (info.p >= info.end) {
                return false;
            }
            info.p++;
        }
    }
    const uint8_t *cells = p + n_info;
    for (size_t i = 0; i < n_cell; i++) {
        if (cells[i] >= n_state) {
            return false;
        }
    }
    const uint8_t *const opcodes = cells + n_cell;
    if (opcodes >= end) {
        return false;
    }

    // Instructions: decode each, mark its start, check its operands.
    const size_t code_len = size_t(end - opcodes);
    uint8_t *starts = m_new0(uint8_t, (code_len + 7) / 8);
    bool ok = true;
    uint8_t last_op = 0;
    cursor_t c = {opcodes, end, true};
    while (ok && c.p < end) {
        const size_t at = size_t(c.p - opcodes);
        starts[at / 8] |= uint8_t(1u << (at % 8));
        const uint8_t op = next_byte(&c);
        last_op = op;
        if (!vl_bc_is_defined(op)) {
            ok = false;
            break;
        }
        switch (vl_bc_format(op)) {
            case VL_BC_FORMAT_QSTR:
                ok = next_uint(&c) < n_qstr && c.ok;
                break;
            case VL_BC_FORMAT_VAR_UINT: {
                if (op == VL_BC_LOAD_CONST_SMALL_INT) {
                    ok = next_small_int(&c);
                    break;
                }
                const size_t v = next_uint(&c);
                ok = c.ok;
                switch (op) {
                    case VL_BC_MAKE_FUNCTION:
                    case VL_BC_MAKE_FUNCTION_DEFARGS:
                    case VL_BC_MAKE_CLOSURE:
                    case VL_BC_MAKE_CLOSURE_DEFARGS:
                        ok = ok && v < n_children;
                        if (ok && (op == VL_BC_MAKE_CLOSURE || op == VL_BC_MAKE_CLOSURE_DEFARGS)) {
                            const uint8_t n_closed = next_byte(&c);
                            ok = c.ok && n_closed <= n_state;
                        }
                        break;
                    case VL_BC_LOAD_CONST_OBJ:
                        ok = ok && v < n_obj;
                        break;
                    case VL_BC_LOAD_FAST_N:
                    case VL_BC_STORE_FAST_N:
                    case VL_BC_DELETE_FAST:
                    case VL_BC_LOAD_DEREF:
                    case VL_BC_STORE_DEREF:
                    case VL_BC_DELETE_DEREF:
                        ok = ok && v < n_state;
                        break;
                    case VL_BC_CALL_FUNCTION:
                    case VL_BC_CALL_FUNCTION_VAR_KW:
                    case VL_BC_CALL_METHOD:
                    case VL_BC_CALL_METHOD_VAR_KW:
                        // n_pos in bits 0-7, n_kw in bits 8-15: what is popped fits the frame.
                        ok = ok && v <= 0xffff && (v & 0xff) + 2 * ((v >> 8) & 0xff) <= n_state;
                        break;
                    case VL_BC_UNPACK_EX:
                        ok = ok && v <= 0xffff && (v & 0xff) + ((v >> 8) & 0xff) + 1 <= n_state;
                        break;
                    case VL_BC_BUILD_SLICE:
                        ok = ok && (v == 2 || v == 3);
                        break;
                    case VL_BC_BUILD_MAP:
                        // A size hint, not a count of stack items (a huge one is only
                        // a MemoryError).
                        break;
                    case VL_BC_STORE_COMP:
                        ok = ok && (v & 3) != 3 && (v >> 2) <= n_state;
                        break;
                    default:
                        // Counts of values popped or pushed.
                        ok = ok && v <= n_state;
                        break;
                }
                break;
            }
            case VL_BC_FORMAT_OFFSET: {
                uint8_t b0 = next_byte(&c);
                size_t raw = b0;
                if (c.ok && (b0 & 0x80) != 0) {
                    raw = (b0 & 0x7f) | (size_t(next_byte(&c)) << 7);
                }
                ptrdiff_t offset = ptrdiff_t(raw);
                if (vl_bc_is_signed_jump(op)) {
                    offset -= (b0 & 0x80) != 0 ? 0x4000 : 0x40;
                }
                if (op == VL_BC_UNWIND_JUMP) {
                    next_byte(&c); // the count
                }
                ok = c.ok;
                if (ok) {
                    // The destination must lie inside the instructions; whether it is an
                    // instruction start is checked once all starts are known.
                    const ptrdiff_t target = (c.p - opcodes) + offset;
                    ok = target >= 0 && size_t(target) < code_len;
                }
                break;
            }
            default:
                if (op >= VL_BC_LOAD_FAST_MULTI && op < VL_BC_STORE_FAST_MULTI + VL_BC_STORE_FAST_MULTI_NUM) {
                    ok = size_t(op & 0x0f) < n_state;
                }
                break;
        }
        ok = ok && c.ok;
    }
    ok = ok && is_terminator(last_op);

    // Every jump lands on an instruction start.
    if (ok) {
        cursor_t j = {opcodes, end, true};
        while (ok && j.p < end) {
            vl_bc_insn_t insn;
            const uint8_t *next = vl_bc_decode_insn(j.p, &insn);
            if (insn.format == VL_BC_FORMAT_OFFSET) {
                const size_t t = size_t(insn.target - opcodes);
                ok = (starts[t / 8] & (1u << (t % 8))) != 0;
            }
            j.p = next;
        }
    }
    m_free(starts);
    return ok;
}

// ---- The flow check -----------------------------------------------------------------------
//
// What the structural check above cannot see: how deep the value stack gets and what its
// slots hold. The interpreter trusts the code on both: an instruction reads and writes
// its operands relative to the stack top without bounds checks, the finally and with
// handlers and the unwind paths read markers (a raw destination address, a count) that
// earlier instructions left on the stack, FOR_ITER uses four slots as an iterator built
// in place, LOAD_DEREF reads a cell out of a local slot, and the make-function
// instructions read the defaults that the child's prelude promises.
//
// So every function is run abstractly: a worklist over the states at block leaders (jump
// and handler targets), each state a typed copy of the value stack and of the handler
// stack. Ordinary values merge (an int and a str are both "an object"); markers,
// iterator slots and handler entries must agree exactly, and states that differ there
// are kept apart (a finally clause is analysed once for each way it can be entered: the
// fall-through None or an exception, a pending return, each pending jump). Exceptions
// are edges from every instruction to the handler the interpreter would choose (the
// nearest entry whose handler has not started), with the stack cut to the entry's depth
// plus the exception. The stack never goes below its base or into the local slots, the
// handler stack never beyond the prelude's bound, and each instruction finds what it
// needs below it. Children are checked after their parent, knowing how it makes them: the
// leading slots a closure fills with cells, and that the defaults match the prelude.

namespace {

// Abstract slot kinds. Up to K_TUPLE: an object handle, never null.
enum : uint8_t {
    K_OBJ,
    K_NONE,
    K_EXC,  // an exception instance (what a handler receives)
    K_NE,   // None or an exception
    K_CELL, // a cell (LOAD_FAST of a cell slot)
    K_STR,
    K_LIST, // made by BUILD_LIST (STORE_COMP's list)
    K_DICT, // made by BUILD_MAP
    K_SET,  // made by BUILD_SET
    K_TUPLE, // a tuple, aux = its length
    K_NULL,     // the null handle
    K_NULLABLE, // an object or null
    K_PINT,     // marker count: aux = count + 1 (0: a pending return)
    K_PDEST,    // marker destination of a pending jump: aux = its offset
    K_ITER0,    // the four slots of an iterator kept on the stack
    K_ITER1,
    K_ITER2,
    K_ITER3,
};

typedef uint32_t slot_t;
constexpr unsigned kKindBits = 5;
constexpr uint32_t kAuxMax = (uint32_t(1) << (32 - kKindBits)) - 1;

constexpr slot_t mk(uint8_t k, uint32_t aux = 0) {
    return slot_t(k) | (aux << kKindBits);
}
constexpr uint8_t kind_of(slot_t s) {
    return uint8_t(s & ((1u << kKindBits) - 1));
}
constexpr uint32_t aux_of(slot_t s) {
    return s >> kKindBits;
}
constexpr bool is_value(slot_t s) {
    return kind_of(s) <= K_TUPLE;
}
constexpr bool is_nullish(slot_t s) {
    return kind_of(s) <= K_NULLABLE;
}
constexpr bool is_iter(slot_t s) {
    return kind_of(s) >= K_ITER0;
}
constexpr bool is_none_or_exc(uint8_t k) {
    return k == K_NONE || k == K_EXC || k == K_NE;
}

// Two slots of the same place at a merge: both ordinary (joined), or exactly equal.
constexpr bool mergeable(slot_t a, slot_t b) {
    return a == b || (is_nullish(a) && is_nullish(b));
}
slot_t join(slot_t a, slot_t b) {
    if (a == b) {
        return a;
    }
    const uint8_t ka = kind_of(a);
    const uint8_t kb = kind_of(b);
    if (ka >= K_NULL || kb >= K_NULL) {
        return mk(K_NULLABLE);
    }
    if (is_none_or_exc(ka) && is_none_or_exc(kb)) {
        return mk(K_NE);
    }
    return mk(K_OBJ);
}

struct entry_t {
    uint32_t handler; // offset of the handler code
    uint16_t depth;   // the stack depth the handler starts from
    uint16_t finally; // finally type (SETUP_FINALLY, SETUP_WITH)
};
static_assert(sizeof(entry_t) == 8);
bool operator==(const entry_t &a, const entry_t &b) {
    return a.handler == b.handler && a.depth == b.depth && a.finally == b.finally;
}

// A stored state: a block of words: header, then n slots, then m entries.
enum : size_t { H_NEXT, H_PC, H_NM, H_QUEUED, H_WORDS };
constexpr uint32_t kNoState = 0xffffffff;

// Bounds that keep a crafted function from costing unbounded time or memory: states kept
// apart per leader, and instructions walked per byte of code.
constexpr size_t kMaxStatesPerLeader = 256;
constexpr size_t kStepsPerByte = 256;

// Working memory of the flow check, kept for a whole code tree: a few growing blocks
// rather than one per state (allocation costs more than the check itself).
struct scratch_t {
    uint32_t *fixed; // per function: bitmaps, leader tables, working states
    size_t fixed_words;
    uint32_t *pool; // stored states, one after the other
    size_t pool_words;
    uint32_t *work; // offsets of queued states
    size_t work_words;
};

// Room for `need` words in *block (of *words words), keeping what it holds.
uint32_t *grow(uint32_t **block, size_t *words, size_t need) {
    if (need > *words) {
        size_t n = vl_size_add(*words, *words / 2);
        if (n < need) {
            n = vl_size_add(need, 64);
        }
        *block = m_renew(uint32_t, *block, *words, n);
        *words = n;
    }
    return *block;
}

struct flow_t {
    const uint8_t *code;
    size_t len;
    size_t cap;     // value-stack slots below the local slots
    size_t max_exc; // handler entries the frame has room for
    const uint8_t *cells; // bitmap over local slot numbers: holds a cell throughout
    const vl_module_constants_t *consts;
    size_t n_obj;
    vl_raw_code_t *const *children;
    size_t n_children;
    uint16_t *closed; // per child: fewest cells it is made with (kNotMade: never)
    const uint8_t *leader_bits;
    uint32_t *leader_pcs;
    size_t n_leaders;
    uint32_t *heads;
    uint16_t *counts;
    uint16_t *depths; // per leader: the depth every path brings
    scratch_t *sc;   // the stored states (by offset into sc->pool) and the worklist
    size_t pool_len;
    size_t n_work;
    slot_t *cur;
    slot_t *tmp;
    slot_t *xs;
    entry_t *cur_e;
    entry_t *tmp_e;
    entry_t *xe;            // the entries of the last exception edge (its slots: xs)
    uint32_t last_handler;  // and its handler (kNoState: none yet), entry count, depth
    size_t last_m;
    size_t last_depth;
    size_t steps;
    bool ok;

    bool fail() {
        ok = false;
        return false;
    }
    bool is_leader(size_t pc) const {
        return (leader_bits[pc / 8] & (1u << (pc % 8))) != 0;
    }
    size_t leader_index(size_t pc) const {
        size_t lo = 0;
        size_t hi = n_leaders;
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            if (leader_pcs[mid] < pc) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        return lo;
    }
    static slot_t *slots_of(uint32_t *s) {
        return s + H_WORDS;
    }
    static entry_t *entries_of(uint32_t *s) {
        return reinterpret_cast<entry_t *>(s + H_WORDS + (s[H_NM] & 0xffff));
    }

    uint32_t *state(uint32_t si) const {
        return sc->pool + si;
    }

    bool queue(uint32_t si) {
        if (state(si)[H_QUEUED]) {
            return true;
        }
        grow(&sc->work, &sc->work_words, n_work + 1)[n_work] = si;
        n_work++;
        state(si)[H_QUEUED] = 1;
        return true;
    }

    // The state (slots, n; entries, m) reaches the leader at pc.
    bool add_state(size_t pc, const slot_t *slots, size_t n, const entry_t *entries, size_t m) {
        if (!ok) {
            return false;
        }
        if (pc >= len || !is_leader(pc) || n > cap || m > max_exc) {
            return fail();
        }
        const size_t li = leader_index(pc);
        // Every path into a leader has the same depth, a pending return or jump counting
        // as one slot like the None or exception it replaces.
        size_t depth = n;
        for (size_t i = 0; i < n; i++) {
            depth -= kind_of(slots[i]) == K_PINT ? 1 : 0;
        }
        if (heads[li] == kNoState) {
            depths[li] = uint16_t(depth);
        } else if (depths[li] != depth) {
            return fail();
        }
        for (uint32_t si = heads[li]; si != kNoState; si = state(si)[H_NEXT]) {
            uint32_t *s = state(si);
            if ((s[H_NM] & 0xffff) != n || (s[H_NM] >> 16) != m) {
                continue;
            }
            slot_t *ss = slots_of(s);
            entry_t *se = entries_of(s);
            bool same = true;
            for (size_t i = 0; i < m && same; i++) {
                same = se[i] == entries[i];
            }
            for (size_t i = 0; i < n && same; i++) {
                same = mergeable(ss[i], slots[i]);
            }
            if (!same) {
                continue;
            }
            bool changed = false;
            for (size_t i = 0; i < n; i++) {
                slot_t j = join(ss[i], slots[i]);
                if (j != ss[i]) {
                    ss[i] = j;
                    changed = true;
                }
            }
            return !changed || queue(si);
        }
        if (counts[li] >= kMaxStatesPerLeader) {
            return fail();
        }
        counts[li]++;
        const size_t words = H_WORDS + n + 2 * m;
        if (pool_len + words > 0xfffffff0u) {
            return fail();
        }
        const uint32_t si = uint32_t(pool_len);
        uint32_t *s = grow(&sc->pool, &sc->pool_words, pool_len + words) + si;
        pool_len += words;
        s[H_NEXT] = heads[li];
        s[H_PC] = uint32_t(pc);
        s[H_NM] = uint32_t(n) | (uint32_t(m) << 16);
        s[H_QUEUED] = 0;
        memcpy(slots_of(s), slots, n * sizeof(slot_t));
        memcpy(entries_of(s), entries, m * sizeof(entry_t));
        heads[li] = si;
        return queue(si);
    }

    // An exception raised by the instruction at p, with the handler entries `entries` and
    // the stack intact below `base`: to the nearest handler that has not started.
    bool exc_edge(size_t p, const slot_t *slots, size_t base, const entry_t *entries, size_t m) {
        while (m > 0 && entries[m - 1].handler <= p) {
            m--;
        }
        if (m == 0) {
            return ok;
        }
        const entry_t &e = entries[m - 1];
        if (e.depth > base || size_t(e.depth) + 1 > cap) {
            return fail();
        }
        // Consecutive instructions of a try body mostly send the same state: then the
        // handler's state already holds it.
        if (e.handler == last_handler && m == last_m && e.depth == last_depth &&
            memcmp(xs, slots, e.depth * sizeof(slot_t)) == 0 && memcmp(xe, entries, m * sizeof(entry_t)) == 0) {
            return ok;
        }
        memcpy(xs, slots, e.depth * sizeof(slot_t));
        xs[e.depth] = mk(K_EXC);
        memcpy(xe, entries, m * sizeof(entry_t));
        last_handler = e.handler;
        last_m = m;
        last_depth = e.depth;
        return add_state(e.handler, xs, size_t(e.depth) + 1, entries, m);
    }

    // A successor state of the instruction at p: also an exception after the instruction
    // (the pending-event check after jumps and calls raises there).
    bool succ(size_t target, size_t p, const slot_t *slots, size_t n, const entry_t *entries, size_t m) {
        return exc_edge(p, slots, n, entries, m) && add_state(target, slots, n, entries, m);
    }

    // A pending jump: tmp[0..n) with the destination on top, tmp_e[0..m); the count's low
    // seven bits are the handler entries still to leave; at p.
    bool unwind(size_t p, size_t n, size_t m, uint32_t count, size_t dest) {
        uint32_t left = count & 0x7f;
        while (left > 0) {
            left--;
            if (m == 0) {
                return fail();
            }
            const entry_t e = tmp_e[m - 1];
            if (e.depth > n) {
                return fail();
            }
            if (e.finally && e.handler > p) {
                // The finally clause runs first, over the destination and the count.
                if (size_t(e.depth) + 2 > cap) {
                    return fail();
                }
                tmp[e.depth] = mk(K_PDEST, uint32_t(dest));
                tmp[e.depth + 1] = mk(K_PINT, (left | (count & VL_BC_UNWIND_JUMP_FOR_LOOP)) + 1);
                return succ(e.handler, p, tmp, size_t(e.depth) + 2, tmp_e, m);
            }
            if (size_t(e.depth) + 1 > cap) {
                return fail();
            }
            tmp[e.depth] = mk(K_PDEST, uint32_t(dest));
            n = size_t(e.depth) + 1;
            m--;
        }
        n--; // the destination
        if (count & VL_BC_UNWIND_JUMP_FOR_LOOP) {
            if (n < 4) {
                return fail();
            }
            n -= 4;
        }
        return succ(dest, p, tmp, n, tmp_e, m);
    }

    // A return of tmp[n - 1] (a value) through the entries tmp_e[0..m), at p.
    bool ret(size_t p, size_t n, size_t m) {
        const slot_t v = tmp[n - 1];
        if (!is_value(v)) {
            return fail();
        }
        while (m > 0) {
            const entry_t e = tmp_e[m - 1];
            if (e.depth > n) {
                return fail();
            }
            if (e.finally && e.handler > p) {
                if (size_t(e.depth) + 2 > cap) {
                    return fail();
                }
                tmp[e.depth] = v;
                tmp[e.depth + 1] = mk(K_PINT, 0);
                return succ(e.handler, p, tmp, size_t(e.depth) + 2, tmp_e, m);
            }
            if (size_t(e.depth) + 1 > cap) {
                return fail();
            }
            tmp[e.depth] = v;
            n = size_t(e.depth) + 1;
            m--;
        }
        return true;
    }

    bool is_cell_slot(size_t slot) const {
        return (cells[slot / 8] & (1u << (slot % 8))) != 0;
    }

    slot_t const_kind(size_t idx) const {
        vl_obj_t o = consts->obj_table[idx];
        if (o == vl_const_none) {
            return mk(K_NONE);
        }
        if (vl_obj_is_qstr(o) || vl_obj_is_type(o, &vl_type_str)) {
            return mk(K_STR);
        }
        if (vl_obj_is_type(o, &vl_type_tuple)) {
            size_t l = vl_obj_to_ptr<vl_obj_tuple_t>(o)->len;
            return l <= kAuxMax ? mk(K_TUPLE, uint32_t(l)) : mk(K_OBJ);
        }
        return mk(K_OBJ);
    }

    // The instruction at pc pops k of the n slots: they must be there, and an exception
    // it raises (having perhaps overwritten them) reaches a handler over the rest.
    // Instructions that cannot raise keep all n intact (an exception thrown into a
    // generator resuming there finds them).
    bool pre(size_t pc, size_t n, size_t m, size_t k, bool raises = true) {
        return n >= k && exc_edge(pc, cur, raises ? n - k : n, cur_e, m);
    }

    // At pc: DUP_TOP, LOAD_GLOBAL BaseException, the exception-match operator and
    // POP_JUMP_IF_FALSE (what async with writes at the start of its finally handler). The
    // offset after them, and the jump's destination in *dest; 0 when the code differs.
    size_t base_exception_test(size_t pc, size_t *dest) const {
        static const uint8_t ops[] = {VL_BC_DUP_TOP, VL_BC_LOAD_GLOBAL,
                                      uint8_t(int(VL_BC_BINARY_OP_MULTI) + int(VL_BINARY_OP_EXCEPTION_MATCH)),
                                      VL_BC_POP_JUMP_IF_FALSE};
        for (uint8_t want : ops) {
            if (pc >= len || code[pc] != want) {
                return 0;
            }
            vl_bc_insn_t insn;
            const size_t next = size_t(vl_bc_decode_insn(code + pc, &insn) - code);
            if (want == VL_BC_LOAD_GLOBAL &&
                (consts == nullptr || insn.arg >= consts->n_qstr || consts->qstr_table[insn.arg] != VL_QSTR_BaseException)) {
                return 0;
            }
            if (want == VL_BC_POP_JUMP_IF_FALSE) {
                *dest = size_t(insn.target - code);
            }
            pc = next;
        }
        return pc;
    }

    bool walk(uint32_t si);
    bool make_fun(size_t child, size_t n_closed, bool defargs, size_t n);
};

constexpr uint16_t kNotMade = 0xffff;

// The make-function instruction for `child` with n_closed cells on top and, for the
// DEFARGS forms, the defaults pair below them; the stack is cur[0..n).
bool flow_t::make_fun(size_t child, size_t n_closed, bool defargs, size_t n) {
    if (child >= n_children || children == nullptr || children[child] == nullptr) {
        return fail();
    }
    vl_bytecode_sig_t csig;
    vl_bc_decode_sig(children[child]->fun_data, &csig);
    for (size_t i = 0; i < n_closed; i++) {
        if (kind_of(cur[n - 1 - i]) != K_CELL) {
            return fail();
        }
    }
    const bool want_kw = (csig.scope_flags & VL_SCOPE_FLAG_DEFKWARGS) != 0;
    if (defargs) {
        const slot_t pos = cur[n - n_closed - 2];
        const slot_t kw = cur[n - n_closed - 1];
        const bool pos_ok = (kind_of(pos) == K_NULL && csig.n_def_pos_args == 0) ||
                            (kind_of(pos) == K_TUPLE && aux_of(pos) == csig.n_def_pos_args);
        const bool kw_ok = kind_of(kw) == (want_kw ? K_DICT : K_NULL);
        if (!pos_ok || !kw_ok) {
            return fail();
        }
    } else if (csig.n_def_pos_args != 0 || want_kw) {
        return fail();
    }
    // The closure's cells fill the first parameter slots of every call.
    const size_t n_free = n_closed < csig.n_pos_args ? n_closed : csig.n_pos_args;
    if (closed[child] == kNotMade || n_free < closed[child]) {
        closed[child] = uint16_t(n_free);
    }
    return true;
}

bool flow_t::walk(uint32_t si) {
    uint32_t *s = state(si);
    s[H_QUEUED] = 0;
    size_t pc = s[H_PC];
    size_t n = s[H_NM] & 0xffff;
    size_t m = s[H_NM] >> 16;
    memcpy(cur, slots_of(s), n * sizeof(slot_t));
    memcpy(cur_e, entries_of(s), m * sizeof(entry_t));

// The instruction pops k slots (which it may overwrite before it raises).
#define NEED(k)                      \
    do {                             \
        if (!pre(pc, n, m, (k))) {   \
            return fail();           \
        }                            \
    } while (0)
#define NEED_QUIET(k)                    \
    do {                                 \
        if (!pre(pc, n, m, (k), false)) { \
            return fail();               \
        }                                \
    } while (0)
#define ROOM(k)                         \
    do {                                \
        if (n + size_t(k) > cap) {      \
            return fail();              \
        }                               \
    } while (0)
#define VALUE(i)                         \
    do {                                 \
        if (!is_value(cur[n - 1 - (i)])) { \
            return fail();               \
        }                                \
    } while (0)
#define PUSH(slot) (cur[n++] = (slot))
#define TARGET size_t(insn.target - code)

    for (;;) {
        if (steps == 0) {
            return fail();
        }
        steps--;
        vl_bc_insn_t insn;
        const uint8_t *next_ip = vl_bc_decode_insn(code + pc, &insn);
        size_t next = size_t(next_ip - code);
        const uint8_t op = insn.opcode;
        bool falls = true;

        if (op >= VL_BC_LOAD_CONST_SMALL_INT_MULTI && op < VL_BC_LOAD_FAST_MULTI) {
            NEED_QUIET(0);
            ROOM(1);
            PUSH(mk(K_OBJ));
        } else if (op >= VL_BC_LOAD_FAST_MULTI && op < VL_BC_STORE_FAST_MULTI) {
            NEED_QUIET(0);
            ROOM(1);
            PUSH(mk(is_cell_slot(op - VL_BC_LOAD_FAST_MULTI) ? K_CELL : K_OBJ));
        } else if (op >= VL_BC_STORE_FAST_MULTI && op < VL_BC_UNARY_OP_MULTI) {
            NEED_QUIET(1);
            if (!is_nullish(cur[n - 1]) || is_cell_slot(op - VL_BC_STORE_FAST_MULTI)) {
                return fail();
            }
            n--;
        } else if (op >= VL_BC_UNARY_OP_MULTI && op < VL_BC_UNARY_OP_MULTI + VL_BC_UNARY_OP_MULTI_NUM) {
            NEED_QUIET(1);
            VALUE(0);
            cur[n - 1] = mk(K_OBJ);
        } else if (op >= VL_BC_BINARY_OP_MULTI) {
            NEED(2);
            VALUE(0);
            VALUE(1);
            n--;
            cur[n - 1] = mk(K_OBJ);
        } else {
            switch (op) {
                case VL_BC_LOAD_CONST_FALSE:
                case VL_BC_LOAD_CONST_TRUE:
                case VL_BC_LOAD_CONST_SMALL_INT:
                case VL_BC_LOAD_NAME:
                case VL_BC_LOAD_GLOBAL:
                case VL_BC_LOAD_BUILD_CLASS:
                    NEED(0);
                    ROOM(1);
                    PUSH(mk(K_OBJ));
                    break;
                case VL_BC_LOAD_CONST_NONE:
                    NEED_QUIET(0);
                    ROOM(1);
                    PUSH(mk(K_NONE));
                    break;
                case VL_BC_LOAD_CONST_STRING:
                    NEED_QUIET(0);
                    ROOM(1);
                    PUSH(mk(K_STR));
                    break;
                case VL_BC_LOAD_CONST_OBJ:
                    NEED(0);
                    ROOM(1);
                    if (insn.arg >= n_obj) {
                        return fail();
                    }
                    PUSH(const_kind(insn.arg));
                    break;
                case VL_BC_LOAD_NULL:
                    NEED_QUIET(0);
                    ROOM(1);
                    PUSH(mk(K_NULL));
                    break;
                case VL_BC_LOAD_FAST_N:
                    NEED(0);
                    ROOM(1);
                    PUSH(mk(is_cell_slot(insn.arg) ? K_CELL : K_OBJ));
                    break;
                case VL_BC_LOAD_DEREF:
                    NEED(0);
                    ROOM(1);
                    if (!is_cell_slot(insn.arg)) {
                        return fail();
                    }
                    PUSH(mk(K_OBJ));
                    break;
                case VL_BC_STORE_FAST_N:
                    NEED(1);
                    if (!is_nullish(cur[n - 1]) || is_cell_slot(insn.arg)) {
                        return fail();
                    }
                    n--;
                    break;
                case VL_BC_STORE_DEREF:
                    NEED(1);
                    if (!is_nullish(cur[n - 1]) || !is_cell_slot(insn.arg)) {
                        return fail();
                    }
                    n--;
                    break;
                case VL_BC_DELETE_FAST:
                    NEED(0);
                    if (is_cell_slot(insn.arg)) {
                        return fail();
                    }
                    break;
                case VL_BC_DELETE_DEREF:
                    NEED(0);
                    if (!is_cell_slot(insn.arg)) {
                        return fail();
                    }
                    break;
                case VL_BC_DELETE_NAME:
                case VL_BC_DELETE_GLOBAL:
                    NEED(0);
                    break;
                case VL_BC_STORE_NAME:
                case VL_BC_STORE_GLOBAL:
                case VL_BC_IMPORT_STAR:
                case VL_BC_POP_JUMP_IF_TRUE:
                case VL_BC_POP_JUMP_IF_FALSE:
                    NEED(1);
                    VALUE(0);
                    n--;
                    if (op == VL_BC_POP_JUMP_IF_TRUE || op == VL_BC_POP_JUMP_IF_FALSE) {
                        if (!succ(TARGET, pc, cur, n, cur_e, m)) {
                            return fail();
                        }
                    }
                    break;
                case VL_BC_LOAD_ATTR:
                case VL_BC_GET_ITER:
                    NEED(1);
                    VALUE(0);
                    cur[n - 1] = mk(K_OBJ);
                    break;
                case VL_BC_LOAD_METHOD:
                    NEED(1);
                    VALUE(0);
                    ROOM(1);
                    cur[n - 1] = mk(K_OBJ);
                    PUSH(mk(K_NULLABLE));
                    break;
                case VL_BC_LOAD_SUPER_METHOD:
                    NEED(3);
                    VALUE(0);
                    VALUE(1);
                    VALUE(2);
                    n -= 1;
                    cur[n - 2] = mk(K_OBJ);
                    cur[n - 1] = mk(K_NULLABLE);
                    break;
                case VL_BC_STORE_ATTR:
                    NEED(2);
                    VALUE(0);
                    if (!is_nullish(cur[n - 2])) {
                        return fail();
                    }
                    n -= 2;
                    break;
                case VL_BC_LOAD_SUBSCR:
                    NEED(2);
                    VALUE(0);
                    VALUE(1);
                    n--;
                    cur[n - 1] = mk(K_OBJ);
                    break;
                case VL_BC_STORE_SUBSCR:
                    NEED(3);
                    VALUE(0);
                    VALUE(1);
                    if (!is_nullish(cur[n - 3])) {
                        return fail();
                    }
                    n -= 3;
                    break;
                case VL_BC_IMPORT_NAME:
                    NEED(2);
                    VALUE(0);
                    VALUE(1);
                    n--;
                    cur[n - 1] = mk(K_OBJ);
                    break;
                case VL_BC_IMPORT_FROM:
                    NEED(0);
                    if (n < 1) {
                        return fail();
                    }
                    VALUE(0);
                    ROOM(1);
                    PUSH(mk(K_OBJ));
                    break;
                case VL_BC_DUP_TOP:
                    if (n >= 1 && (kind_of(cur[n - 1]) == K_EXC || kind_of(cur[n - 1]) == K_PINT)) {
                        size_t dest = 0;
                        const size_t after = base_exception_test(pc, &dest);
                        if (after != 0) {
                            // The async with's finally handler telling an exception from a
                            // pending return or jump: an exception is a BaseException.
                            if (!pre(pc, n, m, 0) || n + 2 > cap) {
                                return fail();
                            }
                            if (kind_of(cur[n - 1]) == K_EXC) {
                                next = after;
                            } else {
                                if (!succ(dest, pc, cur, n, cur_e, m)) {
                                    return fail();
                                }
                                falls = false;
                            }
                            break;
                        }
                    }
                    [[fallthrough]];
                case VL_BC_DUP_TOP_TWO: {
                    const size_t k = op == VL_BC_DUP_TOP ? 1 : 2;
                    NEED_QUIET(0);
                    if (n < k) {
                        return fail();
                    }
                    ROOM(k);
                    for (size_t i = 0; i < k; i++) {
                        // A copy of a marker count is an ordinary small integer; a copy
                        // of a destination or of iterator slots would be a raw word.
                        slot_t v = cur[n - k];
                        if (kind_of(v) == K_PINT) {
                            v = mk(K_OBJ);
                        } else if (!is_nullish(v)) {
                            return fail();
                        }
                        PUSH(v);
                    }
                    break;
                }
                case VL_BC_POP_TOP:
                    NEED_QUIET(1);
                    n--;
                    break;
                case VL_BC_ROT_TWO:
                case VL_BC_ROT_THREE: {
                    const size_t k = op == VL_BC_ROT_TWO ? 2 : 3;
                    NEED_QUIET(k);
                    for (size_t i = 0; i < k; i++) {
                        // Iterator slots stay together, in order.
                        if (is_iter(cur[n - 1 - i])) {
                            return fail();
                        }
                    }
                    const slot_t top = cur[n - 1];
                    for (size_t i = 1; i < k; i++) {
                        cur[n - i] = cur[n - i - 1];
                    }
                    cur[n - k] = top;
                    break;
                }
                case VL_BC_BUILD_TUPLE:
                case VL_BC_BUILD_LIST:
                case VL_BC_BUILD_SET:
                case VL_BC_BUILD_SLICE: {
                    const size_t k = insn.arg;
                    NEED(k);
                    if (k == 0) {
                        ROOM(1);
                    }
                    for (size_t i = 0; i < k; i++) {
                        VALUE(i);
                    }
                    n -= k;
                    PUSH(op == VL_BC_BUILD_TUPLE ? mk(K_TUPLE, uint32_t(k))
                         : op == VL_BC_BUILD_LIST ? mk(K_LIST)
                         : op == VL_BC_BUILD_SET  ? mk(K_SET)
                                                  : mk(K_OBJ));
                    break;
                }
                case VL_BC_BUILD_MAP:
                    NEED(0);
                    ROOM(1);
                    PUSH(mk(K_DICT));
                    break;
                case VL_BC_STORE_MAP:
                    // Into a dict, or into what OrderedDict(...) gave (the interpreter
                    // stores into anything else by subscription).
                    NEED(2);
                    if (n < 3) {
                        return fail();
                    }
                    VALUE(0);
                    VALUE(1);
                    VALUE(2);
                    n -= 2;
                    break;
                case VL_BC_STORE_COMP: {
                    const size_t k = (insn.arg & 3) == VL_BC_STORE_COMP_DICT ? 2 : 1;
                    const size_t at = insn.arg >> 2; // the collection: cur[n - 1 - at]
                    NEED(k);
                    if (at < k || at >= n) {
                        return fail();
                    }
                    const uint8_t want = (insn.arg & 3) == VL_BC_STORE_COMP_LIST   ? K_LIST
                                         : (insn.arg & 3) == VL_BC_STORE_COMP_DICT ? K_DICT
                                                                                   : K_SET;
                    if (kind_of(cur[n - 1 - at]) != want) {
                        return fail();
                    }
                    for (size_t i = 0; i < k; i++) {
                        VALUE(i);
                    }
                    n -= k;
                    break;
                }
                case VL_BC_UNPACK_SEQUENCE:
                case VL_BC_UNPACK_EX: {
                    const size_t k = op == VL_BC_UNPACK_SEQUENCE ? insn.arg
                                                                 : (insn.arg & 0xff) + ((insn.arg >> 8) & 0xff) + 1;
                    NEED(1);
                    VALUE(0);
                    n--;
                    ROOM(k);
                    for (size_t i = 0; i < k; i++) {
                        PUSH(mk(K_OBJ));
                    }
                    break;
                }
                case VL_BC_MAKE_FUNCTION:
                    NEED(0);
                    ROOM(1);
                    if (!make_fun(insn.arg, 0, false, n)) {
                        return fail();
                    }
                    PUSH(mk(K_OBJ));
                    break;
                case VL_BC_MAKE_FUNCTION_DEFARGS:
                    NEED(2);
                    if (!make_fun(insn.arg, 0, true, n)) {
                        return fail();
                    }
                    n -= 2;
                    PUSH(mk(K_OBJ));
                    break;
                case VL_BC_MAKE_CLOSURE:
                case VL_BC_MAKE_CLOSURE_DEFARGS: {
                    const bool defargs = op == VL_BC_MAKE_CLOSURE_DEFARGS;
                    const size_t k = size_t(insn.extra) + (defargs ? 2 : 0);
                    NEED(k);
                    if (k == 0) {
                        ROOM(1);
                    }
                    if (!make_fun(insn.arg, insn.extra, defargs, n)) {
                        return fail();
                    }
                    n -= k;
                    PUSH(mk(K_OBJ));
                    break;
                }
                case VL_BC_CALL_FUNCTION:
                case VL_BC_CALL_FUNCTION_VAR_KW:
                case VL_BC_CALL_METHOD:
                case VL_BC_CALL_METHOD_VAR_KW: {
                    const bool method = op == VL_BC_CALL_METHOD || op == VL_BC_CALL_METHOD_VAR_KW;
                    const bool var = op == VL_BC_CALL_FUNCTION_VAR_KW || op == VL_BC_CALL_METHOD_VAR_KW;
                    const size_t n_pos = insn.arg & 0xff;
                    const size_t n_kw = (insn.arg >> 8) & 0xff;
                    const size_t top = var ? 1 : 0; // the star bit set
                    const size_t k = 1 + (method ? 1 : 0) + n_pos + 2 * n_kw + top;
                    NEED(k);
                    slot_t *base = cur + n - k;
                    // The callable; the self slot of a method pair may be null.
                    if (!is_value(base[0]) || (method && !is_nullish(base[1]))) {
                        return fail();
                    }
                    const slot_t *args = base + 1 + (method ? 1 : 0);
                    for (size_t i = 0; i < n_pos; i++) {
                        if (!is_value(args[i])) {
                            return fail();
                        }
                    }
                    for (size_t i = 0; i < n_kw; i++) {
                        // A keyword name is any object (the call refuses what is not a
                        // str); a null name marks a ** argument.
                        const slot_t kn = args[n_pos + 2 * i];
                        if (!(is_value(kn) || (var && kind_of(kn) == K_NULL)) || !is_value(args[n_pos + 2 * i + 1])) {
                            return fail();
                        }
                    }
                    if (var && !is_value(cur[n - 1])) {
                        return fail();
                    }
                    n -= k;
                    PUSH(mk(K_OBJ));
                    break;
                }
                case VL_BC_JUMP:
                    NEED(0);
                    if (!succ(TARGET, pc, cur, n, cur_e, m)) {
                        return fail();
                    }
                    falls = false;
                    break;
                case VL_BC_JUMP_IF_TRUE_OR_POP:
                case VL_BC_JUMP_IF_FALSE_OR_POP:
                    NEED(1);
                    VALUE(0);
                    if (!succ(TARGET, pc, cur, n, cur_e, m)) {
                        return fail();
                    }
                    n--;
                    break;
                case VL_BC_SETUP_EXCEPT:
                case VL_BC_SETUP_FINALLY:
                    NEED_QUIET(0);
                    if (m >= max_exc || n > 0xffff) {
                        return fail();
                    }
                    cur_e[m++] = {uint32_t(TARGET), uint16_t(n), uint16_t(op == VL_BC_SETUP_FINALLY ? 1 : 0)};
                    break;
                case VL_BC_SETUP_WITH:
                    // __exit__ (two slots) over the manager, __enter__ above them while it
                    // is called; the entry starts from above the __exit__ pair.
                    NEED(1);
                    VALUE(0);
                    ROOM(3);
                    if (m >= max_exc) {
                        return fail();
                    }
                    cur[n - 1] = mk(K_OBJ);
                    PUSH(mk(K_NULLABLE));
                    cur_e[m++] = {uint32_t(TARGET), uint16_t(n), 1};
                    PUSH(mk(K_OBJ));
                    break;
                case VL_BC_POP_EXCEPT_JUMP:
                    NEED(0);
                    if (m == 0) {
                        return fail();
                    }
                    m--;
                    if (!succ(TARGET, pc, cur, n, cur_e, m)) {
                        return fail();
                    }
                    falls = false;
                    break;
                case VL_BC_WITH_CLEANUP: {
                    // __exit__ pair, then None, an exception, or a pending return/jump.
                    const bool pending = n >= 1 && kind_of(cur[n - 1]) == K_PINT;
                    const size_t below = pending ? 4 : 3;
                    NEED(0);
                    if (n < below || !is_value(cur[n - below]) || !is_nullish(cur[n - below + 1])) {
                        return fail();
                    }
                    if (!exc_edge(pc, cur, n - below, cur_e, m)) {
                        return fail();
                    }
                    if (pending) {
                        cur[n - 4] = cur[n - 2];
                        cur[n - 3] = cur[n - 1];
                        n -= 2;
                    } else {
                        const uint8_t k = kind_of(cur[n - 1]);
                        if (!is_none_or_exc(k)) {
                            return fail();
                        }
                        n -= 2;
                        cur[n - 1] = mk(k == K_NONE ? K_NONE : K_NE);
                    }
                    break;
                }
                case VL_BC_END_FINALLY: {
                    NEED(1);
                    if (m == 0) {
                        return fail();
                    }
                    m--;
                    const slot_t v = cur[n - 1];
                    const uint8_t k = kind_of(v);
                    if (is_none_or_exc(k)) {
                        n--;
                        if (!exc_edge(pc, cur, n, cur_e, m)) {
                            return fail();
                        }
                        falls = k != K_EXC;
                        break;
                    }
                    if (k != K_PINT || n < 2) {
                        return fail();
                    }
                    falls = false;
                    memcpy(tmp, cur, (n - 1) * sizeof(slot_t));
                    memcpy(tmp_e, cur_e, m * sizeof(entry_t));
                    if (aux_of(v) == 0) {
                        if (!ret(pc, n - 1, m)) {
                            return fail();
                        }
                        break;
                    }
                    const slot_t d = cur[n - 2];
                    if (kind_of(d) != K_PDEST || !unwind(pc, n - 1, m, aux_of(v) - 1, aux_of(d))) {
                        return fail();
                    }
                    break;
                }
                case VL_BC_UNWIND_JUMP:
                    NEED(0);
                    ROOM(2);
                    memcpy(tmp, cur, n * sizeof(slot_t));
                    memcpy(tmp_e, cur_e, m * sizeof(entry_t));
                    tmp[n] = mk(K_PDEST, uint32_t(TARGET));
                    if (!unwind(pc, n + 1, m, insn.extra, TARGET)) {
                        return fail();
                    }
                    falls = false;
                    break;
                case VL_BC_GET_ITER_STACK:
                    NEED(1);
                    VALUE(0);
                    ROOM(3);
                    cur[n - 1] = mk(K_ITER0);
                    PUSH(mk(K_ITER1));
                    PUSH(mk(K_ITER2));
                    PUSH(mk(K_ITER3));
                    break;
                case VL_BC_FOR_ITER: {
                    NEED(4);
                    const bool in_slots = kind_of(cur[n - 4]) == K_ITER0 && kind_of(cur[n - 3]) == K_ITER1 &&
                                          kind_of(cur[n - 2]) == K_ITER2 && kind_of(cur[n - 1]) == K_ITER3;
                    // Or an iterator object in the second slot under a null first slot.
                    const bool object = kind_of(cur[n - 4]) == K_NULL && is_value(cur[n - 3]);
                    if (!in_slots && !object) {
                        return fail();
                    }
                    if (!succ(TARGET, pc, cur, n - 4, cur_e, m)) {
                        return fail();
                    }
                    ROOM(1);
                    PUSH(mk(K_OBJ));
                    break;
                }
                case VL_BC_RETURN_VALUE:
                    NEED(1);
                    memcpy(tmp, cur, n * sizeof(slot_t));
                    memcpy(tmp_e, cur_e, m * sizeof(entry_t));
                    if (!ret(pc, n, m)) {
                        return fail();
                    }
                    falls = false;
                    break;
                case VL_BC_RAISE_LAST:
                    NEED(0);
                    falls = false;
                    break;
                case VL_BC_RAISE_OBJ:
                    NEED(1);
                    VALUE(0);
                    falls = false;
                    break;
                case VL_BC_RAISE_FROM:
                    NEED(2);
                    VALUE(0);
                    VALUE(1);
                    falls = false;
                    break;
                case VL_BC_YIELD_VALUE:
                    // The sent value replaces the yielded one.
                    NEED(1);
                    VALUE(0);
                    cur[n - 1] = mk(K_OBJ);
                    break;
                case VL_BC_YIELD_FROM:
                    NEED(2);
                    VALUE(0);
                    VALUE(1);
                    n--;
                    cur[n - 1] = mk(K_OBJ);
                    break;
                default:
                    return fail();
            }
        }
        if (!ok) {
            return false;
        }
        if (!falls) {
            return true;
        }
        if (m > 0 && !exc_edge(pc, cur, n, cur_e, m)) {
            return fail();
        }
        if (next >= len) {
            return fail();
        }
        if (is_leader(next)) {
            return add_state(next, cur, n, cur_e, m);
        }
        pc = next;
    }
#undef NEED
#undef NEED_QUIET
#undef ROOM
#undef VALUE
#undef PUSH
#undef TARGET
}

} // namespace

namespace {

bool flow_check(scratch_t *sc, const uint8_t *fun_data, size_t len, size_t n_free, const vl_module_constants_t *consts,
                vl_raw_code_t *const *children, size_t n_children, uint16_t *closed) {
    vl_bytecode_prelude_t pre;
    vl_bytecode_prelude_decode(fun_data, &pre);
    const vl_bytecode_sig_t &sig = pre.sig;
    const size_t n_state = sig.n_state;
    const uint8_t *const opcodes = pre.opcodes;
    const size_t code_len = size_t(fun_data + len - opcodes);
    const size_t max_exc = sig.n_exc_stack;

    // Bitmaps first: the cell slots, and the leaders.
    const size_t cell_words = (n_state + 31) / 32;
    const size_t leader_words = (code_len + 31) / 32;
    uint32_t *fixed = grow(&sc->fixed, &sc->fixed_words, cell_words + leader_words);
    memset(fixed, 0, (cell_words + leader_words) * sizeof(uint32_t));
    uint8_t *cells = reinterpret_cast<uint8_t *>(fixed);
    uint8_t *leaders = reinterpret_cast<uint8_t *>(fixed + cell_words);

    // The local slots: parameters, cells, and every slot an instruction names. The value
    // stack must stay below all of them.
    size_t n_locals = sig.n_pos_args + sig.n_kwonly_args + ((sig.scope_flags & VL_SCOPE_FLAG_VARARGS) ? 1 : 0) +
                      ((sig.scope_flags & VL_SCOPE_FLAG_VARKEYWORDS) ? 1 : 0);
    for (size_t i = 0; i < pre.n_cell; i++) {
        const size_t slot = pre.cells[i];
        cells[slot / 8] |= uint8_t(1u << (slot % 8));
        if (slot + 1 > n_locals) {
            n_locals = slot + 1;
        }
    }
    if (n_free > sig.n_pos_args) {
        n_free = sig.n_pos_args;
    }
    for (size_t slot = 0; slot < n_free; slot++) {
        cells[slot / 8] |= uint8_t(1u << (slot % 8));
    }

    // Leaders: the first instruction and every jump or handler target.
    leaders[0] |= 1;
    size_t n_leaders = 1;
    for (const uint8_t *ip = opcodes; ip < opcodes + code_len;) {
        vl_bc_insn_t insn;
        const uint8_t op = *ip;
        const uint8_t *next = vl_bc_decode_insn(ip, &insn);
        if (insn.format == VL_BC_FORMAT_OFFSET) {
            const size_t t = size_t(insn.target - opcodes);
            if ((leaders[t / 8] & (1u << (t % 8))) == 0) {
                leaders[t / 8] |= uint8_t(1u << (t % 8));
                n_leaders++;
            }
        }
        size_t slot = SIZE_MAX;
        if (op >= VL_BC_LOAD_FAST_MULTI && op < VL_BC_UNARY_OP_MULTI) {
            slot = op & 0x0f;
        } else if (op >= VL_BC_LOAD_FAST_N && op <= VL_BC_DELETE_DEREF) {
            slot = insn.arg;
        }
        if (slot != SIZE_MAX && slot + 1 > n_locals) {
            n_locals = slot + 1;
        }
        ip = next;
    }
    if (n_locals > n_state) {
        return false;
    }

    // Then the tables per leader and the working states (slot_room: the slots an
    // instruction may write above the top before its checks).
    const size_t cap = n_state - n_locals;
    const size_t slot_room = cap + 8;
    const size_t entry_words = 2 * (max_exc + 1);
    size_t total = cell_words + leader_words;
    const size_t at_pcs = total;
    total += n_leaders;
    const size_t at_heads = total;
    total += n_leaders;
    const size_t at_counts = total;
    total += n_leaders; // counts and depths, 16 bits each
    const size_t at_slots = total;
    total = vl_size_add(total, vl_size_mul(3, slot_room));
    const size_t at_entries = total;
    total = vl_size_add(total, vl_size_mul(3, entry_words));
    fixed = grow(&sc->fixed, &sc->fixed_words, total);

    flow_t f;
    f.code = opcodes;
    f.len = code_len;
    f.cap = cap;
    f.max_exc = max_exc;
    f.cells = reinterpret_cast<uint8_t *>(fixed);
    f.consts = consts;
    f.n_obj = consts == nullptr ? 0 : consts->n_obj;
    f.children = children;
    f.n_children = children == nullptr ? 0 : n_children;
    f.closed = closed;
    f.leader_bits = reinterpret_cast<uint8_t *>(fixed + cell_words);
    f.n_leaders = n_leaders;
    f.leader_pcs = fixed + at_pcs;
    for (size_t pc = 0, i = 0; pc < code_len; pc++) {
        if (f.leader_bits[pc / 8] == 0) {
            pc |= 7;
        } else if (f.leader_bits[pc / 8] & (1u << (pc % 8))) {
            f.leader_pcs[i++] = uint32_t(pc);
        }
    }
    f.heads = fixed + at_heads;
    f.counts = reinterpret_cast<uint16_t *>(fixed + at_counts);
    f.depths = f.counts + n_leaders;
    for (size_t i = 0; i < n_leaders; i++) {
        f.heads[i] = kNoState;
        f.counts[i] = 0;
    }
    f.sc = sc;
    f.pool_len = 0;
    f.n_work = 0;
    f.cur = fixed + at_slots;
    f.tmp = f.cur + slot_room;
    f.xs = f.tmp + slot_room;
    f.cur_e = reinterpret_cast<entry_t *>(fixed + at_entries);
    f.tmp_e = reinterpret_cast<entry_t *>(fixed + at_entries + entry_words);
    f.xe = reinterpret_cast<entry_t *>(fixed + at_entries + 2 * entry_words);
    f.last_handler = kNoState;
    f.last_m = 0;
    f.last_depth = 0;
    f.steps = vl_size_add(vl_size_mul(code_len, kStepsPerByte), 4096);
    f.ok = true;

    f.add_state(0, f.cur, 0, f.cur_e, 0);
    while (f.ok && f.n_work > 0) {
        f.walk(sc->work[--f.n_work]);
    }
    return f.ok;
}

} // namespace

bool vl_bc_verify_flow(const uint8_t *fun_data, size_t len, size_t n_free, const vl_module_constants_t *consts,
                       vl_raw_code_t *const *children, size_t n_children, uint16_t *closed) {
    scratch_t sc = {nullptr, 0, nullptr, 0, nullptr, 0};
    const bool ok = flow_check(&sc, fun_data, len, n_free, consts, children, n_children, closed);
    m_free(sc.fixed);
    m_free(sc.pool);
    m_free(sc.work);
    return ok;
}

namespace {

bool verify_tree(scratch_t *sc, const vl_raw_code_t *rc, size_t n_free, const vl_module_constants_t *consts,
                 unsigned depth) {
    if (depth > 256) {
        return false;
    }
    const size_t n_children = rc->n_children;
    uint16_t one;
    uint16_t *closed = n_children <= 1 ? &one : m_new(uint16_t, n_children);
    for (size_t i = 0; i < n_children; i++) {
        closed[i] = kNotMade;
    }
    bool ok = flow_check(sc, rc->fun_data, rc->fun_data_len, n_free, consts, rc->children, n_children, closed);
    // A child that no instruction makes can never run.
    for (size_t i = 0; ok && i < n_children; i++) {
        if (closed[i] != kNotMade) {
            ok = verify_tree(sc, rc->children[i], closed[i], consts, depth + 1);
        }
    }
    if (closed != &one) {
        m_free(closed);
    }
    return ok;
}

} // namespace

bool vl_bc_verify_tree(const vl_raw_code_t *rc, const vl_module_constants_t *consts) {
    // The module's code is called with no arguments and no defaults.
    vl_bytecode_sig_t sig;
    vl_bc_decode_sig(rc->fun_data, &sig);
    if (sig.n_def_pos_args != 0 || (sig.scope_flags & VL_SCOPE_FLAG_DEFKWARGS) != 0) {
        return false;
    }
    scratch_t sc = {nullptr, 0, nullptr, 0, nullptr, 0};
    const bool ok = verify_tree(&sc, rc, 0, consts, 0);
    m_free(sc.fixed);
    m_free(sc.pool);
    m_free(sc.work);
    return ok;
}
