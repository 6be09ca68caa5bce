// Compressed messages: every record of the firmware and of the test corpora expands to its
// source text, byte for byte and with the exact stored length; the decoder itself on
// hand-made tables (canonical code shapes, nested words, interned strings, damaged input).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "py/message.h"
#include "py/qstr.h"
#include "py/vlstate.h"

#include "genhdr/compressed_messages_corpus.generated.h"
#include "genhdr/compressed_messages_synthetic.generated.h"
#include "genhdr/compressed_messages_tables.generated.h"

namespace {

// Expands msg into a heap buffer of exactly decompress_length(msg) bytes (so that the
// sanitizer build catches any write past it) and returns the text up to the NUL.
std::string expand(const vl_message_tables_t *tables, vl_rom_error_text_t msg, size_t *nul_at = nullptr) {
    std::vector<char> buf(decompress_length(msg), '\x55');
    char *r = vl_message_expand(tables, msg, buf.data());
    EXPECT_EQ(r, buf.data());
    const size_t n = strnlen(buf.data(), buf.size());
    EXPECT_LT(n, buf.size()) << "no NUL inside the buffer";
    if (nul_at != nullptr) {
        *nul_at = n;
    }
    return std::string(buf.data(), n);
}

template <typename Texts, typename Records>
void expect_all_records_expand(const vl_message_tables_t *tables, const Texts &texts, const Records &records) {
    ASSERT_EQ(texts.size(), records.size());
    for (size_t i = 0; i < texts.size(); i++) {
        const std::string_view want = texts[i];
        vl_rom_error_text_t msg = records[i];
        ASSERT_EQ(size_t(msg->data), want.size()) << "stored length of " << want;
        size_t nul_at = 0;
        const std::string got = expand(tables, msg, &nul_at);
        // The buffer of decompress_length bytes is filled completely, the NUL last.
        EXPECT_EQ(nul_at, size_t(msg->data)) << want;
        EXPECT_EQ(got, want) << "record " << i;
    }
    // The texts are distinct and in byte order (the compile-time lookup bisects them).
    for (size_t i = 1; i < texts.size(); i++) {
        EXPECT_LT(texts[i - 1], texts[i]) << i;
    }
}

const char *corpus_interned_text(size_t id, size_t *len) {
    if (id >= vl_message_corpus::qstr_texts.size()) {
        return nullptr;
    }
    *len = vl_message_corpus::qstr_texts[id].size();
    return vl_message_corpus::qstr_texts[id].data();
}

const char *synthetic_interned_text(size_t id, size_t *len) {
    if (id >= vl_message_synthetic::qstr_texts.size()) {
        return nullptr;
    }
    *len = vl_message_synthetic::qstr_texts[id].size();
    return vl_message_synthetic::qstr_texts[id].data();
}

#define TABLES_OF(ns, interned)                                                                \
    vl_message_tables_t {                                                                      \
        ns::lengths, ns::values, ns::value_count, ns::wlencount, ns::words, ns::max_word_depth, \
            interned                                                                           \
    }

const vl_message_tables_t corpus_tables = TABLES_OF(vl_message_corpus, corpus_interned_text);
const vl_message_tables_t synthetic_tables = TABLES_OF(vl_message_synthetic, synthetic_interned_text);

// ---- The firmware's messages ----------------------------------------------------------

TEST(Message, EveryFirmwareRecordExpandsToItsSourceText) {
    qstr_init(); // the records refer to built-in interned strings
    ASSERT_GT(vl_message_detail::message_count, 0u);
    expect_all_records_expand(&vl_message_tables, vl_message_detail::message_texts,
                              vl_message_detail::message_records);
    // decompress() is the same expansion with the firmware's tables.
    for (size_t i = 0; i < vl_message_detail::message_count; i++) {
        vl_rom_error_text_t msg = vl_message_detail::message_records[i];
        std::vector<char> buf(decompress_length(msg));
        EXPECT_EQ(decompress(msg, buf.data()), buf.data());
        EXPECT_EQ(std::string_view(buf.data()), vl_message_detail::message_texts[i]);
    }
}

// Counts the firmware's interned-string lookups.
size_t firmware_lookups = 0;
const char *counting_firmware_interned_text(size_t id, size_t *len) {
    firmware_lookups++;
    return vl_message_tables.interned_text(id, len);
}

TEST(Message, FirmwareRecordsExpandBeforeTheFirstInterpreterInstance) {
    // At boot the interpreter state is still empty: no interned-string pool is linked in.
    const qstr_pool_t *saved = VL_STATE_VM(last_pool);
    VL_STATE_VM(last_pool) = nullptr;
    ASSERT_NE(vl_message_tables.interned_text, nullptr);
    vl_message_tables_t tables = vl_message_tables;
    tables.interned_text = counting_firmware_interned_text;
    firmware_lookups = 0;
    for (size_t i = 0; i < vl_message_detail::message_count; i++) {
        EXPECT_EQ(expand(&tables, vl_message_detail::message_records[i]), vl_message_detail::message_texts[i]);
    }
    EXPECT_GT(firmware_lookups, 0u) << "some firmware message refers to an interned string";
    EXPECT_EQ(VL_STATE_VM(last_pool), nullptr) << "the state is left as it was";
    EXPECT_EQ(VL_STATE_VM(qstr_last_chunk), nullptr);
    VL_STATE_VM(last_pool) = saved;
}

TEST(Message, MacroPicksTheRecordOfItsTextAtCompileTime) {
    qstr_init();
    // A constant expression: usable in constexpr tables.
    static constexpr vl_rom_error_text_t table[] = {VL_ERROR_TEXT("name too long"),
                                                    VL_ERROR_TEXT("invalid interned string id")};
    static_assert(table[0]->data == 13);
    static_assert(table[1]->data == 26);
    EXPECT_EQ(expand(&vl_message_tables, table[0]), "name too long");
    EXPECT_EQ(expand(&vl_message_tables, table[1]), "invalid interned string id");
    // The same text anywhere gives the same record.
    EXPECT_EQ(VL_ERROR_TEXT("name too long"), table[0]);
    EXPECT_EQ(VL_ERROR_TEXT("name " "too long"), table[0]);
}

TEST(Message, FirmwareTablesKeepTheFormatLimits) {
    namespace t = vl_message_table_data;
    EXPECT_EQ(t::lengths[0], 0) << "no one-bit codes";
    unsigned codes = 0;
    double kraft = 0;
    for (unsigned k = 0; k < 13; k++) {
        codes += t::lengths[k];
        kraft += t::lengths[k] / double(1u << (k + 1));
    }
    EXPECT_EQ(codes, t::value_count);
    EXPECT_LE(kraft, 1.0);
    unsigned words = 0;
    for (unsigned j = 0; j < 10; j++) {
        words += t::wlencount[j];
    }
    EXPECT_EQ(words, t::word_count);
    EXPECT_LE(words, 84u);
}

// ---- Test corpora: the same generator on chosen texts and at full-firmware scale ------

TEST(Message, EveryCorpusRecordExpandsToItsSourceText) {
    expect_all_records_expand(&corpus_tables, vl_message_corpus::message_texts, vl_message_corpus::message_records);
}

TEST(Message, SyntheticCorpusOfFirmwareSizeExpands) {
    ASSERT_GE(vl_message_synthetic::message_count, 1500u);
    expect_all_records_expand(&synthetic_tables, vl_message_synthetic::message_texts,
                              vl_message_synthetic::message_records);
    EXPECT_EQ(vl_message_synthetic::word_count, 84u);
}

vl_rom_error_text_t corpus_record(std::string_view text) {
    for (size_t i = 0; i < vl_message_corpus::message_count; i++) {
        if (vl_message_corpus::message_texts[i] == text) {
            return vl_message_corpus::message_records[i];
        }
    }
    ADD_FAILURE() << "not in the corpus: " << text;
    return vl_message_corpus::message_records[0];
}

TEST(Message, EmptyTextHasLengthZero) {
    vl_rom_error_text_t msg = corpus_record("");
    EXPECT_EQ(msg->data, 0);
    EXPECT_EQ(decompress_length(msg), 1u);
    char buf[1] = {'x'};
    EXPECT_EQ(vl_message_expand(&corpus_tables, msg, buf), buf);
    EXPECT_EQ(buf[0], '\0');
}

// Counts the interned strings an expansion asks for.
std::vector<size_t> asked;
const char *counting_interned_text(size_t id, size_t *len) {
    asked.push_back(id);
    return corpus_interned_text(id, len);
}

TEST(Message, TextThatIsOneInternedStringIsOneReference) {
    vl_message_tables_t tables = corpus_tables;
    tables.interned_text = counting_interned_text;
    struct Case {
        const char *text;
        size_t id;
    } cases[] = {{"__init__", VL_QSTR___init__}, {"object", VL_QSTR_object}};
    for (const Case &c : cases) {
        asked.clear();
        vl_rom_error_text_t msg = corpus_record(c.text);
        EXPECT_EQ(expand(&tables, msg), c.text);
        ASSERT_EQ(asked.size(), 1u) << c.text;
        EXPECT_EQ(asked[0], c.id) << c.text;
    }
    // Without the interned strings the expansion stops short instead of guessing.
    tables.interned_text = nullptr;
    EXPECT_EQ(expand(&tables, corpus_record("__init__")), "");
}

TEST(Message, CorpusUsesWordsInsideWords) {
    namespace c = vl_message_corpus;
    bool nested = false;
    for (size_t i = 0; i < sizeof(c::words); i++) {
        if (c::words[i] >= 128 && c::words[i] < 128 + c::word_count) {
            nested = true;
        }
    }
    EXPECT_TRUE(nested) << "the corpus is meant to make the compressor nest words";
}

// ---- The decoder on hand-made tables ----------------------------------------------------

// Canonical codes from a table's lengths, as the generator assigns them: by length, then
// in the order of `values`.
struct code_t {
    unsigned bits;
    unsigned value;
};
std::vector<code_t> canonical(const uint8_t *lengths) {
    std::vector<code_t> codes;
    unsigned code = 0;
    for (unsigned len = 1; len <= 13; len++) {
        for (unsigned k = 0; k < lengths[len - 1]; k++) {
            codes.push_back({len, code++});
        }
        code <<= 1;
    }
    return codes;
}

struct bit_writer {
    std::vector<uint8_t> bytes;
    unsigned used = 8;
    void put(unsigned value, unsigned bits) {
        for (unsigned k = bits; k-- > 0;) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            if ((value >> k) & 1) {
                bytes.back() |= uint8_t(0x80 >> used);
            }
            used++;
        }
    }
};

