// Expansion of compressed message records (see py/message.h for the format).
#include "py/message.h"

#include "py/qstr.h"
#include "py/vlstate.h"

#include "genhdr/compressed_messages_tables.generated.h"

namespace {

constexpr unsigned WORD_BASE = 128;
constexpr unsigned MAX_WORDS = 84;
constexpr unsigned QSTR_SYMBOL = 1;
constexpr unsigned QSTR_BITS = 11;
constexpr unsigned CODE_LENGTHS = 13;
constexpr unsigned WORD_LENGTHS = 10;

static_assert(sizeof(vl_message_table_data::lengths) == CODE_LENGTHS);
static_assert(sizeof(vl_message_table_data::wlencount) == WORD_LENGTHS);
static_assert(vl_message_table_data::word_count <= MAX_WORDS);

struct expander {
    const vl_message_tables_t *t;
    const uint8_t *in;
    uint8_t mask;
    char *out;
    size_t len;
    size_t cap; // the record's length: the expansion never writes past it

    unsigned bit() {
        const unsigned b = (*in & mask) ? 1 : 0;
        mask >>= 1;
        if (mask == 0) {
            in++;
            mask = 0x80;
        }
        return b;
    }

    // Canonical Huffman decoding with only the per-length counts. Returns -1 for a bit
    // pattern that is no code (a damaged record).
    int symbol() {
        unsigned code = 0;
        unsigned max_code = 0;
        unsigned searched = 0;
        for (unsigned n = 1;; n++) {
            code = code * 2 + bit();
            if (code < max_code) {
                break;
            }
            if (n >= CODE_LENGTHS) {
                return -1;
            }
            max_code = max_code * 2 + t->lengths[n];
            searched += t->lengths[n];
        }
        const size_t index = searched + code - max_code;
        return index < t->n_values ? t->values[index] : -1;
    }

    bool put_bytes(const char *s, size_t n) {
        if (n > cap - len) {
            return false;
        }
        for (size_t i = 0; i < n; i++) {
            out[len++] = s[i];
        }
        return true;
    }

    // A character (its UTF-8 form) or a word, whose bytes are symbols again.
    bool put_symbol(unsigned u, size_t depth) {
        if (u - WORD_BASE < MAX_WORDS) {
            unsigned w = u - WORD_BASE;
            unsigned i = 2;
            size_t offset = 0;
            while (w >= t->wlencount[i - 2]) {
                w -= t->wlencount[i - 2];
                offset += size_t(i) * t->wlencount[i - 2];
                if (++i - 2 >= WORD_LENGTHS) {
                    return false; // no such word
                }
            }
            if (depth >= t->max_word_depth) {
                return false;
            }
            const uint8_t *word = t->words + offset + size_t(w) * i;
            for (unsigned k = 0; k < i; k++) {
                if (!put_symbol(word[k], depth + 1)) {
                    return false;
                }
            }
            return true;
        }
        if (u < 0x80) {
            const char c = char(u);
            return put_bytes(&c, 1);
        }
        const char two[2] = {char(0xc0 | (u >> 6)), char(0x80 | (u & 0x3f))};
        return put_bytes(two, 2);
    }

    void run() {
        while (len < cap) {
            const size_t before = len;
            const int s = symbol();
            if (s < 0) {
                return;
            }
            if (unsigned(s) == QSTR_SYMBOL) {
                unsigned id = 0;
                for (unsigned k = 0; k < QSTR_BITS; k++) {
                    id = id * 2 + bit();
                }
                size_t qlen = 0;
                const char *text = t->interned_text != nullptr ? t->interned_text(id + 1, &qlen) : nullptr;
                if (text == nullptr || !put_bytes(text, qlen)) {
                    return;
                }
            } else if (!put_symbol(unsigned(s), 0)) {
                return;
            }
            if (len == before) {
                return; // every symbol yields text: no progress means a damaged record
            }
        }
    }
};

#if VL_MESSAGES_QSTR_REFS
// The firmware's records refer to built-in interned strings only. Their pools are reached
// through the interpreter state, which qstr_init() sets up when an interpreter instance
// starts; a message printed before the first one (the run cycle's, at boot) borrows that
// set-up for the lookup and leaves the state as it was. Built-in texts are constant, so
// the pointer stays valid.
const char *firmware_interned_text(size_t id, size_t *len) {
    if (id == 0 || id >= VL_QSTR_FIRST_RUNTIME_ID) {
        return nullptr;
    }
    if (VL_STATE_VM(last_pool) != nullptr) {
        return reinterpret_cast<const char *>(qstr_data(qstr(id), len));
    }
    auto &vm = vl_state_ctx.vm;
    const auto saved_chunk = vm.qstr_last_chunk;
    const auto saved_alloc = vm.qstr_last_alloc;
    const auto saved_used = vm.qstr_last_used;
    qstr_init();
    const char *text = reinterpret_cast<const char *>(qstr_data(qstr(id), len));
    vm.last_pool = nullptr;
    vm.qstr_last_chunk = saved_chunk;
    vm.qstr_last_alloc = saved_alloc;
    vm.qstr_last_used = saved_used;
    return text;
}
#endif

} // namespace

const vl_message_tables_t vl_message_tables = {
    vl_message_table_data::lengths,
    vl_message_table_data::values,
    vl_message_table_data::value_count,
    vl_message_table_data::wlencount,
    vl_message_table_data::words,
    vl_message_table_data::max_word_depth,
#if VL_MESSAGES_QSTR_REFS
    firmware_interned_text,
#else
    nullptr,
#endif
};

char *vl_message_expand(const vl_message_tables_t *tables, vl_rom_error_text_t msg, char *buf) {
    expander e{tables, msg->tail, 0x80, buf, 0, msg->data};
    e.run();
    buf[e.len] = '\0';
    return buf;
}

char *decompress(vl_rom_error_text_t msg, char *buf) {
    return vl_message_expand(&vl_message_tables, msg, buf);
}