// A record: the length byte, then the bit stream.
std::vector<uint8_t> record(uint8_t length, const bit_writer &w) {
    // One byte more: the bit reader may step onto the byte after the last code.
    std::vector<uint8_t> r(1 + w.bytes.size() + 1, 0);
    r[0] = length;
    for (size_t i = 0; i < w.bytes.size(); i++) {
        r[1 + i] = w.bytes[i];
    }
    return r;
}
vl_rom_error_text_t as_msg(const std::vector<uint8_t> &r) {
    return reinterpret_cast<vl_rom_error_text_t>(r.data());
}

// Symbols of the hand-made code, one per code length 2-11, none of 12 and two of 13 bits:
//   'a' 'b' 'c' 1 (interned) 0xE9 ('é') 128 ("ab") 129 (["ab"] 'c') 130 ([129] [129])
//   0xFF ('ÿ') 'z' 131 (a word missing from the table) 0xD4 ('Ô')
const uint8_t hand_lengths[13] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 2};
const uint8_t hand_values[] = {'a', 'b', 'c', 1, 0xE9, 128, 129, 130, 0xFF, 'z', 131, 0xD4};
// Three words of two bytes each; 131 is past the end of the table.
const uint8_t hand_wlencount[10] = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const uint8_t hand_words[] = {'a', 'b', 128, 'c', 129, 129};

const char *hand_interned_text(size_t id, size_t *len) {
    static const char *const texts[] = {nullptr, "", "one", "interned"};
    if (id == 2048) {
        *len = 4;
        return "last";
    }
    if (id >= 4) {
        return nullptr;
    }
    *len = strlen(texts[id]);
    return texts[id];
}

const vl_message_tables_t hand_tables = {hand_lengths, hand_values, sizeof(hand_values), hand_wlencount,
                                         hand_words, 8, hand_interned_text};

struct sym {
    unsigned value;     // a symbol of hand_values
    unsigned qstr = 0;  // for symbol 1: the id
};

bit_writer encode(std::initializer_list<sym> syms) {
    const std::vector<code_t> codes = canonical(hand_lengths);
    bit_writer w;
    for (const sym &s : syms) {
        size_t k = 0;
        while (hand_values[k] != s.value) {
            k++;
        }
        w.put(codes[k].value, codes[k].bits);
        if (s.value == 1) {
            w.put(s.qstr - 1, 11);
        }
    }
    return w;
}

TEST(Message, DecoderFollowsTheCanonicalCodeAndWordTable) {
    struct Case {
        const char *what;
        std::initializer_list<sym> syms;
        std::string text;
    } cases[] = {
        {"two-bit code", {{'a'}}, "a"},
        {"codes of every length", {{'a'}, {'b'}, {'c'}, {0xFF}, {'z'}, {0xD4}}, "abc\xc3\xbfz\xc3\x94"},
        {"thirteen-bit codes", {{0xD4}, {0xD4}}, "\xc3\x94\xc3\x94"},
        {"two-byte character", {{0xE9}}, "\xc3\xa9"},
        {"word", {{128}}, "ab"},
        {"word inside a word", {{129}}, "abc"},
        {"words two deep, twice", {{130}, {'z'}}, "abcabcz"},
        {"interned string", {{'a'}, {1, 3}, {'b'}}, "ainternedb"},
        {"interned string id 2048", {{1, 2048}}, "last"},
        {"only an interned string", {{1, 2}}, "one"},
    };
    for (const Case &c : cases) {
        const std::vector<uint8_t> r = record(uint8_t(c.text.size()), encode(c.syms));
        EXPECT_EQ(expand(&hand_tables, as_msg(r)), c.text) << c.what;
    }
}

TEST(Message, DamagedRecordsStopShortAndNeverOverrunTheBuffer) {
    struct Case {
        const char *what;
        uint8_t length;
        bit_writer stream;
        std::string text;
    } cases[] = {
        // The stored length ends the expansion even when the stream goes on.
        {"length shorter than the stream", 2, encode({{'a'}, {'b'}, {'c'}}), "ab"},
        // The expansion stops at the stored length, inside a word too; a character or an
        // interned string is written whole or not at all.
        {"word past the length", 3, encode({{'a'}, {130}}), "aab"},
        {"two-byte character past the length", 2, encode({{'a'}, {0xE9}}), "a"},
        {"interned string past the length", 5, encode({{'a'}, {1, 3}}), "a"},
        // A bit pattern that is no code: every code of this table starts with a 0 bit.
        {"no such code", 4, [] {
             bit_writer w = encode({{'a'}});
             w.put(0x1fff, 13);
             return w;
         }(), "a"},
        {"word missing from the table", 4, encode({{'a'}, {131}}), "a"},
        {"interned string that cannot be had", 4, encode({{'a'}, {1, 9}}), "a"},
        {"empty interned string", 4, encode({{'a'}, {1, 1}}), "a"},
    };
    for (const Case &c : cases) {
        const std::vector<uint8_t> r = record(c.length, c.stream);
        EXPECT_EQ(expand(&hand_tables, as_msg(r)), c.text) << c.what;
    }
}

TEST(Message, WordsNestingDeeperThanTheLimitStop) {
    // Word 128 is [129, 129], word 129 is [128, 'a']: a cycle that a sound table never
    // has; the depth limit ends it.
    const uint8_t lengths[13] = {0, 2};
    const uint8_t values[] = {'a', 128};
    const uint8_t wlencount[10] = {2};
    const uint8_t words[] = {129, 129, 128, 'a'};
    const vl_message_tables_t t = {lengths, values, 2, wlencount, words, 8, nullptr};
    bit_writer w;
    w.put(1, 2); // symbol 128
    const std::vector<uint8_t> r = record(255, w);
    EXPECT_EQ(expand(&t, as_msg(r)), "");
}

} // namespace
